"""The package's model calls from NumPy against the same many-lane calls made
from C++, timed by one harness in one process: eval, pdf and sample, each
forward and forward plus backward (*_and_grad: every parameter and each
lane's directions), on 2^20 and 2^22 lanes of llvm_ad_acoustic, on the same
(N, 3) rows.

Two C++ figures, both the host's LaneCall:
- `resident`: the inputs copied in once beforehand and the results left in
  the library, as `acoustic-bsdf bench` times it (its median without the
  copy-in): the kernels' own cost. The package's call reads the rows where
  they lie and its kernels write into new NumPy arrays, so `Python /
  resident` is what the binding adds to the kernels.
- `C++ call`: what a C++ program with the same rows does for a call: the
  rows' columns copied in, the call run, its results read into its own
  buffers (made once).

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/python/bench_lanes.py
"""

import json
import os
import statistics
import time

import numpy as np

import acoustic_bsdf

REPEAT = 31


def directions(rng, count):
    z = rng.uniform(0.02, 1.0, count)
    phi = rng.uniform(0, 2 * np.pi, count)
    r = np.sqrt(1 - z * z)
    return np.stack([r * np.cos(phi), r * np.sin(phi), z], axis=1).astype(np.float32)


def timed_rounds(calls):
    """Each call's times over REPEAT rounds, the calls taken in turn in each, so that a change of load hits
    them alike."""
    times = [[] for _ in calls]
    for call in calls:
        call()  # compiles, and warms the buffers
    for _ in range(REPEAT):
        for k, call in enumerate(calls):
            start = time.perf_counter()
            call()
            times[k].append(time.perf_counter() - start)
    return times


def paired_ratio(times, reference):
    """The median over the rounds of a call's time over the reference's in the same round."""
    return statistics.median(t / r for t, r in zip(times, reference))


def report_figure(name, value, detail):
    """A figure for the table of targets (scripts/bench-table), when BENCH_FIGURES names its file."""
    path = os.environ.get("BENCH_FIGURES")
    if path:
        with open(path, "a", encoding="utf-8") as figures:
            figures.write(json.dumps({"figure": name, "value": value, "detail": detail}) + "\n")


def calls(bsdf, operation, gradients, wi, wo, s1, s2):
    """The C++ reference of one operation and the package's call of it."""
    second, third = (s1, s2) if operation == "sample" else (wo, None)
    cpp = bsdf._cpp_call(operation, wi, second, third, gradients)
    method = getattr(bsdf, operation + ("_and_grad" if gradients else ""))
    arguments = (wi, s1, s2) if operation == "sample" else (wi, wo)
    return cpp, lambda: method(*arguments)


def main():
    bsdf = acoustic_bsdf.AcousticBSDF("llvm_ad_acoustic", absorption=0.2, scattering=0.3, specular_lobe_width=0.05)
    rng = np.random.default_rng(1)
    threads = os.environ.get("ZARN_THREADS", str(os.cpu_count()))  # the library's default: a thread per core
    print(f"llvm_ad_acoustic on {threads} threads, median of {REPEAT} rounds (ratios: the median of each round's), "
          f"load average {os.getloadavg()[0]:.0f} on {os.cpu_count()} cores")
    print(f"{'lanes':>8} {'operation':<18} {'resident':>9} {'C++ call':>9} {'Python':>9} "
          f"{'Python/resident':>16} {'Python/C++ call':>16}")
    for lanes in (1 << 20, 1 << 22):
        wi, wo = directions(rng, lanes), directions(rng, lanes)
        s1, s2 = acoustic_bsdf.sample_numbers(lanes, 1)
        for operation in ("eval", "pdf", "sample"):
            for gradients in (False, True):
                cpp, python = calls(bsdf, operation, gradients, wi, wo, s1, s2)
                # The package's call between the two references, each ratio's pair of calls run back to back.
                resident_times, python_times, call_times = timed_rounds([cpp.run, python, cpp.call_on_rows])
                del cpp
                run, call, ours = map(statistics.median, (resident_times, call_times, python_times))
                python_ratio = paired_ratio(python_times, resident_times)
                over_call = paired_ratio(python_times, call_times)
                name = operation + (" + gradients" if gradients else "")
                print(f"{lanes:>8} {name:<18} {run * 1e3:>7.2f}ms {call * 1e3:>7.2f}ms {ours * 1e3:>7.2f}ms "
                      f"{python_ratio:>15.2f}x {over_call:>15.2f}x")
                key = operation + ("_gradients" if gradients else "")
                report_figure(f"python_{key}_over_resident_{lanes}", python_ratio,
                              f"median {ours * 1e3:.2f} ms against {run * 1e3:.2f} ms resident, load average "
                              f"{os.getloadavg()[0]:.0f} on {os.cpu_count()} cores, {threads} threads")
                if operation == "eval":
                    report_figure(f"python_{key}_over_cpp_call_{lanes}", over_call,
                                  f"median {ours * 1e3:.2f} ms against {call * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
