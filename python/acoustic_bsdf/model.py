"""AcousticBSDF: absorbs a share `absorption` of the incident energy and splits
the rest by `scattering` between a Beckmann microfacet lobe (component 0,
roughness `specular_lobe_width`) and an ideal diffuse lobe (component 1).

Directions are rows of an (N, 3) array in the surface's local frame, +z the
normal, unit length (they are not normalised); one row is one lane, and a
single row of shape (3,) is shared by every lane. Arrays that are not
float32 are converted once.
"""

from . import _core
from ._docstrings import parameters, shared

__all__ = ["AcousticBSDF", "BSDFSample"]

_DIRECTIONS = """
wi, wo : array_like
    Incident and outgoing directions, shape (N, 3), or (3,) for every lane.
"""
_INCIDENT = """
wi : array_like
    Incident directions, shape (N, 3), or (3,) for every lane.
"""
_SAMPLES = """
sample1 : array_like
    Uniform numbers in [0, 1), shape (N,): which lobe.
sample2 : array_like
    Uniform numbers in [0, 1), shape (N, 2): the direction in the lobe.
"""
_WEIGHTS = """
weights : array_like, optional
    Per lane (and channel) weights of the sum; None: ones.
"""
_LOBES = """
component : int, optional
    -1 both lobes, 0 specular, 1 diffuse.
flags : int, optional
    A mask of lobes (0x8 specular, 0x2 diffuse); None: every lobe.
"""


class BSDFSample:
    """Directions drawn by `AcousticBSDF.sample`, one row per lane, with the host's field names.

    Parameters
    ----------
    wo, pdf, eta, sampled_flags, sampled_lobe, weight : numpy.ndarray
        The fields below, as the host gives them.

    Attributes
    ----------
    wo : numpy.ndarray
        float32, shape (N, 3): the outgoing directions, unit length.
    pdf : numpy.ndarray
        float32, shape (N,): the density of each direction, per steradian.
    eta : numpy.ndarray
        float32, shape (N,): the relative index of refraction, 1 (a reflection).
    sampled_flags : numpy.ndarray
        uint32, shape (N,): the lobe's flags (0x8 specular, 0x2 diffuse).
    sampled_lobe : numpy.ndarray
        uint32, shape (N,): the lobe drawn (0 specular, 1 diffuse).
    weight : numpy.ndarray
        float32, shape (N,) or (N, 3) in the rgb variants: eval / pdf, the
        share of the energy each sample carries.
    """

    __slots__ = ("wo", "pdf", "eta", "sampled_flags", "sampled_lobe", "weight")

    def __init__(self, wo, pdf, eta, sampled_flags, sampled_lobe, weight):
        self.wo, self.pdf, self.eta = wo, pdf, eta
        self.sampled_flags, self.sampled_lobe, self.weight = sampled_flags, sampled_lobe, weight

    def __repr__(self):
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in self.__slots__)
        return f"BSDFSample({fields})"


class AcousticBSDF(_core._Model):
    """One instance of the model, built from the tool's scene parameters.

    Each operation is one call of the host on all lanes, without the
    interpreter's lock, so that threads with their own instances run at
    once. `component` (-1 both lobes, 0 specular, 1 diffuse) and `flags` (a
    mask: 0x8 the specular lobe, 0x2 the diffuse one; None every lobe)
    choose the lobes of each operation. The ``*_and_grad`` operations need a
    differentiable variant (``llvm_ad_*``, ``cuda_ad_*``).

    Parameters
    ----------
    variant : str, optional
        One of `acoustic_bsdf.variants`.
    **parameters
        The scene parameters: ``absorption`` and ``scattering`` (shares in
        [0, 1]: a number, three for the rgb variants, or an array of one value
        per lane) and ``specular_lobe_width`` (the Beckmann roughness, above
        0; default 0.001).

    Raises
    ------
    ValueError
        With the tool's words for values that make no physical surface
        (``absorption: expected a number in [0, 1], got 2``), and the host's
        for unknown keys.
    """

    def __init__(self, variant="scalar_acoustic", **parameters):
        super().__init__(variant, parameters)

    def __repr__(self):
        return str(self)

    @property
    def variant(self):
        """str: the variant the instance runs in."""
        return super().variant

    @shared(parameters=parameters(_DIRECTIONS, _LOBES))
    def eval(self, wi, wo, component=-1, flags=None):
        """The model's value times the cosine of the outgoing direction, per lane.

        {parameters}

        Returns
        -------
        numpy.ndarray
            float32, shape (N,), or (N, 3) in the rgb variants, per steradian.
        """
        return super().eval(wi, wo, component, flags)

    @shared(parameters=parameters(_DIRECTIONS, _LOBES))
    def pdf(self, wi, wo, component=-1, flags=None):
        """The density with which `sample` draws each outgoing direction, per lane.

        Zero unless both directions lie above the surface (z > 0).

        {parameters}

        Returns
        -------
        numpy.ndarray
            float32, shape (N,), per steradian (also in the rgb variants: one
            density for every channel).
        """
        return super().pdf(wi, wo, component, flags)

    @shared(parameters=parameters(_INCIDENT, _SAMPLES, _LOBES))
    def sample(self, wi, sample1, sample2, component=-1, flags=None):
        """Draws one outgoing direction per lane.

        {parameters}

        Returns
        -------
        BSDFSample
        """
        return BSDFSample(**super().sample(wi, sample1, sample2, component, flags))

    @shared(parameters=parameters(_DIRECTIONS, _WEIGHTS, _LOBES))
    def eval_and_grad(self, wi, wo, weights=None, component=-1, flags=None):
        """`eval`, and the derivatives of sum(weights * value) by reverse-mode differentiation.

        {parameters}

        Returns
        -------
        value : numpy.ndarray
            As `eval` gives it.
        grads : dict
            By parameter name, the derivative (a number; one per channel in
            rgb; one per lane for a per-lane value), and ``wi`` and ``wo``,
            arrays of shape (N, 3).
        """
        return super().eval_and_grad(wi, wo, weights, component, flags)

    @shared(parameters=parameters(_DIRECTIONS, _WEIGHTS, _LOBES))
    def pdf_and_grad(self, wi, wo, weights=None, component=-1, flags=None):
        """`pdf`, and the derivatives of sum(weights * pdf) by reverse-mode differentiation.

        The absorption scales the value, not the density: its derivative is 0.

        {parameters}

        Returns
        -------
        density : numpy.ndarray
            The densities `pdf` gives.
        grads : dict
            Derivatives as `eval_and_grad` gives them.
        """
        return super().pdf_and_grad(wi, wo, weights, component, flags)

    @shared(parameters=parameters(_INCIDENT, _SAMPLES, _WEIGHTS, _LOBES))
    def sample_and_grad(self, wi, sample1, sample2, weights=None, component=-1, flags=None):
        """`sample`, and the derivatives of sum(weights * weight) by the parameters and each lane's `wi`.

        {parameters}

        Returns
        -------
        record : BSDFSample
        grads : dict
            By parameter name, and ``wi`` (shape (N, 3)).
        """
        record, grads = super().sample_and_grad(wi, sample1, sample2, weights, component, flags)
        return BSDFSample(**record), grads
