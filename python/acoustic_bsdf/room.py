"""The room simulator: rooms whose walls are AcousticBSDF surfaces, traced by
the scalar energy tracer; the fit of their materials by the differentiable
wavefront tracer, to a reverberation time or to measurements; and the
sensitivities of their parameters to every material. The same library as
the tool's ``room``, ``room fit`` and ``room fit --measured`` commands, with
the same options, defaults and checks.

Materials are given as in a materials file: a dict of materials by wall (a
shoebox's x_min, x_max, y_min, y_max, floor, ceiling) or mesh group, with
"default" for the rest, each with ``absorption``, ``scattering`` and
``specular_lobe_width``, one number for all six octave bands or a list of six;
or the name of a material of the library (`material_library`), alone
(``"carpet on concrete"``) or with fields of its own
(``{"material": "carpet on concrete", "scattering": 0.3}``); or the path of
such a JSON file. Positions are (x, y, z) in metres; times in seconds.
"""

import json
import os
import warnings

import numpy as np

from . import _core
from ._core import _Room
from ._inputs import json_or_path, point_list
from .batch import BatchResult, Dataset, batch, load_dataset
from .calibration import Calibration, Sensitivities, calibrate

__all__ = ["Room", "Simulation", "ImpulseResponses", "Fit", "fit", "Calibration", "Sensitivities", "calibrate",
           "batch", "load_dataset", "BatchResult", "Dataset", "material_library"]


def material_library():
    """The library of common materials that a materials dict names.

    Returns
    -------
    dict
        By name, as ``acoustic-bsdf materials --json`` gives them: each a dict
        with ``absorption`` (one value per band of ``bands_hz``, 63 Hz to
        8 kHz), ``held_bands_hz`` (bands its source gives no value for, held
        from the neighbouring band), ``scattering``, ``category``, ``source``
        and ``source_entry`` (the row as the source prints it).
    """
    return {m["name"]: m for m in json.loads(_core._material_library())}


# The defaults are the library's, which the tool's options and a batch's jobs take too.
_WALLS, _SIMULATE, _FIT = _core.DEFAULTS["room"], _core.DEFAULTS["simulate"], _core.DEFAULTS["fit"]
_CALIBRATE, _SENSITIVITY = _core.DEFAULTS["calibrate"], _core.DEFAULTS["sensitivity"]
_VIEW = _core.DEFAULTS["view"]
_MATERIALS_FORMAT = "the materials file's format"


def _materials_text(materials):
    """(text, is a path) for the library's reader."""
    if not isinstance(materials, (dict, str, os.PathLike)):
        raise TypeError(f"materials: expected a dict in {_MATERIALS_FORMAT} or a path, got {type(materials).__name__}")
    return json_or_path(materials, "materials", _MATERIALS_FORMAT)


