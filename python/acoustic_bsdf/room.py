"""The room simulator: rooms whose walls are AcousticBSDF surfaces, traced by
the scalar energy tracer, and the fit of their materials by the
differentiable wavefront tracer. The same library as the tool's `room` and
`room fit` commands, with the same options and checks.

Materials are given as in a materials file: a dict of materials by wall (a
shoebox's x_min, x_max, y_min, y_max, floor, ceiling) or mesh group, with
"default" for the rest, each with `absorption`, `scattering` and
`specular_lobe_width`, one number for all six octave bands or a list of six;
or the name of a material of the library (`material_library()`), alone
(``"carpet on concrete"``) or with fields of its own
(``{"material": "carpet on concrete", "scattering": 0.3}``); or the path of
such a JSON file.
"""

import json
import os
import warnings

import numpy as np

from . import _core
from ._core import _Room
from .batch import BatchResult, Dataset, batch, load_dataset

__all__ = ["Room", "Simulation", "Fit", "fit", "batch", "load_dataset", "BatchResult", "Dataset", "material_library"]


def material_library():
    """The library of common materials that a materials dict names, by name, as `acoustic-bsdf materials
    --json` gives it: each a dict with ``absorption`` (one value per band of ``bands_hz``, 63 Hz to
    8 kHz), ``held_bands_hz`` (bands its source gives no value for, held from the neighbouring band),
    ``scattering``, ``category``, ``source`` and ``source_entry`` (the row as the source prints it)."""
    return {m["name"]: m for m in json.loads(_core._material_library())}

# The defaults are the library's, which the tool's options and a batch's jobs take too.
_WALLS, _SIMULATE, _FIT = _core.DEFAULTS["room"], _core.DEFAULTS["simulate"], _core.DEFAULTS["fit"]
_VIEW = _core.DEFAULTS["view"]


def _materials_text(materials):
    """(text, is a path) for the library's reader."""
    if isinstance(materials, (str, os.PathLike)):
        return os.fspath(materials), True
    if not isinstance(materials, dict):
        raise TypeError(f"materials: expected a dict in the materials file's format or a path, "
                        f"got {type(materials).__name__}")
    return json.dumps(materials), False


class Room:
    """A closed room and its materials. Make one with `Room.shoebox` or `Room.mesh`."""

    def __init__(self, core):
        self._core = core

    @classmethod
    def shoebox(cls, size, materials=None, *, absorption=_WALLS["absorption"], scattering=_WALLS["scattering"],
                specular_lobe_width=_WALLS["specular_lobe_width"], size_scattering=_WALLS["size_scattering"]):
        """The box [0, x] × [0, y] × [0, z] in metres; without `materials`, every
        wall has the given values (one number, or 6, 8 or 18 per band).
        `size_scattering=False` leaves out the scattering of each wall's finite
        size (on by default, as `room --size-scattering`)."""
        if materials is None:
            return cls(_Room.shoebox(size, None, False, absorption, scattering, specular_lobe_width,
                                     size_scattering))
        return cls(_Room.shoebox(size, *_materials_text(materials), None, None, None, size_scattering))

    @classmethod
    def mesh(cls, path, materials, *, weld=None, repair=True, size_scattering=_WALLS["size_scattering"]):
        """A closed triangle mesh read from an OBJ file; its groups name the materials.
        As exported meshes need, it is repaired: vertices within `weld` metres
        (None: 0.001) are welded, edges split at the vertices on them, triangles
        of no area removed; `repair=False` reads it as drawn. What was repaired,
        and the obstacles and panels the room holds, are in `notes` and warned of.
        `size_scattering=False` leaves out the scattering of each planar face's
        finite size (on by default, as `room --size-scattering`)."""
        core = _Room.mesh(os.fspath(path), *_materials_text(materials), weld, repair, size_scattering)
        for note in core.notes:
            warnings.warn(note, stacklevel=2)
        return cls(core)

    @property
    def notes(self):
        """What reading the room repaired, and what it holds (a mesh's obstacles and panels)."""
        return list(self._core.notes)

    @property
    def material_names(self):
        return self._core.material_names

    @property
    def materials(self):
        """Every material by name, each value a list of six bands."""
        return json.loads(self._core._materials_text)

    @property
    def volume(self):
        return self._core.volume

    @property
    def surface_area(self):
        return self._core.surface_area

    def __repr__(self):
        return f"Room({self._core}, materials={self.material_names})"

    def view(self, sources=(), receivers=(), *, radius=_SIMULATE["radius"], rays=_SIMULATE["rays"],
             directivity=None, front=_SIMULATE["front"], listener_front=None, listener_up=(0, 0, 1),
             azimuth=_VIEW["azimuth"], elevation=_VIEW["elevation"]):
        """What `plot` and `acoustic-bsdf room --view` draw, as a dict: `faces` (each flat piece of the
        surfaces: its border `loops` as (N, 3) arrays, `group`, `normal`, `area`, `colour`, whether it is
        `cut_away` from this view or a `two_sided` panel), `groups` with their `group_areas` (m²) and
        `group_colours`, the `sources` (with a directivity's `front` axis) and `receivers` (their sphere's
        `radius`: as given, or the one a trace of `rays` rays uses; with `listener_front`, the listener's
        `front` and `up` at each), each with its `name`, `position` and the `foot` straight below it on the
        room's surface."""
        pattern, pattern_is_file = _json_or_path(directivity)
        return self._core._view(_point_list(sources), _point_list(receivers), radius, rays, pattern,
                                pattern_is_file, front, azimuth, elevation, listener_front, listener_up)

    def plot(self, sources=(), receivers=(), *, ax=None, radius=_SIMULATE["radius"], rays=_SIMULATE["rays"],
             directivity=None, front=_SIMULATE["front"], listener_front=None, listener_up=(0, 0, 1),
             azimuth=_VIEW["azimuth"], elevation=_VIEW["elevation"]):
        """Draws the room in 3D with matplotlib, as `acoustic-bsdf room --view` draws it: its faces coloured
        by group (those between the viewer and the room translucent), a legend of the groups' areas, the
        sources (a directivity's front axis as an arrow) and the receivers' spheres at scale (with
        `listener_front`, arrows along the listener's front and up), by name,
        seen from `azimuth` and `elevation` (degrees) in an orthographic projection. Draws on `ax` (3D
        axes) or on a new figure's; returns the axes. Options as for `view`."""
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
        """Traces every source with every receiver (points (x, y, z) in metres)
        in one run, as `acoustic-bsdf room` does: `rays` per source, `seed`,
        `threads` (0: every core), `max_time` (0: automatic), `radius` of the
        receivers (0: automatic), `air` = (temperature, humidity) for air
        absorption, `bands` ("octave", "third", "octave:63-8000", or nominal
        centres "125,250,500"), `speed_of_sound` in m/s (None: that of the
        air, else 343), and the sources' `directivity` (a dict in the
        directivity file's format, or its path) with their `front` axis.
        `ism_order`: image sources give the specular paths of up to so many
        reflections (None: 2, or lower for a mesh of many faces; 0: none).
        `spatial`: keep every arrival's direction, as real spherical harmonics
        per bin, for the spatial impulse responses (ambisonics, binaural).
        Pair k is source k // len(receivers) with receiver k % len(receivers)."""
        sources, receivers = _point_list(sources), _point_list(receivers)
        pattern, pattern_is_file = _json_or_path(directivity)
        core = self._core._simulate(sources, receivers, rays, seed, threads, max_time, radius, air, str(bands),
                                    speed_of_sound, pattern, pattern_is_file, front, ism_order, spatial)
        return Simulation(core)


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


