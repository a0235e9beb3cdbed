"""Gradients of weighted sums of eval, pdf and sample's weight, by the
parameters and by each lane's directions, against central differences of the
model's formulas written again in float64 NumPy (reference64)."""

import numpy as np
import pytest

import acoustic_bsdf
from reference64 import eval64, pdf64


def central_difference(f, x, step):
    """df/dx for a scalar function of an array x, one element at a time."""
    x = np.array(x, np.float64)
    grad = np.zeros_like(x)
    for i in np.ndindex(x.shape):
        h = step * max(1.0, abs(x[i]))
        up, down = x.copy(), x.copy()
        up[i] += h
        down[i] -= h
        grad[i] = (f(up) - f(down)) / (2 * h)
    return grad


def directions(rng, count, min_cos=0.3):
    z = rng.uniform(min_cos, 0.95, count)
    phi = rng.uniform(0, 2 * np.pi, count)
    r = np.sqrt(1 - z * z)
    return np.stack([r * np.cos(phi), r * np.sin(phi), z], axis=1).astype(np.float32)


def near_mirror(rng, wi):
    """Outgoing directions close to the mirror direction of each wi, where the specular lobe matters."""
    wo = wi * np.array([-1, -1, 1], np.float32) + rng.normal(0, 0.15, wi.shape).astype(np.float32)
    wo[:, 2] = np.abs(wo[:, 2]) + 0.2
    return (wo / np.linalg.norm(wo, axis=1)[:, None]).astype(np.float32)


def assert_close(actual, expected, scale=None):
    scale = np.max(np.abs(expected)) if scale is None else scale
    np.testing.assert_allclose(actual, expected, rtol=2e-3, atol=2e-4 * scale + 1e-12)


CASES = [
    ("llvm_ad_acoustic", 0.2, 0.3, 0.3),
    ("cuda_ad_acoustic", 0.6, 0.8, 0.15),
    ("llvm_ad_rgb", (0.1, 0.4, 0.7), (0.2, 0.5, 0.9), 0.4),
]


@pytest.mark.parametrize("variant, absorption, scattering, width", CASES)
def test_eval_gradients_follow_the_formulas(variant, absorption, scattering, width):
    rng = np.random.default_rng(1)
    n = 40
    wi = directions(rng, n)
    wo = near_mirror(rng, wi)
    bsdf = acoustic_bsdf.AcousticBSDF(variant, absorption=absorption, scattering=scattering,
                                      specular_lobe_width=width)
    channels = 3 if variant.endswith("rgb") else 1
    weights = rng.normal(size=(n, channels) if channels > 1 else n).astype(np.float32)
    value, grads = bsdf.eval_and_grad(wi, wo, weights)

    wi64, wo64, w64 = wi.astype(np.float64), wo.astype(np.float64), weights.reshape(n, channels)
    a, s = np.array(absorption, float), np.array(scattering, float)
    loss = lambda a_, s_, width_, wi_, wo_: np.sum(w64 * eval64(wi_, wo_, a_, s_, width_))
    np.testing.assert_allclose(value.reshape(n, channels), eval64(wi64, wo64, a, s, width), rtol=1e-4)
    assert_close(grads["absorption"], central_difference(lambda x: loss(x, s, width, wi64, wo64), a, 1e-6))
    assert_close(grads["scattering"], central_difference(lambda x: loss(a, x, width, wi64, wo64), s, 1e-6))
    assert_close(grads["specular_lobe_width"],
                 central_difference(lambda x: loss(a, s, x[()], wi64, wo64), np.array(width), 1e-6))
    # Per lane: the loss is a sum over lanes, so each lane's row of wi moves that lane alone.
    lane_loss = lambda rows, which: np.sum(w64 * eval64(rows if which == "wi" else wi64,
                                                        rows if which == "wo" else wo64, a, s, width))
    for which, rows in (("wi", wi64), ("wo", wo64)):
        expected = central_difference(lambda x: lane_loss(x, which), rows, 1e-6)
        assert grads[which].shape == (n, 3)
        assert_close(grads[which], expected)