class Room:
    """A closed room and its materials. Make one with `Room.shoebox` or `Room.mesh`.

    Parameters
    ----------
    core : acoustic_bsdf._core._Room
        The library's room (for the constructors).
    """

    def __init__(self, core):
        self._core = core

    @classmethod
    def shoebox(cls, size, materials=None, *, absorption=_WALLS["absorption"], scattering=_WALLS["scattering"],
                specular_lobe_width=_WALLS["specular_lobe_width"], size_scattering=_WALLS["size_scattering"]):
        """The box [0, x] × [0, y] × [0, z].

        Parameters
        ----------
        size : tuple of float
            (x, y, z) in metres, each positive.
        materials : dict or str or os.PathLike, optional
            Materials by wall (see the module); None: every wall has the
            values below.
        absorption, scattering, specular_lobe_width : float or list of float, optional
            Without `materials`, every wall's values: one number, or 6, 8 or 18
            per band (octaves 125 Hz to 4 kHz, 63 Hz to 8 kHz, thirds 100 Hz to
            5 kHz). Absorption and scattering are shares in [0, 1], the lobe
            width a Beckmann roughness above 0.
        size_scattering : bool, optional
            False leaves out the scattering of each wall's finite size (on by
            default, as `room --size-scattering`).

        Returns
        -------
        Room

        Raises
        ------
        ValueError
            Naming the argument, for a size or material the room cannot have.
        """
        if materials is None:
            return cls(_Room.shoebox(size, None, False, absorption, scattering, specular_lobe_width,
                                     size_scattering))
        return cls(_Room.shoebox(size, *_materials_text(materials), None, None, None, size_scattering))

    @classmethod
    def mesh(cls, path, materials, *, weld=None, repair=True, size_scattering=_WALLS["size_scattering"]):
        """A closed triangle mesh read from an OBJ file; its groups name the materials.

        As exported meshes need, it is repaired: vertices within `weld`
        metres are welded, edges split at the vertices on them, triangles of
        no area removed. What was repaired, and the obstacles and panels the
        room holds, are in `notes` and warned of (UserWarning).

        Parameters
        ----------
        path : str or os.PathLike
            The OBJ file, in metres.
        materials : dict or str or os.PathLike
            Materials by group (see the module).
        weld : float, optional
            The repair's tolerance in metres, from 0 to 0.1; None: 0.001.
        repair : bool, optional
            False reads the mesh as drawn.
        size_scattering : bool, optional
            False leaves out the scattering of each planar face's finite size
            (on by default, as `room --size-scattering`).

        Returns
        -------
        Room
        """
        core = _Room.mesh(os.fspath(path), *_materials_text(materials), weld, repair, size_scattering)
        for note in core.notes:
            warnings.warn(note, stacklevel=2)
        return cls(core)

    @property
    def notes(self):
        """list of str: what reading the room repaired, and what it holds (a mesh's obstacles and panels)."""
        return list(self._core.notes)

    @property
    def material_names(self):
        """list of str: the room's materials (shoebox walls or mesh groups), in the room's order."""
        return self._core.material_names

    @property
    def materials(self):
        """dict: every material by name in the materials file's format, each value a list of six octave bands."""
        return json.loads(self._core._materials_text)

    @property
    def volume(self):
        """float: the room's volume in m³."""
        return self._core.volume

    @property
    def surface_area(self):
        """float: the area of the room's surfaces in m²."""
        return self._core.surface_area

    def __repr__(self):
        return f"Room({self._core}, materials={self.material_names})"

    def view(self, sources=(), receivers=(), *, radius=_SIMULATE["radius"], rays=_SIMULATE["rays"],
             directivity=None, front=_SIMULATE["front"], listener_front=None, listener_up=(0, 0, 1),
             azimuth=_VIEW["azimuth"], elevation=_VIEW["elevation"]):
        """What `plot` and ``acoustic-bsdf room --view`` draw, as plain values.

        Parameters
        ----------
        sources, receivers : tuple of float or list of tuple of float, optional
            One point (x, y, z) in metres, or a list of them; none: the room alone.
        radius : float, optional
            The receivers' sphere in metres; 0: the one a trace of `rays` rays uses.
        rays : int, optional
            The rays whose trace sets a default radius.
        directivity : dict or str or os.PathLike, optional
            The sources' directivity (as `simulate` takes it), whose `front` axis is drawn.
        front : tuple of float, optional
            The directivity's front axis.
        listener_front, listener_up : tuple of float, optional
            The listener's orientation at each receiver; None: not drawn.
        azimuth, elevation : float, optional
            The direction the room is seen from, in degrees.

        Returns
        -------
        dict
            `faces` (each flat piece of the surfaces: its border `loops` as
            (N, 3) arrays, `group`, `normal`, `area`, `colour`, whether it is
            `cut_away` from this view or a `two_sided` panel), `groups` with
            their `group_areas` (m²) and `group_colours`, the `sources` (with a
            directivity's `front` axis) and `receivers` (their sphere's
            `radius`; with `listener_front`, the listener's `front` and `up`),
            each with its `name`, `position` and the `foot` straight below it
            on the room's surface.
        """
        pattern, pattern_is_file = json_or_path(directivity, "directivity", "the directivity file's format")
        return self._core._view(point_list(sources), point_list(receivers), radius, rays, pattern,
                                pattern_is_file, front, azimuth, elevation, listener_front, listener_up)

    def plot(self, sources=(), receivers=(), *, ax=None, radius=_SIMULATE["radius"], rays=_SIMULATE["rays"],
             directivity=None, front=_SIMULATE["front"], listener_front=None, listener_up=(0, 0, 1),
             azimuth=_VIEW["azimuth"], elevation=_VIEW["elevation"]):
        """Draws the room in 3D with matplotlib, as ``acoustic-bsdf room --view``
        draws it: its faces coloured by group (those between the viewer and the
        room translucent), a legend of the groups' areas, the sources (a
        directivity's front axis as an arrow) and the receivers' spheres at
        scale (with `listener_front`, arrows along the listener's front and
        up), by name, seen from `azimuth` and `elevation` in an orthographic
        projection.

        Parameters
        ----------
        sources, receivers, radius, rays, directivity, front, listener_front, listener_up, azimuth, elevation
            As `view` takes them.
        ax : mpl_toolkits.mplot3d.axes3d.Axes3D, optional
            The 3D axes to draw on; None: a new figure's.

        Returns
        -------
        mpl_toolkits.mplot3d.axes3d.Axes3D
            The axes drawn on.
        """
        import matplotlib.pyplot as plt

        shown = self.view(sources, receivers, radius=radius, rays=rays, directivity=directivity, front=front,
                          listener_front=listener_front, listener_up=listener_up, azimuth=azimuth,
                          elevation=elevation)
        if ax is None:
            ax = plt.figure(figsize=(10, 7)).add_subplot(projection="3d")
        return _draw_view(shown, ax, azimuth, elevation)

    def simulate(self, sources, receivers, *, rays=_SIMULATE["rays"], seed=_SIMULATE["seed"],
                 threads=_SIMULATE["threads"], max_time=_SIMULATE["max_time"], radius=_SIMULATE["radius"],
                 air=None, bands=_SIMULATE["bands"], speed_of_sound=None, directivity=None,
                 front=_SIMULATE["front"], ism_order=None, spatial=False):
        """Traces every source with every receiver in one run, as ``acoustic-bsdf room`` does.

        Pair k is source k // len(receivers) with receiver k % len(receivers).

        Parameters
        ----------
        sources, receivers : tuple of float or list of tuple of float
            One point (x, y, z) in metres, or a list of them, inside the room.
        rays : int, optional
            Rays per source and band.
        seed : int, optional
            Seed of the random numbers: the same seed gives the same result.
        threads : int, optional
            Threads of the trace; 0: every core.
        max_time : float, optional
            Longest path in seconds; 0: the latest direct sound plus 1.5 times
            the longest predicted Sabine T60.
        radius : float, optional
            Receivers' radius in metres; 0: automatic.
        air : tuple of float, optional
            (temperature in degrees Celsius, relative humidity in percent) for
            air absorption (ISO 9613-1) and the speed of sound.
        bands : str, optional
            "octave", "third", "octave:63-8000", "third:200-2000", or nominal
            centres in Hz "125,250,500".
        speed_of_sound : float, optional
            In m/s; None: that of the air, else 343.
        directivity : dict or str or os.PathLike, optional
            The sources' directivity, a dict in the directivity file's format
            (gains in dB over angles in degrees from the front) or its path.
        front : tuple of float, optional
            The sources' front axis (x, y, z), with a directivity.
        ism_order : int, optional
            Image sources give the specular paths of up to so many reflections
            (None: 2, or lower for a mesh of many faces; 0: none).
        spatial : bool, optional
            Keep every arrival's direction, as real spherical harmonics per
            bin, for the spatial impulse responses (ambisonics, binaural).

        Returns
        -------
        Simulation

        Raises
        ------
        ValueError
            Before the trace, naming the argument (``receivers[1]: expected a
            point inside the room, got (7, 4, 9)``).
        """
        sources, receivers = point_list(sources), point_list(receivers)
        pattern, pattern_is_file = json_or_path(directivity, "directivity", "the directivity file's format")
        core = self._core._simulate(sources, receivers, rays, seed, threads, max_time, radius, air, str(bands),
                                    speed_of_sound, pattern, pattern_is_file, front, ism_order, spatial)
        return Simulation(core)

    def sensitivity(self, sources, receivers, *, rays=_SENSITIVITY["rays"], seed=_SENSITIVITY["seed"],
                    max_time=_SENSITIVITY["max_time"], air=None, bands=_SIMULATE["bands"]):
        """Per band, d(EDT, T20, C80, D50) / d(absorption) and d / d(scattering)
        of every material, averaged over every pair of source and receiver,
        from the differentiable tracer, as ``acoustic-bsdf room --sensitivity``
        gives them: which surface to treat first.

        Parameters
        ----------
        sources, receivers : tuple of float or list of tuple of float
            One point (x, y, z) in metres, or a list of them, inside the room.
        rays : int, optional
            Rays of the differentiable tracer per band and source (the tool's
            ``--sensitivity-rays``).
        seed : int, optional
            Seed of the random numbers.
        max_time : float, optional
            Longest path in seconds; 0: per band, from the room's Eyring time.
        air : tuple of float, optional
            (temperature in degrees Celsius, relative humidity in percent).
        bands : str, optional
            The bands, as `simulate` takes them.

        Returns
        -------
        Sensitivities
        """
        rows = _core._sensitivity(self._core, point_list(sources), point_list(receivers), rays, seed, max_time, air,
                                  str(bands))
        return Sensitivities(rows, self.material_names)

    def calibrate(self, measured, **options):
        """Fits every material to measurements made in the room, as
        ``acoustic-bsdf room fit --measured`` does: `calibrate`, of this room.

        Parameters
        ----------
        measured : dict or str or os.PathLike
            The measurements, a dict in the measurement file's format or its path.
        **options
            The options of `calibrate`: ``band``, ``fit``, ``holdout``,
            ``prior_weight``, ``rays``, ``check_rays``, ``iterations``,
            ``seed``, ``max_time``, ``air``, ``bands``, ``progress``.

        Returns
        -------
        Calibration
        """
        return calibrate(self, measured, **options)


