"""The analysis of a measured impulse response (ISO 3382-1), as the tool's
`rir analyze` does it: band filters, onset, noise floor and truncation, and
per band the decay times, clarity, definition and centre time."""

from . import _core

__all__ = ["analyze"]


def analyze(signal, fs, bands="octave"):
    """Analyses one channel `signal` sampled at `fs` Hz in octave or third-octave
    `bands`; returns the report as the tool's `rir analyze --json` prints it: a
    figure the response cannot give is None, with its reason."""
    return _core._analyze(signal, fs, bands)
