"""The model's kernels read the caller's arrays where they lie and write their
results into the new arrays: every layout NumPy gives (rows of a wider table,
every other row, a transposed or Fortran-ordered copy, float64 converted,
rows in reverse, which are copied in) gives the bits of C-contiguous
float32 rows, for values, densities, samples and every gradient; what the
call holds of the caller's arrays it lets go; and a lane's result is the
result of that lane called alone (one row, no lane axis)."""

import weakref

import numpy as np
import pytest

import acoustic_bsdf
from conftest import VARIANTS, ARRAY_VARIANTS

LANES = 1000  # a partial last vector step, and blocks on several threads


def unit_rows(rng, count):
    z = rng.uniform(-0.1, 1.0, count)  # some below the surface
    phi = rng.uniform(0, 2 * np.pi, count)
    r = np.sqrt(1 - z * z)
    return np.stack([r * np.cos(phi), r * np.sin(phi), z], axis=1).astype(np.float32)


def wider(a, width, first):
    """`a` as columns `first`, ... of a wider table (rows `width` floats apart)."""
    rows = a.reshape(len(a), -1)
    table = np.full((len(a), width), np.nan, np.float32)
    table[:, first:first + rows.shape[1]] = rows
    part = table[:, first:first + rows.shape[1]]
    return part if a.ndim > 1 else part[:, 0]


def every_other(a):
    doubled = np.repeat(a, 2, axis=0)
    doubled[1::2] = np.nan
    return doubled[::2]


def reversed_rows(a):
    return np.ascontiguousarray(a[::-1])[::-1]


LAYOUTS = {
    "rows of four": lambda a: wider(a, 4, 0),
    "rows of eight": lambda a: wider(a, 8, 3),
    "every other row": every_other,
    "transposed": lambda a: np.ascontiguousarray(a.T).T,
    "fortran": np.asfortranarray,
    "float64": lambda a: a.astype(np.float64),
    "reversed": reversed_rows,
}


def parameters_of(variant):
    if variant.endswith("rgb"):
        return dict(absorption=(0.1, 0.2, 0.3), scattering=(0.25, 0.5, 0.75), specular_lobe_width=0.2)
    return dict(absorption=0.2, scattering=0.3, specular_lobe_width=0.05)


def inputs(variant, seed=3):
    rng = np.random.default_rng(seed)
    wi, wo = unit_rows(rng, LANES), unit_rows(rng, LANES)
    wo[:300] = wi[:300] * np.array([-1, -1, 1], np.float32)  # the specular lobe's peak
    s1, s2 = acoustic_bsdf.sample_numbers(LANES, seed)
    channels = 3 if variant.endswith("rgb") else 1
    weights = rng.normal(size=(LANES, channels) if channels > 1 else LANES).astype(np.float32)
    return wi, wo, s1, s2, weights


def results(bsdf, wi, wo, s1, s2, weights):
    """Everything the model computes for the lanes, as a flat dict of arrays."""
    out = {"eval": bsdf.eval(wi, wo), "pdf": bsdf.pdf(wi, wo)}
    sample = bsdf.sample(wi, s1, s2)
    out.update({f"sample.{name}": getattr(sample, name) for name in sample.__slots__})
    if bsdf.variant in ARRAY_VARIANTS:
        for name, call in [("eval", bsdf.eval_and_grad), ("pdf", bsdf.pdf_and_grad)]:
            value, grads = call(wi, wo, weights if name == "eval" else weights.reshape(LANES, -1)[:, 0])
            out[f"{name}_and_grad"] = value
            out.update({f"{name}_and_grad.d_{key}": np.asarray(g) for key, g in grads.items()})
        record, grads = bsdf.sample_and_grad(wi, s1, s2, weights)
        out["sample_and_grad.weight"] = record.weight
        out.update({f"sample_and_grad.d_{key}": np.asarray(g) for key, g in grads.items()})
    return out


def assert_same_bits(actual, expected, what):
    assert actual.keys() == expected.keys()
    for key in expected:
        a, e = np.asarray(actual[key]), np.asarray(expected[key])
        assert a.dtype == e.dtype and a.shape == e.shape, (what, key)
        assert a.flags.c_contiguous, (what, key, "results are new C-contiguous arrays")
        assert a.tobytes() == e.tobytes(), (what, key)


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("variant", VARIANTS)
def test_every_layout_gives_the_bits_of_contiguous_rows(variant, layout):
    bsdf = acoustic_bsdf.AcousticBSDF(variant, **parameters_of(variant))
    wi, wo, s1, s2, weights = inputs(variant)
    expected = results(bsdf, wi, wo, s1, s2, weights)
    arranged = LAYOUTS[layout]
    laid_out = [arranged(a) for a in (wi, wo, s1, s2, weights)]
    if layout == "reversed":
        # Summed over the lanes in the other order, a parameter's gradient may round otherwise.
        expected = {k: v for k, v in expected.items() if not k.endswith(("absorption", "scattering", "width"))}
        got = {k: v for k, v in results(bsdf, *laid_out).items() if k in expected}
    else:
        got = results(bsdf, *laid_out)
    assert_same_bits(got, expected, layout)


@pytest.mark.parametrize("variant", ["scalar_rgb", "llvm_ad_acoustic", "llvm_ad_rgb"])
def test_a_lane_gives_what_it_gives_alone(variant):
    bsdf = acoustic_bsdf.AcousticBSDF(variant, **parameters_of(variant))
    wi, wo, s1, s2, _ = inputs(variant)
    value, density, sample = bsdf.eval(wi, wo), bsdf.pdf(wi, wo), bsdf.sample(wi, s1, s2)
    for i in [0, 7, 299, 300, 501, LANES - 1]:
        assert np.array_equal(bsdf.eval(wi[i], wo[i]), value[i])
        assert np.array_equal(bsdf.pdf(wi[i], wo[i]), density[i])
        alone = bsdf.sample(wi[i], s1[i], s2[i])
        assert np.array_equal(alone.wo, sample.wo[i]) and np.array_equal(alone.weight, sample.weight[i])
    if variant in ARRAY_VARIANTS:
        # One lane weighted alone: its gradients are the lane's own, whatever the order of the sum.
        channels = 3 if variant.endswith("rgb") else 1
        for i in [5, 300]:
            weights = np.zeros((LANES, channels) if channels > 1 else LANES, np.float32)
            weights[i] = 1
            _, grads = bsdf.eval_and_grad(wi, wo, weights)
            _, own = bsdf.eval_and_grad(wi[i], wo[i], np.ones(channels, np.float32) if channels > 1 else 1.0)
            for key in own:
                lane = np.asarray(grads[key])[i] if key in ("wi", "wo") else np.asarray(grads[key])
                assert np.array_equal(lane, np.asarray(own[key])), key


@pytest.mark.parametrize("variant", ["scalar_acoustic", "llvm_ad_rgb"])
def test_a_call_lets_go_of_every_array_it_was_given_and_made(variant):
    bsdf = acoustic_bsdf.AcousticBSDF(variant, **parameters_of(variant))
    wi, wo, s1, s2, weights = inputs(variant)
    wide = wider(wi, 8, 2)
    arrays = [wi, wo, s1, s2, weights, wide.base, bsdf.eval(wide, wo), bsdf.pdf(wi, wo), bsdf.sample(wi, s1, s2).wo]
    if variant in ARRAY_VARIANTS:
        arrays += [bsdf.eval_and_grad(wide, wo, weights)[1]["wi"]]
    alive = [weakref.ref(a) for a in arrays]
    del wi, wo, s1, s2, weights, wide, arrays
    assert [r() is None for r in alive] == [True] * len(alive)