def _keyhole(loops):
    """One outline of a face with holes: each hole joined to the outer loop at their nearest corners, there
    and back, so that one polygon fills the face and leaves the holes."""
    outline = np.asarray(loops[0])
    for hole in loops[1:]:
        hole = np.asarray(hole)
        gaps = np.linalg.norm(outline[:, None, :] - hole[None, :, :], axis=2)
        i, j = np.unravel_index(np.argmin(gaps), gaps.shape)
        around = np.roll(hole, -j, axis=0)
        outline = np.concatenate([outline[:i + 1], around, around[:1], outline[i:]])
    return outline


def _draw_marker_lines(ax, mark, arrow_length, colour):
    x, y, z = mark["position"]
    if mark["foot"] is not None:
        ax.plot([x, mark["foot"][0]], [y, mark["foot"][1]], [z, mark["foot"][2]], color="#555", linestyle="--",
                linewidth=0.8, zorder=2)
    for axis, length in (("front", arrow_length), ("up", arrow_length / 2)):
        if mark.get(axis) is not None:
            u, v, w = (length * c for c in mark[axis])
            ax.quiver(x, y, z, u, v, w, color=colour, linewidth=1.5, arrow_length_ratio=0.25, zorder=3)


def _draw_sphere(ax, centre, radius, label):
    u, v = np.meshgrid(np.linspace(0, 2 * np.pi, 17), np.linspace(0, np.pi, 9))
    ax.plot_surface(centre[0] + radius * np.cos(u) * np.sin(v), centre[1] + radius * np.sin(u) * np.sin(v),
                    centre[2] + radius * np.cos(v), color="#3b6db3", alpha=0.55, linewidth=0, shade=True, zorder=2,
                    label=label)


