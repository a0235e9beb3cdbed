"""What the package accepts and what it refuses: shapes, dtypes and layouts
of the lanes, the tool's keys and checks, and errors as Python exceptions
with the host's words, never a crash."""

import gc

import numpy as np
import pytest

import acoustic_bsdf
from acoustic_bsdf import _core

WI = np.array([[0.0, 0.6, 0.8], [0.6, 0.0, 0.8]], np.float32)
WO = np.array([[0.0, -0.6, 0.8], [-0.48, 0.0, 0.877]], np.float32)


def test_any_layout_and_dtype_gives_the_same_numbers():
    bsdf = acoustic_bsdf.AcousticBSDF("llvm_ad_acoustic", absorption=0.2, specular_lobe_width=0.1)
    expected = bsdf.eval(WI, WO)
    assert expected.dtype == np.float32 and expected.shape == (2,)
    wo_columns = np.asfortranarray(WO.astype(np.float64))
    wo_strided = np.zeros((2, 6), np.float32)[:, ::2]
    wo_strided[:] = WO
    for wo in (wo_columns, wo_strided, WO.tolist()):
        np.testing.assert_array_equal(bsdf.eval(WI, wo), expected)
    # One row is shared by every lane, and alone it gives one value without a lane axis.
    np.testing.assert_array_equal(bsdf.eval(WI[0], WO), bsdf.eval(np.vstack([WI[0], WI[0]]), WO))
    single = bsdf.eval(WI[0], WO[0])
    assert single.shape == () and single == expected[0]


def test_rgb_variants_give_three_channels_and_samples_their_fields():
    bsdf = acoustic_bsdf.AcousticBSDF("scalar_rgb", absorption=(0.1, 0.5, 0.9))
    value = bsdf.eval(WI, WO)
    assert value.shape == (2, 3)
    assert value[0, 0] > value[0, 1] > value[0, 2] > 0
    s = bsdf.sample(WI, [0.2, 0.8], [[0.3, 0.4], [0.5, 0.6]])
    assert s.wo.shape == (2, 3) and s.weight.shape == (2, 3) and s.pdf.shape == (2,)
    assert s.sampled_flags.dtype == np.uint32 and set(s.sampled_lobe) <= {0, 1}
    assert "sampled_lobe" in repr(s)


@pytest.mark.parametrize("parameters, error, words", [
    (dict(roughness=0.1), ValueError, 'unused property "roughness" in plugin "AcousticBSDF"'),
    (dict(absorption="wood"), ValueError, "absorption"),
    (dict(absorption=(0.1, 0.2)), ValueError, "absorption: expected three numbers"),
    (dict(absorption=(0.1, 0.2, 0.3)), ValueError, "rgb"),
    (dict(scattering={"a": 1}), TypeError, "scattering: expected a number"),
    (dict(specular_lobe_width="wide"), ValueError, "specular_lobe_width"),
    (dict(specular_lobe_width=np.array([0.1, 0.2])), ValueError, "specular_lobe_width"),
    (dict(absorption=np.zeros((2, 2, 2))), ValueError, "absorption: expected an array of one value per lane"),
])
def test_bad_parameters_raise_the_hosts_errors(parameters, error, words):
    with pytest.raises(error, match=words.replace("(", r"\(").replace(")", r"\)")):
        acoustic_bsdf.AcousticBSDF("scalar_acoustic", **parameters)


def test_an_unknown_variant_names_the_known_ones():
    with pytest.raises(ValueError, match='unknown variant "llvm_rgb".*scalar_rgb.*llvm_ad_acoustic'):
        acoustic_bsdf.AcousticBSDF("llvm_rgb")
    with pytest.raises(ValueError, match="unknown variant"):
        acoustic_bsdf.AcousticBSDF("llvm_rgb", absorption=np.zeros(3))


BSDF = dict(variant="llvm_ad_acoustic", absorption=0.2)