def _json_or_path(value):
    """(text, is a path) for the library's readers; (None, False) for None."""
    if value is None:
        return None, False
    if isinstance(value, (str, os.PathLike)):
        return os.fspath(value), True
    return json.dumps(value), False


def _point_list(points):
    """One point or several, as a list of points."""
    array = np.asarray(points, dtype=object)
    if array.ndim == 1 and len(array) == 3 and all(np.isscalar(x) for x in array):
        return [points]
    return list(points)


class Simulation:
    """The results of `Room.simulate`: NumPy arrays over (pair, band, bin),
    and the report as the tool's `room --json` prints it."""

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
        """The report as the tool's `room --json` (with `curves`, `--curves`) prints it."""
        return self._core.report(curves)

    def impulse_response(self, fs=_SIMULATE["fs"], pair=None, format="mono", hrtf=None, listener_front=(1, 0, 0),
                         listener_up=(0, 0, 1)):
        """A synthesised impulse response at `fs` Hz, as the tool's `--wav` writes
        it, normalised to a peak of 0.9. `format`: "mono", shape (samples,);
        "ambisonics:N" (N = 1-3), (samples, (N+1)**2) in ACN order with SN3D
        normalisation (AmbiX); "binaural", (samples, 2) left and right through
        the SOFA file `hrtf` (None: Debian's KEMAR set). The spatial formats
        need `simulate(..., spatial=True)`; their axes are a listener's facing
        `listener_front` with `listener_up`: x front, y left, z up. For all
        pairs (pair=None) a leading axis of pairs."""
        def one(p):
            return self._core._impulse_response(p, fs, format, hrtf, listener_front, listener_up)[0]
        if pair is not None:
            return one(pair)
        return np.stack([one(p) for p in range(len(self.pairs))])

    def write_wav(self, path, pair=0, fs=_SIMULATE["fs"], format="mono", hrtf=None, listener_front=(1, 0, 0),
                  listener_up=(0, 0, 1)):
        """Writes the pair's impulse response (as `impulse_response` makes it) as a 24-bit WAV file."""
        self._core._write_wav(os.fspath(path), pair, fs, format, hrtf, listener_front, listener_up)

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
    """The result of `fit`: per band what the fit reached, the fitted
    materials in the materials file's format, and the scalar tracer's report
    of the room with them."""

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
        bands=_SIMULATE["bands"]):
    """Fits the room's materials, starting from its own values, to a target
    T30 (seconds) or to target decay curves (`target`: a dict
    {"decay_db": [...]} or {"bands": [{"band_hz": 500, "decay_db": [...]}]},
    1 ms bins from the arrival, or the path of such a file), with the
    options of `acoustic-bsdf room fit`: `band` ("all" or e.g. "500,1000",
    of the scene's `bands`), `fit` (absorption, scattering or both), `walls`
    ("all" or names), `separate`, `rays`, `check_rays`, `iterations`,
    `seed`, `max_time`, `radius`."""
    if isinstance(band, (list, tuple)):
        band = ",".join(f"{b:g}" for b in band)
    if isinstance(walls, (list, tuple)):
        walls = ",".join(walls)
    target_text, target_is_file = _json_or_path(target)
    return Fit(room._core._fit(source, receiver, target_t30, target_text, target_is_file, str(band), fit, walls,
                               separate, rays, check_rays, iterations, seed, max_time, radius, str(bands)))
