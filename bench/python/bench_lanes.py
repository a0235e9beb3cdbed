"""The package's eval from NumPy against the same many-lane call made from
C++, timed by one harness in one process: forward (eval) and forward plus
backward (eval_and_grad: every parameter and each lane's directions), on
2^20 and 2^22 lanes of llvm_ad_acoustic, on the same (N, 3) rows.

Two C++ figures, both the host's LaneCall:
- `C++ call`: what a C++ program with the same rows does for a call: the
  rows' columns copied in, the call run, its results read into its own
  buffers (made once). The package's call does the same from NumPy to new
  NumPy arrays: `Python / C++ call` is what the binding costs.
- `C++ run`: the inputs copied in once beforehand and the results left in
  the library, as `acoustic-bsdf bench` times it: `Python / C++ run` adds
  the copies of the rows into columns and of the results out.

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/python/bench_lanes.py
"""

import json
import os
import statistics
import time

import numpy as np

import acoustic_bsdf

REPEAT = 9


def directions(rng, count):
    z = rng.uniform(0.02, 1.0, count)
    phi = rng.uniform(0, 2 * np.pi, count)
    r = np.sqrt(1 - z * z)
    return np.stack([r * np.cos(phi), r * np.sin(phi), z], axis=1).astype(np.float32)


def median_seconds(calls):
    """Median time of each call, the calls taken in turn so that a change of load hits all alike."""
    times = [[] for _ in calls]
    for call in calls:
        call()  # compiles, and warms the buffers
    for _ in range(REPEAT):
        for k, call in enumerate(calls):
            start = time.perf_counter()
            call()
            times[k].append(time.perf_counter() - start)
    return [statistics.median(t) for t in times]


def report_figure(name, value, detail):
    """A figure for the table of targets (scripts/bench-table), when BENCH_FIGURES names its file."""
    path = os.environ.get("BENCH_FIGURES")
    if path:
        with open(path, "a", encoding="utf-8") as figures:
            figures.write(json.dumps({"figure": name, "value": value, "detail": detail}) + "\n")


def main():
    bsdf = acoustic_bsdf.AcousticBSDF("llvm_ad_acoustic", absorption=0.2, scattering=0.3, specular_lobe_width=0.05)
    rng = np.random.default_rng(1)
    print(f"llvm_ad_acoustic, median of {REPEAT}, load average {os.getloadavg()[0]:.0f} on {os.cpu_count()} cores")
    print(f"{'lanes':>8} {'operation':<17} {'C++ run':>9} {'C++ call':>9} {'Python':>9} "
          f"{'Python/C++ call':>16} {'Python/C++ run':>15}")
    for lanes in (1 << 20, 1 << 22):
        wi, wo = directions(rng, lanes), directions(rng, lanes)
        for gradients in (False, True):
            cpp = bsdf._cpp_eval(wi, wo, gradients)
            python = (lambda: bsdf.eval_and_grad(wi, wo)) if gradients else (lambda: bsdf.eval(wi, wo))
            run, call, ours = median_seconds([cpp.run, cpp.call_on_rows, python])
            name = "eval + gradients" if gradients else "eval"
            print(f"{lanes:>8} {name:<17} {run * 1e3:>7.2f}ms {call * 1e3:>7.2f}ms {ours * 1e3:>7.2f}ms "
                  f"{ours / call:>15.2f}x {ours / run:>14.2f}x")
            figure = "python_eval" + ("_gradients" if gradients else "") + f"_over_cpp_call_{lanes}"
            report_figure(figure, ours / call, f"{ours * 1e3:.2f} ms against {call * 1e3:.2f} ms; "
                                               f"{ours / run:.2f}x the run alone")
            del cpp


if __name__ == "__main__":
    main()
