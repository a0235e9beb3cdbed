"""The analysis of a measured impulse response (ISO 3382-1), as the tool's
`rir analyze` does it: band filters, onset, noise floor and truncation, and
per band the decay times, clarity, definition and centre time."""

from . import _core

__all__ = ["analyze"]


def analyze(signal, fs, bands="octave"):
    """Analyses a measured (or synthesised) impulse response, as ``acoustic-bsdf rir analyze`` does.

    Parameters
    ----------
    signal : array_like
        One channel, shape (N,).
    fs : float
        Its sample rate in Hz.
    bands : {"octave", "third"}, optional
        Octaves 125 Hz to 4 kHz or thirds 100 Hz to 5 kHz.

    Returns
    -------
    dict
        The report as ``rir analyze --json`` prints it: per band EDT, T20,
        T30 (s), C50, C80 (dB), D50 and Ts; a figure the response cannot give
        is None, with its reason.
    """
    return _core._analyze(signal, fs, bands)
