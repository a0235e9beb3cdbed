"""Many Python threads calling at once, on their own instances and on one
shared instance, get what one thread gets alone."""

import threading

import numpy as np
import pytest

import acoustic_bsdf

VARIANTS = ["scalar_acoustic", "llvm_ad_acoustic", "llvm_ad_rgb"]


def work(variant, seed):
    rng = np.random.default_rng(seed)
    wi = rng.normal(size=(20000, 3)).astype(np.float32)
    wi[:, 2] = np.abs(wi[:, 2])
    wi /= np.linalg.norm(wi, axis=1)[:, None]
    wo = wi * np.array([-1, -1, 1], np.float32)
    return wi, wo, acoustic_bsdf.sample_numbers(len(wi), seed)


def results(bsdf, inputs):
    wi, wo, (s1, s2) = inputs
    out = [bsdf.eval(wi, wo), bsdf.pdf(wi, wo), bsdf.sample(wi, s1, s2).wo]
    if not bsdf.variant.startswith("scalar"):
        out += list(bsdf.eval_and_grad(wi, wo)[1].values())
    return out


def run_threads(jobs):
    outcomes, errors = [None] * len(jobs), []

    def run(i):
        try:
            outcomes[i] = jobs[i]()
        except Exception as e:  # reported below, not lost in the thread
            errors.append(e)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(len(jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors, errors
    return outcomes


def assert_same(a, b):
    for x, y in zip(a, b):
        np.testing.assert_array_equal(x, y)


@pytest.mark.parametrize("shared", [False, True], ids=["own instances", "one instance"])
def test_threads_get_what_one_thread_gets(shared):
    inputs = [work(VARIANTS[i % 3], i) for i in range(8)]
    parameters = dict(absorption=0.3, scattering=0.4, specular_lobe_width=0.2)
    instances = {v: acoustic_bsdf.AcousticBSDF(v, **parameters) for v in VARIANTS}
    bsdf = lambda i: instances[VARIANTS[i % 3]] if shared else acoustic_bsdf.AcousticBSDF(VARIANTS[i % 3], **parameters)
    expected = [results(bsdf(i), inputs[i]) for i in range(8)]
    outcomes = run_threads([lambda i=i: results(bsdf(i), inputs[i]) for i in range(8)])
    for got, want in zip(outcomes, expected):
        assert_same(got, want)
