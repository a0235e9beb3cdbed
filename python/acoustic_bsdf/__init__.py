"""The AcousticBSDF sound-reflection model and the room simulator, from NumPy.

Directions are rows of an (N, 3) array in the surface's local frame, +z the
normal, unit length; one row is one lane, and a single row of shape (3,) is
shared by every lane. Every operation runs as one call of the host on all
lanes, without the interpreter's lock.

Modules: `acoustic_bsdf.model` (the model), `acoustic_bsdf.room` (rooms,
simulations, fits), `acoustic_bsdf.calibration` (calibration against
measurements, sensitivities), `acoustic_bsdf.batch` (many rooms and their
datasets), `acoustic_bsdf.rir` (the analysis of a measured response) and
`acoustic_bsdf.auralization` (a dry recording through an impulse response).
"""

from . import batch, calibration, rir, room
from .auralization import auralize
from ._version import __version__
from ._core import sample_numbers, variants
from .model import AcousticBSDF, BSDFSample

__all__ = ["__version__", "AcousticBSDF", "BSDFSample", "auralize", "batch", "calibration", "rir", "room",
           "sample_numbers", "variants"]
