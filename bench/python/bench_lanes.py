"""The package's eval from NumPy against the same many-lane call made from
C++, timed by one harness in one process: forward (eval) and forward plus
backward (eval_and_grad, every parameter and each lane's directions), on
2^20 and 2^22 lanes of llvm_ad_acoustic.

The C++ figures are the host's LaneCall on the same lanes, copied in once
beforehand: `run` as `acoustic-bsdf bench` times it (results stay in the
library), `run + read` with the results read back into C++ arrays. The
package's call does everything from NumPy arrays to NumPy arrays.

    PYTHONPATH=build-bench/python /usr/bin/python3 bench/python/bench_lanes.py
"""

import statistics
import sys
import time

import numpy as np

import acoustic_bsdf

REPEAT = 7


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


def main():
    bsdf = acoustic_bsdf.AcousticBSDF("llvm_ad_acoustic", absorption=0.2, scattering=0.3, specular_lobe_width=0.05)
    rng = np.random.default_rng(1)
    print(f"{'lanes':>8} {'operation':<22} {'C++ run':>10} {'C++ run+read':>13} {'Python':>10} "
          f"{'Python/run':>11} {'Python/run+read':>16}")
    for lanes in (1 << 20, 1 << 22):
        wi, wo = directions(rng, lanes), directions(rng, lanes)
        for gradients in (False, True):
            prepared = bsdf._prepared_eval(wi, wo, gradients)
            python = (lambda: bsdf.eval_and_grad(wi, wo)) if gradients else (lambda: bsdf.eval(wi, wo))
            run, read, ours = median_seconds([prepared.run, prepared.run_and_read, python])
            name = "eval + gradients" if gradients else "eval"
            print(f"{lanes:>8} {name:<22} {run * 1e3:>8.2f}ms {read * 1e3:>11.2f}ms {ours * 1e3:>8.2f}ms "
                  f"{ours / run:>10.2f}x {ours / read:>15.2f}x")
            del prepared
    sys.stdout.flush()


if __name__ == "__main__":
    main()