def _draw_view(view, ax, azimuth, elevation):
    """Draws what the library's room view holds on 3D axes, in its three layers."""
    from matplotlib.patches import Patch
    from mpl_toolkits.mplot3d.art3d import Poly3DCollection

    ax.computed_zorder = False  # the layers' order, as the SVG draws them
    for cut, zorder, label in ((False, 1, "faces"), (True, 4, "faces cut away")):
        faces = [f for f in view["faces"] if f["cut_away"] == cut]
        if not faces:
            continue
        alpha = [0.15 if cut else 0.8 if f["two_sided"] else 1.0 for f in faces]
        ax.add_collection3d(Poly3DCollection(
            [_keyhole(f["loops"]) for f in faces], facecolors=[(*f["colour"], a) for f, a in zip(faces, alpha)],
            edgecolors=[(0.2, 0.2, 0.2, 0.6 if cut else 1.0)] * len(faces), linewidths=0.6, zorder=zorder,
            label=label))
    sources, receivers = view["sources"], view["receivers"]
    for mark in sources:
        _draw_marker_lines(ax, mark, view["arrow_length"], "#b00")
    if sources:
        ax.scatter(*np.array([m["position"] for m in sources]).T, color="#c00", s=36, depthshade=False, zorder=3,
                   label="sources")
    for mark in receivers:
        _draw_marker_lines(ax, mark, view["arrow_length"], "#124")
        _draw_sphere(ax, mark["position"], mark["radius"], "receiver " + mark["name"])
    for mark in sources + receivers:
        ax.text(*mark["position"], "  " + mark["name"], fontsize=9, zorder=5)

    corners = np.concatenate([loop for f in view["faces"] for loop in f["loops"]])
    low, high = corners.min(axis=0), corners.max(axis=0)
    ax.set_xlim(low[0], high[0])
    ax.set_ylim(low[1], high[1])
    ax.set_zlim(low[2], high[2])
    ax.set_box_aspect(np.maximum(high - low, 1e-9))  # metres alike on every axis: spheres at scale
    ax.set_proj_type("ortho")
    ax.view_init(elev=elevation, azim=azimuth)
    ax.set_xlabel("x (m)")
    ax.set_ylabel("y (m)")
    ax.set_zlabel("z (m)")
    ax.set_title(view["room"], fontsize=10)
    ax.legend(handles=[Patch(facecolor=c, edgecolor="#333", label=f"{name}: {area:.1f} m²")
                       for name, area, c in zip(view["groups"], view["group_areas"], view["group_colours"])],
              loc="upper left", bbox_to_anchor=(1.02, 1.0), fontsize=8, title="Groups (area)")
    return ax


