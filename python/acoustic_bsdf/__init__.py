"""The AcousticBSDF sound-reflection model and the room simulator, from NumPy.

Directions are rows of an (N, 3) array in the surface's local frame, +z the
normal, unit length; one row is one lane, and a single row of shape (3,) is
shared by every lane. Every operation runs as one call of the host on all
lanes, without the interpreter's lock.
"""

from . import rir, room
from .auralization import auralize
from ._version import __version__
from ._core import sample_numbers, variants
from .model import AcousticBSDF, BSDFSample

__all__ = ["__version__", "AcousticBSDF", "BSDFSample", "auralize", "rir", "room", "sample_numbers", "variants"]
