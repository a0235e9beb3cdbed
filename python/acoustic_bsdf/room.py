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
                specular_lobe_width=_WALLS["specular_lobe_width"]):
        """The box [0, x] × [0, y] × [0, z] in metres; without `materials`, every
        wall has the given values (one number, or 6, 8 or 18 per band)."""
        if materials is None:
            return cls(_Room.shoebox(size, None, False, absorption, scattering, specular_lobe_width))
        return cls(_Room.shoebox(size, *_materials_text(materials), None, None, None))

    @classmethod
    def mesh(cls, path, materials, *, weld=None, repair=True):
        """A closed triangle mesh read from an OBJ file; its groups name the materials.
        As exported meshes need, it is repaired: vertices within `weld` metres
        (None: 0.001) are welded, edges split at the vertices on them, triangles
        of no area removed; `repair=False` reads it as drawn. What was repaired,
        and the obstacles and panels the room holds, are in `notes` and warned of."""
        core = _Room.mesh(os.fspath(path), *_materials_text(materials), weld, repair)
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