@pytest.mark.parametrize("call, error, words", [
    (lambda b: b.eval(WI, WO[:1].repeat(3, 0)), ValueError, "wo: expected 2 rows, as wi has, got 3"),
    (lambda b: b.eval(WI[:, :2], WO), ValueError, r"wi: expected an array of shape \(N, 3\) or \(3,\), got shape \(2, 2\)"),
    (lambda b: b.eval("up", WO), TypeError, "wi: expected an array"),
    (lambda b: b.pdf(WI, None), TypeError, "wo: expected an array"),
    (lambda b: b.sample(WI, [0.1, 0.2], [0.1, 0.2, 0.3]), ValueError, "sample2"),
    (lambda b: b.sample(WI, [[0.1], [0.2]], [0.1, 0.2]), ValueError, "sample1"),
    (lambda b: b.eval(WI, WO, component=-2), ValueError, "component: expected -1"),
    (lambda b: b.eval(WI, WO, flags=-1), ValueError, "flags: expected a mask"),
    (lambda b: b.eval(WI, WO, flags="0x8"), TypeError, "flags: expected an integer"),
    (lambda b: b.eval(WI[:0], WO[:0]), ValueError, "at least one lane"),
    (lambda b: b.eval_and_grad(WI, WO, weights=np.ones((2, 3))), ValueError, "weights"),
    (lambda b: b.eval_and_grad(WI, WO, weights=np.ones(5)), ValueError, "weights: expected 2 rows"),
    (lambda b: acoustic_bsdf.AcousticBSDF("scalar_acoustic").eval_and_grad(WI, WO), ValueError,
     'gradients need a differentiable variant, not "scalar_acoustic"'),
    (lambda b: acoustic_bsdf.AcousticBSDF("llvm_ad_acoustic", absorption=np.zeros(5)).eval(WI, WO), ValueError,
     "absorption: has one value per lane for 5 lanes, but the call has 2"),
    (lambda b: acoustic_bsdf.AcousticBSDF("llvm_ad_acoustic", absorption=np.zeros(5), scattering=np.zeros(4)),
     ValueError, "scattering: expected one value per lane for 5 lanes"),
])
def test_bad_calls_raise_and_name_the_argument(call, error, words):
    bsdf = acoustic_bsdf.AcousticBSDF(BSDF["variant"], absorption=BSDF["absorption"])
    with pytest.raises(error, match=words):
        call(bsdf)


class Unchecked(acoustic_bsdf.AcousticBSDF):
    """The model as a host that checks nothing builds it: the plugin takes what it is given."""

    def __init__(self, variant, **parameters):
        _core._Model.__init__(self, variant, parameters, False)


@pytest.mark.parametrize("variant", ["scalar_acoustic", "llvm_ad_rgb"])
def test_numbers_outside_the_models_range_give_numbers_not_crashes(variant):
    bsdf = Unchecked(variant, absorption=2.0, scattering=-1.0, specular_lobe_width=0.0)
    wi = np.array([[np.nan, 0, 1], [0, 0, np.inf], [0, 0, -1], [0, 0, 1]], np.float32)
    value = bsdf.eval(wi, wi[::-1])
    assert value.shape[0] == 4
    s = bsdf.sample(wi, [np.nan, 2.0, -1.0, 0.5], [[np.nan, 0.5], [2, 2], [-1, 0], [0.5, 0.5]])
    assert s.wo.shape == (4, 3)


def test_nothing_is_left_alive_after_del():
    gc.collect()
    before = _core._counters()
    bsdf = acoustic_bsdf.AcousticBSDF("llvm_ad_rgb", absorption=np.linspace(0, 1, 2), scattering=(0.2, 0.3, 0.4))
    value, grads = bsdf.eval_and_grad(WI, WO, np.ones((2, 3)))
    record = bsdf.sample(WI, [0.1, 0.9], [[0.1, 0.2], [0.3, 0.4]])
    assert _core._counters()["objects"] > before["objects"]
    del bsdf, value, grads, record
    gc.collect()
    assert _core._counters() == before


def test_gradients_without_weights_are_of_the_plain_sum():
    bsdf = acoustic_bsdf.AcousticBSDF("llvm_ad_rgb", absorption=(0.1, 0.2, 0.3), specular_lobe_width=0.2)
    _, plain = bsdf.eval_and_grad(WI, WO)
    _, ones = bsdf.eval_and_grad(WI, WO, np.ones((2, 3)))
    assert plain.keys() == ones.keys() == {"absorption", "scattering", "specular_lobe_width", "wi", "wo"}
    for key in plain:
        np.testing.assert_array_equal(plain[key], ones[key])
    assert plain["absorption"].shape == (3,)
