"""Auralisation: a dry recording heard in a room, by convolution with the
room's impulse response, as the tool's `auralize` does it (partitioned FFT
convolution), arrays in and out."""

from . import _core

__all__ = ["auralize"]


def auralize(dry, ir, fs):
    """Convolves a dry recording with an impulse response, as ``acoustic-bsdf auralize`` does.

    A mono `dry` feeds every channel of a binaural or ambisonic `ir`; a `dry`
    of as many channels as `ir` is convolved channel by channel.

    Parameters
    ----------
    dry : array_like
        The recording, shape (N,) for one channel or (N, channels).
    ir : array_like
        The impulse response, shape (M,) or (M, channels).
    fs : float
        The sample rate of both, in Hz.

    Returns
    -------
    numpy.ndarray
        float64 samples of the whole convolution, N + M - 1 frames: shape
        (frames,) when both are one channel of shape (N,), else (frames,
        channels), at the absolute level (no normalisation).
    """
    return _core._auralize(dry, ir, fs)