@pytest.mark.parametrize("variant, absorption, scattering, width", CASES)
def test_pdf_gradients_follow_the_formulas(variant, absorption, scattering, width):
    rng = np.random.default_rng(2)
    n = 40
    wi = directions(rng, n)
    wo = near_mirror(rng, wi)
    bsdf = acoustic_bsdf.AcousticBSDF(variant, absorption=absorption, scattering=scattering,
                                      specular_lobe_width=width)
    weights = rng.normal(size=n).astype(np.float32)
    density, grads = bsdf.pdf_and_grad(wi, wo, weights)

    wi64, wo64, w64 = wi.astype(np.float64), wo.astype(np.float64), weights.astype(np.float64)
    s = np.array(scattering, float)
    np.testing.assert_allclose(density, pdf64(wi64, wo64, s, width), rtol=1e-4)
    # Only the first channel of scattering mixes the density.
    expected_s = central_difference(lambda x: np.sum(w64 * pdf64(wi64, wo64, x, width)), s, 1e-6)
    assert_close(grads["scattering"], expected_s, scale=np.max(np.abs(expected_s)))
    assert np.all(np.asarray(grads["absorption"]) == 0)
    assert_close(grads["specular_lobe_width"], central_difference(
        lambda x: np.sum(w64 * pdf64(wi64, wo64, s, x[()])), np.array(width), 1e-6))
    assert_close(grads["wi"], central_difference(lambda x: np.sum(w64 * pdf64(x, wo64, s, width)), wi64, 1e-6))
    assert_close(grads["wo"], central_difference(lambda x: np.sum(w64 * pdf64(wi64, x, s, width)), wo64, 1e-6))


def test_per_lane_absorption_has_a_gradient_per_lane():
    rng = np.random.default_rng(3)
    n = 64
    wi, wo = directions(rng, n), directions(rng, n)
    absorption = rng.uniform(0, 0.9, n).astype(np.float32)
    weights = rng.normal(size=n).astype(np.float32)
    bsdf = acoustic_bsdf.AcousticBSDF("llvm_ad_acoustic", absorption=absorption, scattering=0.4,
                                      specular_lobe_width=0.3)
    value, grads = bsdf.eval_and_grad(wi, wo, weights)
    # value = (1 - a) x: d(w value)/da = -w x = -w value / (1 - a), lane by lane.
    expected = eval64(wi.astype(float), wo.astype(float), absorption[:, None], 0.4, 0.3)[:, 0]
    np.testing.assert_allclose(value, expected, rtol=1e-4)
    assert grads["absorption"].shape == (n,)
    assert_close(grads["absorption"], -weights * expected / (1 - absorption))


def test_sample_weight_gradients_follow_the_formulas_on_diffuse_draws():
    """A direction drawn from the diffuse lobe does not move with wi or the
    parameters, so there the weight is eval / pdf at a fixed wo."""
    rng = np.random.default_rng(4)
    n, a, s, width = 60, 0.3, 0.5, 0.35
    wi = directions(rng, n)
    sample1, sample2 = acoustic_bsdf.sample_numbers(n, seed=9)
    bsdf = acoustic_bsdf.AcousticBSDF("llvm_ad_acoustic", absorption=a, scattering=s, specular_lobe_width=width)
    diffuse = sample1 <= s
    weights = np.where(diffuse, rng.normal(size=n), 0).astype(np.float32)
    record, grads = bsdf.sample_and_grad(wi, sample1, sample2, weights)
    assert np.all(record.sampled_lobe[diffuse] == 1) and "wo" not in grads

    wi64, wo64, w64 = wi.astype(float), record.wo.astype(float), weights.astype(float)

    def loss(a_, s_, width_, wi_):
        return np.sum(w64 * eval64(wi_, wo64, a_, s_, width_)[:, 0] / pdf64(wi_, wo64, s_, width_))

    np.testing.assert_allclose(record.weight[diffuse], (eval64(wi64, wo64, a, s, width)[:, 0]
                                                        / pdf64(wi64, wo64, s, width))[diffuse], rtol=1e-4)
    assert_close(grads["absorption"], central_difference(lambda x: loss(x[()], s, width, wi64), np.array(a), 1e-6))
    assert_close(grads["scattering"], central_difference(lambda x: loss(a, x[()], width, wi64), np.array(s), 1e-6))
    assert_close(grads["specular_lobe_width"],
                 central_difference(lambda x: loss(a, s, x[()], wi64), np.array(width), 1e-6))
    # The weight is about 1 - a: differences below 2e-4 of it are float32 rounding.
    assert_close(grads["wi"], central_difference(lambda x: loss(a, s, width, x), wi64, 1e-6), scale=1.0)