class ImpulseResponses:
    """The impulse responses of every pair of a simulation at one gain, as
    ``acoustic-bsdf room --wav`` writes them, so that the pairs' (and bands')
    levels compare.

    Attributes
    ----------
    samples : numpy.ndarray
        float32, shape (pairs, samples): each pair's response.
    bands : numpy.ndarray or None
        float32, shape (pairs, bands, samples): each band's part, whose sum is
        the response; None unless asked for.
    fs : float
        The sample rate in Hz.
    level : str
        "peak": the loudest sample of every response (and band) is 0.9;
        "absolute": a response's squares sum to its energy relative to the
        source's direct sound at 10 m in free field, 10 log10 of it the
        strength G in dB.
    gain : float
        Samples are `gain` times the signal whose squares sum to the echograms' energy.
    peak : float
        The largest absolute sample of them all.
    """

    def __init__(self, record, fs, level):
        self.samples, self.bands = record["samples"], record["bands"]
        self.gain, self.peak = record["gain"], record["peak"]
        self.fs, self.level = fs, level

    def __repr__(self):
        bands = "" if self.bands is None else f" and {self.bands.shape[1]} bands"
        return (f"ImpulseResponses({self.samples.shape[0]} pair(s){bands}, {self.samples.shape[1]} samples at "
                f"{self.fs:g} Hz, level {self.level!r}, gain {self.gain:.6g})")


