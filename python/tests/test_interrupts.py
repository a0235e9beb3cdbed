"""Ctrl-C stops the package's long calls: each raises KeyboardInterrupt
within a second of the signal, not when the work would have ended, and the
next call runs as before."""

import os
import signal
import threading
import time

import numpy as np
import pytest

from acoustic_bsdf import rir, room

# The calls below take tens of seconds uninterrupted; they stop at their next check, a bounce or a block of
# rays (a few tens of ms here), or a band of the analysis. The sanitizers slow everything tenfold or more.
# On a machine shared with other work (the test suite runs its tests side by side) every runnable thread gets
# only cores/load of a core, and the time to reach the next check stretches by as much.
SANITIZED = "san" in os.environ.get("LD_PRELOAD", "")
SHARED = max(1.0, os.getloadavg()[0] / (os.cpu_count() or 1))
STOPS_WITHIN = (10.0 if SANITIZED else 1.0) * SHARED
LARGE = room.Room.shoebox((30, 20, 12), absorption=0.02)
SOURCE, RECEIVER = (5, 10, 2), (22, 8, 1.5)


def seconds_to_stop(call, after=0.3):
    """How long `call` ran on after a SIGINT sent `after` seconds into it; it must raise KeyboardInterrupt."""
    timer = threading.Timer(after, os.kill, (os.getpid(), signal.SIGINT))
    start = time.monotonic()
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            call()
    finally:
        timer.cancel()
    return time.monotonic() - start - after


@pytest.mark.parametrize("name", ["simulate", "fit", "batch", "analyze", "calibrate", "sensitivity"])
def test_a_long_call_stops_within_a_second_of_ctrl_c(name, tmp_path):
    calls = {
        "simulate": lambda: LARGE.simulate(sources=[SOURCE], receivers=[RECEIVER], rays=6_000_000),
        "fit": lambda: room.fit(LARGE, SOURCE, RECEIVER, target_t30=8.0, rays=400_000, check_rays=4_000_000),
        "batch": lambda: room.batch([{"id": f"r{i}", "shoebox": [30, 20, 12], "absorption": 0.02,
                                      "sources": [list(SOURCE)], "receivers": [list(RECEIVER)], "rays": 2_000_000}
                                     for i in range(4)], tmp_path / "out"),
        "analyze": lambda: rir.analyze(np.random.default_rng(1).standard_normal(48000 * 300)
                                       * np.exp(-np.arange(48000 * 300) / 48000.0), 48000, bands="third"),
        "calibrate": lambda: LARGE.calibrate({"bands_hz": [500], "pairs": [{"source": SOURCE, "receiver": RECEIVER,
                                                                           "T20": [6.0]}]}, rays=400_000),
        "sensitivity": lambda: LARGE.sensitivity(SOURCE, RECEIVER, rays=400_000),
    }
    assert seconds_to_stop(calls[name]) < STOPS_WITHIN
    # Nothing of the interruption is left: a short call runs through.
    small = room.Room.shoebox((5, 4, 3)).simulate(sources=[(1, 1, 1)], receivers=[(3, 2, 1.5)], rays=2000)
    assert small.echogram.shape[0] == 1
    if name == "batch":  # no job the signal cut short is listed as done
        assert room.batch([], tmp_path / "out").done == 0
