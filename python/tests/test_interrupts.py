"""Ctrl-C stops the package's long calls: each raises KeyboardInterrupt
within a second of the signal, not when the work would have ended, and the
next call runs as before."""

import gc
import os
import signal
import threading
import time
import weakref

import numpy as np
import pytest

import acoustic_bsdf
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


@pytest.mark.parametrize("operation", ["eval", "pdf", "sample"])
def test_a_long_model_call_stops_within_a_second_of_ctrl_c(operation):
    # 2^26 lanes take seconds in a scalar variant; the rows are one row broadcast, which takes no memory, and
    # only the results' pages written before the signal are ever touched.
    bsdf = acoustic_bsdf.AcousticBSDF("scalar_acoustic", absorption=0.2, scattering=0.3)
    lanes = 1 << 26
    wi = np.broadcast_to(np.array([0.3, 0.2, 0.93], np.float32), (lanes, 3))
    wo = np.broadcast_to(np.array([-0.3, -0.2, 0.93], np.float32), (lanes, 3))
    s1, s2 = np.broadcast_to(np.float32(0.4), (lanes,)), np.broadcast_to(np.float32(0.6), (lanes, 2))
    call = (lambda: bsdf.sample(wi, s1, s2)) if operation == "sample" else (lambda: getattr(bsdf, operation)(wi, wo))
    assert seconds_to_stop(call) < STOPS_WITHIN
    assert bsdf.sample(wi[:5], s1[:5], s2[:5]).wo.shape == (5, 3)
    # The stopped call let go of the arrays it was lent (the library read them in place).
    given = [weakref.ref(a) for a in (wi, wo, s1, s2)]
    del wi, wo, s1, s2, call
    gc.collect()
    assert [r() is None for r in given] == [True] * len(given)


def test_a_long_call_with_a_parameter_per_lane_stops_within_a_second_of_ctrl_c():
    # The most lanes a per-lane parameter takes (2^24): some 8 s of sampling in a scalar variant.
    lanes = 1 << 24
    absorption = np.linspace(0, 0.9, lanes, dtype=np.float32)
    bsdf = acoustic_bsdf.AcousticBSDF("scalar_acoustic", absorption=absorption, scattering=0.3)
    wi = np.broadcast_to(np.array([0.3, 0.2, 0.93], np.float32), (lanes, 3))
    s1, s2 = np.broadcast_to(np.float32(0.4), (lanes,)), np.broadcast_to(np.float32(0.6), (lanes, 2))
    assert seconds_to_stop(lambda: bsdf.sample(wi, s1, s2)) < STOPS_WITHIN