_LEVELS = ("peak", "absolute")


def _absolute(level):
    """Whether `level` is the absolute one; ValueError naming it unless it is one of the levels."""
    if level not in _LEVELS:
        raise ValueError(f'level: expected "peak" or "absolute", got {level!r}')
    return level == "absolute"


class Simulation:
    """The results of `Room.simulate`, as arrays over (pair, band, bin) and
    the report as the tool's ``room --json`` prints it.

    Attributes
    ----------
    pairs : list of tuple of int
        (source, receiver) of each pair, indices from 0.
    echogram : numpy.ndarray
        Shape (pairs, bands, bins): the energy arriving in each bin, relative
        to the source's energy in the band.
    decay_db : numpy.ndarray
        Shape (pairs, bands, bins): the Schroeder decay in dB, 0 at the
        direct sound, NaN before it.
    times : numpy.ndarray
        Shape (bins,): each bin's start in seconds.
    bands_hz : numpy.ndarray
        Shape (bands,): the bands' centres in Hz.
    parameters : dict of str to numpy.ndarray
        Every figure of the report (``t30``, ``edt``, ``c80_db``, ...) as an
        array (pairs, bands), NaN where the report has none.
    standard_errors : dict of str to numpy.ndarray
        The standard errors of the figures that have one, likewise.
    predictions : dict of str to numpy.ndarray
        The classical predictions per band (``sabine``, ``eyring``, ...).
    """

    def __init__(self, core):
        self._core = core
        self.pairs = core.pairs
        self.echogram = core.echogram
        self.decay_db = core.decay_db
        self.times = core.times
        self.bands_hz = core.bands_hz
        report = self.report()
        self.parameters, self.standard_errors = _pair_figures(report["pairs"])
        self.predictions = {k: np.array([_value(b[k]) for b in report["bands"]], dtype=float)
                            for k in report["bands"][0] if k != "band_hz"}

    def report(self, curves=False):
        """The report as the tool's ``room --json`` prints it.

        Parameters
        ----------
        curves : bool, optional
            Add every pair's echogram and Schroeder curve per band, as ``--curves`` does.

        Returns
        -------
        dict
        """
        return self._core.report(curves)

    def impulse_responses(self, fs=_SIMULATE["fs"], *, level="peak", bands=False):
        """Every pair's mono impulse response at one gain, as ``room --wav``
        (with ``--wav-level`` and ``--wav-bands``) writes them: the arrivals'
        minimum-phase pulses, then per band noise weighted to the echogram and
        band-pass filtered.

        Parameters
        ----------
        fs : float, optional
            The sample rate in Hz, from 8000 to 192000; a band reaching past
            0.45 fs sounds up to there.
        level : {"peak", "absolute"}, optional
            "peak" (the tool's "normalised"): one gain for every response of
            the run, its loudest sample at 0.9; "absolute": a response's
            squares sum to its energy relative to the source's direct sound
            (all its bands) at 10 m in free field, 10 log10 of it the strength
            G in dB, and a band's to its share of that reference.
        bands : bool, optional
            Also each band's part of every response.

        Returns
        -------
        ImpulseResponses
        """
        return ImpulseResponses(self._core._responses(fs, _absolute(level), bands), fs, level)

    def impulse_response(self, fs=_SIMULATE["fs"], pair=None, format="mono", hrtf=None, listener_front=(1, 0, 0),
                         listener_up=(0, 0, 1), *, level="peak", bands=False):
        """Impulse responses as ``room --wav`` writes them: mono ones as the
        samples of `impulse_responses`, or spatial ones, at one gain for
        every pair whichever is asked for, as the tool's.

        Parameters
        ----------
        fs : float, optional
            The sample rate in Hz, from 8000 to 192000.
        pair : int, optional
            The pair (an index from 0); None: every pair, along a first axis.
        format : str, optional
            "mono"; "ambisonics:N" (N from 1 to 3): (N+1)² channels in ACN order
            with SN3D normalisation (AmbiX); "binaural": left and right. The
            spatial formats need ``simulate(..., spatial=True)``.
        hrtf : str or os.PathLike, optional
            With "binaural", the SOFA file of the HRTF set; None: Debian's KEMAR set.
        listener_front, listener_up : tuple of float, optional
            The spatial formats' listener: x front, y left, z up.
        level : {"peak", "absolute"}, optional
            As `impulse_responses` takes it.
        bands : bool, optional
            Each band's part in place of the response (mono only).

        Returns
        -------
        numpy.ndarray
            float32: mono, shape (samples,) for one pair, with `bands`
            (bands, samples); spatial, (samples, channels); for every pair a
            first axis of pairs.
        """
        absolute = _absolute(level)
        if format != "mono":
            hrtf = None if hrtf is None else os.fspath(hrtf)
            if pair is not None:
                self._core._check_pair(pair)
            every = self._core._spatial_responses(fs, format, hrtf, listener_front, listener_up, absolute)[0]
            return every if pair is None else every[pair]
        if hrtf is not None:
            raise ValueError('hrtf: expected with format="binaural"')
        if pair is not None:
            self._core._check_pair(pair)
        responses = self.impulse_responses(fs, level=level, bands=bands)
        samples = responses.bands if bands else responses.samples
        return samples if pair is None else samples[pair]

    def write_wav(self, path, pair=0, fs=_SIMULATE["fs"], format="mono", hrtf=None, listener_front=(1, 0, 0),
                  listener_up=(0, 0, 1), *, level="peak", bands=False):
        """Writes impulse responses as WAV files, as ``room --wav`` does.

        24-bit PCM at the peak level, 32-bit float at the absolute level
        (whose samples may pass 1); at the run's one gain. The files
        are written together or none.

        Parameters
        ----------
        path : str or os.PathLike
            The file (a link is followed, a stream written through); with
            ``pair=None`` and several pairs, every pair's named as the tool
            names them (``room-s1-r2.wav``); with `bands` each band's beside
            it (``room-s1-r2-125.wav``).
        pair : int or None, optional
            The pair whose response `path` receives; None: every pair, as
            ``room --wav`` writes them.
        fs : float, optional
            The sample rate in Hz, from 8000 to 192000.
        format, hrtf, listener_front, listener_up
            As `impulse_response` takes them.
        level : {"peak", "absolute"}, optional
            As `impulse_responses` takes it.
        bands : bool, optional
            Also each band's response (mono only).

        Returns
        -------
        list of str
            The files written.

        Raises
        ------
        RuntimeError
            When a file cannot be written (none is, then).
        """
        hrtf = None if hrtf is None else os.fspath(hrtf)
        return self._core._write_wav(os.fspath(path), pair, fs, _absolute(level), bands, format, hrtf, listener_front,
                                     listener_up)

    def __repr__(self):
        return (f"Simulation({len(self.pairs)} pair(s), {len(self.bands_hz)} bands, "
                f"{len(self.times)} bins of {self.times[1] - self.times[0]:g} s)")


