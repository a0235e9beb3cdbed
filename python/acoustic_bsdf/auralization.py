"""Auralisation: a dry recording heard in a room, by convolution with the
room's impulse response, as the tool's `auralize` does it (partitioned FFT
convolution), arrays in and out."""

from . import _core

__all__ = ["auralize"]


def auralize(dry, ir, fs):
    """Convolves `dry` with the impulse response `ir`, both sampled at `fs` Hz.

    Each is an array of shape (N,) for one channel or (N, channels): a mono
    `dry` feeds every channel of a binaural or ambisonic `ir`; a `dry` of as
    many channels as `ir` is convolved channel by channel. Returns float64
    samples of the whole convolution, len(dry) + len(ir) - 1 frames, of shape
    (frames,) when both are one channel of shape (N,), else (frames,
    channels), at the absolute level (no normalisation)."""
    return _core._auralize(dry, ir, fs)
