"""AcousticBSDF: absorbs a share `absorption` of the incident energy and splits
the rest by `scattering` between a Beckmann microfacet lobe (component 0,
roughness `specular_lobe_width`) and an ideal diffuse lobe (component 1)."""

from . import _core


class BSDFSample:
    """Directions drawn by `AcousticBSDF.sample`, one row per lane, with the
    host's field names, and the weight eval / pdf."""

    __slots__ = ("wo", "pdf", "eta", "sampled_flags", "sampled_lobe", "weight")

    def __init__(self, wo, pdf, eta, sampled_flags, sampled_lobe, weight):
        self.wo, self.pdf, self.eta = wo, pdf, eta
        self.sampled_flags, self.sampled_lobe, self.weight = sampled_flags, sampled_lobe, weight

    def __repr__(self):
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name in self.__slots__)
        return f"BSDFSample({fields})"


class AcousticBSDF(_core._Model):
    """One instance of the model in `variant` (see `variants()`), built from
    the tool's scene parameters as keywords: `absorption` and `scattering`
    (a number; three for the rgb variants; or an array of one value per lane)
    and `specular_lobe_width` (default 0.001). The values must make a
    physical surface, as the tool's must (absorption and scattering in
    [0, 1], a lobe width above 0): others raise ValueError with the tool's
    words; unknown keys raise the host's errors.

    `component` (-1 both lobes, 0 specular, 1 diffuse; another raises
    ValueError) and `flags` (a mask:
    0x8 the specular lobe, 0x2 the diffuse one; None every lobe) choose the
    lobes of each operation. The `*_and_grad` operations need a
    differentiable variant; they return the result and a dict of the
    derivatives of sum(weights * result) by each parameter and, per lane, by
    `wi` (and `wo`)."""

    def __init__(self, variant="scalar_acoustic", **parameters):
        super().__init__(variant, parameters)

    def __repr__(self):
        return str(self)

    def sample(self, wi, sample1, sample2, component=-1, flags=None):
        """Draws one outgoing direction per lane; returns a `BSDFSample`."""
        return BSDFSample(**super().sample(wi, sample1, sample2, component, flags))

    def sample_and_grad(self, wi, sample1, sample2, weights=None, component=-1, flags=None):
        """`sample`, and the derivatives of sum(weights * weight) by the
        parameters and each lane's `wi`."""
        record, grads = super().sample_and_grad(wi, sample1, sample2, weights, component, flags)
        return BSDFSample(**record), grads