def _value(entry):
    """A figure's value as the report gives it (a number, or value and standard error); NaN for none."""
    if isinstance(entry, dict):
        entry = entry.get("value")
    return np.nan if entry is None else entry


def _pair_figures(pairs):
    """Every figure of the pairs' reports as an array [pair, band], NaN where there is none, and the
    standard errors of those that have one."""
    values, errors = {}, {}
    for key in (k for k in pairs[0]["bands"][0] if k != "band_hz"):
        entries = [[band[key] for band in pair["bands"]] for pair in pairs]
        values[key] = np.array([[_value(e) for e in row] for row in entries], dtype=float)
        if any(isinstance(e, dict) for row in entries for e in row):
            errors[key] = np.array([[_value(e.get("standard_error")) if isinstance(e, dict) else np.nan
                                     for e in row] for row in entries], dtype=float)
    return values, errors


class Fit:
    """The result of `fit`.

    Attributes
    ----------
    bands : list of dict
        Per band fitted, as ``room fit --json`` prints it: ``band_hz``, the
        fitted ``walls`` (absorption, scattering), ``iterations``,
        ``converged``, ``loss``, ``fit_t30`` and ``simulated_t30`` (s),
        ``target_t30`` and ``kuttruff_absorption`` (None where none).
    materials : dict
        The fitted materials in the materials file's format.
    check : dict
        The scalar tracer's report of the room with them, as ``room --json``.
    """

    def __init__(self, result):
        self.bands = result["bands"]
        self.materials = result["materials"]
        self.check = result["check"]

    def __repr__(self):
        rows = ", ".join(f"{b['band_hz']:g} Hz: T30 {b['simulated_t30']:.3f} s" for b in self.bands)
        return f"Fit({rows})"


