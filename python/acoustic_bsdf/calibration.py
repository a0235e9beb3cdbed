"""Calibration of a room's materials against measurements made in it, and
the sensitivities of its room-acoustic parameters to every material: the
room library's calibration of ``acoustic-bsdf room fit --measured`` and the
sensitivities of ``acoustic-bsdf room --sensitivity``, with their reports
in the tool's JSON.

A measurement file (JSON, or the same as a dict) gives per source and
receiver pair the parameters measured per octave band, or an impulse
response to analyse, and parameters averaged over the pairs::

    {"bands_hz": [125, 250, 500, 1000, 2000, 4000],
     "pairs": [{"source": [2, 3, 1.5], "receiver": [7, 4, 1.7], "T20": [1.21, ...]},
               {"source": [2, 3, 1.5], "receiver": [5, 2, 1.2], "rir": "mp2.wav"}],
     "average": {"T20": [...]}}

Parameters are EDT, T20, T30 (s), C80 (dB), D50 (share) and Ts (s), null
where not measured; a ``"rir"`` path starts in the file's folder (in the
working folder for a dict).
"""

import json
import os
import sys

import numpy as np

from . import _core
from ._inputs import json_or_path

__all__ = ["Calibration", "Sensitivities", "calibrate"]

_CALIBRATE, _SIMULATE = _core.DEFAULTS["calibrate"], _core.DEFAULTS["simulate"]

# The parameters in the order the reports list them.
_PARAMETERS = ("EDT", "T20", "T30", "C80", "D50", "Ts")


class Sensitivities:
    """How much each material's absorption and scattering moves the room's
    parameters, per band: d parameter / d value from the differentiable
    tracer, averaged over the pairs.

    Attributes
    ----------
    bands_hz : numpy.ndarray
        Band centres in Hz, shape (bands,).
    materials : list of str
        The room's materials, in the order of the arrays' second axis.
    parameters : tuple of str
        The parameters differentiated ("EDT", "T20", "C80", "D50", ...).
    absorption, scattering : dict of str to numpy.ndarray
        Per parameter, an array of shape (bands, materials): the derivative
        by the material's absorption (or scattering) in the band, in the
        parameter's unit per unit of value (s for EDT, T20, T30 and Ts, dB
        for C80, a share for D50); NaN where the band has none.
    jnd_per_unit : dict of str to numpy.ndarray
        By "absorption" and "scattering", shape (bands, materials): the sum
        over the parameters of the absolute derivative over the JND, how much a unit change
        moves them in all (the ranking of the report).
    report : list of dict
        Per band, the rows as the tool's JSON gives them, largest first.
    """

    def __init__(self, rows, materials):
        self.report = rows
        self.materials = list(materials)
        self.bands_hz = np.array([band["band_hz"] for band in rows], dtype=float)
        given = {p for band in rows for row in band["sensitivities"] for p in row["derivatives"]}
        self.parameters = tuple(p for p in _PARAMETERS if p in given)
        shape = (len(rows), len(self.materials))
        self.absorption = {p: np.full(shape, np.nan) for p in self.parameters}
        self.scattering = {p: np.full(shape, np.nan) for p in self.parameters}
        self.jnd_per_unit = {"absorption": np.full(shape, np.nan), "scattering": np.full(shape, np.nan)}
        for b, band in enumerate(rows):
            for row in band["sensitivities"]:
                m, quantity = self.materials.index(row["material"]), row["quantity"]
                for p, value in row["derivatives"].items():
                    getattr(self, quantity)[p][b, m] = np.nan if value is None else value
                self.jnd_per_unit[quantity][b, m] = np.nan if row["jnd_per_unit"] is None else row["jnd_per_unit"]

    def __repr__(self):
        return (f"Sensitivities({len(self.bands_hz)} bands, {len(self.materials)} materials, "
                f"d({', '.join(self.parameters)}))")


class Calibration:
    """The result of `calibrate`.

    Attributes
    ----------
    materials : dict
        The fitted materials in the materials file's format, by name, each
        value a list of one number per band: what `acoustic_bsdf.room.Room`
        takes as ``materials``.
    report : dict
        The report as ``acoustic-bsdf room fit --measured --json`` prints it:
        per band what was fitted (or held, and why) with standard errors,
        the comparisons of every pair, band and parameter before and after,
        the mean absolute error in JND, and the sensitivities.
    sensitivities : Sensitivities
        The sensitivities at the fit's end, per band fitted.
    """

    def __init__(self, core, materials):
        self._core = core
        self.materials = json.loads(core.materials_text)
        self.report = core.report
        self.sensitivities = Sensitivities(
            [{"band_hz": b["band_hz"], "sensitivities": b["sensitivities"]} for b in self.report["bands"]],
            materials)

    def write_materials(self, path):
        """Writes the fitted materials as a materials file, as the tool's ``--out`` writes them.

        Parameters
        ----------
        path : str or os.PathLike
            The file to write; it is written whole or not at all.

        Raises
        ------
        RuntimeError
            When the file cannot be written.
        """
        self._core.write_materials(os.fspath(path))

    def __repr__(self):
        bands = ", ".join(f"{b['band_hz']:g} Hz: {b['objective_start']:.4g} -> {b['objective']:.4g} JND²"
                          for b in self.report["bands"])
        return f"Calibration({bands})"