def fit(room, source, receiver, *, target_t30=None, target=None, band=_FIT["band"], fit=_FIT["fit"],
        walls=_FIT["walls"], separate=False, rays=_FIT["rays"], check_rays=_FIT["check_rays"],
        iterations=_FIT["iterations"], seed=_FIT["seed"], max_time=_FIT["max_time"], radius=_SIMULATE["radius"],
        bands=_SIMULATE["bands"], air=None):
    """Fits the room's materials, from its own values, to a target T30 or to
    target decay curves, as ``acoustic-bsdf room fit`` does: gradient descent
    on the differentiable tracer, band by band, and the fitted values
    simulated by the scalar tracer.

    Parameters
    ----------
    room : Room
        The room, whose materials are the start.
    source, receiver : tuple of float
        (x, y, z) in metres.
    target_t30 : float, optional
        The target reverberation time T30 in seconds.
    target : dict or str or os.PathLike, optional
        Target decay curves in place of `target_t30`: {"decay_db": [...]} or
        {"bands": [{"band_hz": 500, "decay_db": [...]}]}, dB in 1 ms bins from
        the arrival, or the path of such a file.
    band : str or list of float, optional
        Bands to fit: "all", or nominal centres in Hz of the scene's `bands`
        ("500,1000" or [500, 1000]).
    fit : {"absorption", "scattering", "both"}, optional
        What is fitted.
    walls : str or list of str, optional
        Walls (or groups) fitted: "all" or their names.
    separate : bool, optional
        Give each fitted wall its own value (else one shared value).
    rays : int, optional
        Rays of the differentiable tracer per step.
    check_rays : int, optional
        Rays of the scalar simulation of the result.
    iterations : int, optional
        Most steps per band.
    seed : int, optional
        Seed of the random numbers.
    max_time : float, optional
        Longest path in seconds; 0: 1.2 times the longer of the target and the
        starting Eyring time.
    radius : float, optional
        The receiver's radius in metres; 0: automatic.
    bands : str, optional
        The scene's bands, as `Room.simulate` takes them.
    air : tuple of float, optional
        (temperature in degrees Celsius, relative humidity in percent) for
        air absorption and the speed of sound, as `Room.simulate` takes it.

    Returns
    -------
    Fit

    Raises
    ------
    ValueError
        Before anything is traced, naming the argument.
    """
    if isinstance(band, (list, tuple)):
        band = ",".join(f"{b:g}" for b in band)
    if isinstance(walls, (list, tuple)):
        walls = ",".join(walls)
    target_text, target_is_file = json_or_path(target, "target", "the target file's format")
    return Fit(room._core._fit(source, receiver, target_t30, target_text, target_is_file, str(band), fit, walls,
                               separate, rays, check_rays, iterations, seed, max_time, radius, str(bands), air))