def _progress_printer(event):
    """Writes a progress event's message to standard error, one line each."""
    print(event["message"], file=sys.stderr, flush=True)


def _band_text(band):
    """A band choice as the library reads it: "" (every band of the file), "all", or nominal centres."""
    if band is None:
        return ""
    if isinstance(band, (list, tuple)):
        return ",".join(f"{b:g}" for b in band)
    return band if isinstance(band, str) else f"{band:g}"


def _holdout_list(holdout):
    """Held-out pair numbers as a list."""
    if holdout is None:
        return []
    if isinstance(holdout, int):
        return [holdout]
    try:
        numbers = list(holdout)
    except TypeError:
        numbers = None
    if numbers is None or not all(isinstance(n, (int, np.integer)) and n >= 0 for n in numbers):
        raise ValueError(f"holdout: expected pair numbers from 1, e.g. [2, 5], got {holdout!r}")
    return [int(n) for n in numbers]


def calibrate(room, measured, *, band=None, fit=_CALIBRATE["fit"], holdout=(), prior_weight=_CALIBRATE["prior_weight"],
              rays=_CALIBRATE["rays"], check_rays=_CALIBRATE["check_rays"], iterations=_CALIBRATE["iterations"],
              seed=_CALIBRATE["seed"], max_time=_CALIBRATE["max_time"], air=None, bands=_SIMULATE["bands"],
              progress=None):
    """Fits every material of `room` to measurements made in it, as
    ``acoustic-bsdf room fit --measured`` does (also `Room.calibrate`).

    Per band, each material's absorption and/or scattering is fitted from
    the room's own values so that the simulated parameters at every measured
    pair match the measured ones, in just noticeable differences (JND: 5 %
    of EDT and T, 1 dB of C80, 0.05 of D50, 10 ms of Ts), with a pull
    towards the start; then the room is simulated by the scalar tracer
    before and after.

    Parameters
    ----------
    room : acoustic_bsdf.room.Room
        The room, whose materials are the start.
    measured : dict or str or os.PathLike
        The measurements: a dict in the measurement file's format (see the
        module), or the path of such a JSON file.
    band : None or str or float or list of float, optional
        Bands to fit: None (every band of the measurements), "all" (of the
        scene's `bands`), or nominal centres in Hz (1000, [500, 1000],
        "500,1000").
    fit : {"absorption", "scattering", "both"}, optional
        What is fitted.
    holdout : int or list of int, optional
        Pairs left out of the fit and reported apart, numbered from 1 as the
        file lists them and the report counts them.
    prior_weight : float, optional
        Weight of the pull towards the start, in JND² per unit of value
        squared (100: moving a value by 0.1 costs as much as missing one
        parameter by 1 JND); 0 or more.
    rays : int, optional
        Rays per source of the differentiable tracer at each step.
    check_rays : int, optional
        Rays per source of the scalar simulations before and after.
    iterations : int, optional
        Most steps per band.
    seed : int, optional
        Seed of the random numbers: the same seed gives the same result.
    max_time : float, optional
        Longest path in seconds; 0: per band, 1.5 times the longer of the
        start's Eyring time and the measured decay times.
    air : tuple of float, optional
        (temperature in degrees Celsius, relative humidity in percent) for
        the air's absorption and speed of sound; None: none, 343 m/s.
    bands : str, optional
        The scene's bands ("octave", "third", "octave:63-8000", or nominal
        centres "125,250,500"); the measurements' must be among them.
    progress : None or True or callable, optional
        Reports each stage and step: True writes one line each to standard
        error; a callable receives a dict with ``message`` (the tool's line,
        e.g. "fitting 1 kHz: step 2, objective 13.46 JND²") and, for a step,
        ``band_hz``, ``step``, ``objective`` (JND²) and ``accepted``. An
        exception it raises, or an interrupt (Ctrl-C), stops the calibration.

    Returns
    -------
    Calibration
        The fitted materials, the report and the sensitivities.

    Raises
    ------
    ValueError
        Before anything is traced, naming the argument, when the calibration
        cannot run: measurements that cannot be read or lie outside the
        room, bands or held-out pairs they do not have, a run that cannot go.
    """
    if measured is None:
        raise TypeError("measured: expected a dict in the measurement file's format or a path, got None")
    measured_text, measured_is_file = json_or_path(measured, "measured", "the measurement file's format")
    if progress is True:
        progress = _progress_printer
    elif progress is not None and not callable(progress):
        raise TypeError(f"progress: expected None, True or a callable, got {type(progress).__name__}")
    core = _core._calibrate(room._core, measured_text, measured_is_file, _band_text(band), fit,
                            _holdout_list(holdout), prior_weight, rays, check_rays, iterations, seed, max_time, air,
                            str(bands), progress)
    return Calibration(core, room.material_names)

