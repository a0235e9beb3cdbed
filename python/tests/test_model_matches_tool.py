"""The package gives the tool's numbers, bit for bit, in every variant: text
form, values and densities for many direction pairs, and samples for the
same seed, with both lobes and with each alone. Both run the same C++, so
the numbers are also held against the model written again in float64
NumPy (reference64)."""

import io

import numpy as np
import pytest

import acoustic_bsdf
from conftest import VARIANTS, run_tool, tool_words
from reference64 import eval64, pdf64, sample64

PARAMETERS = {
    "acoustic": dict(absorption=0.2, scattering=0.3, specular_lobe_width=0.05),
    "rgb": dict(absorption=(0.1, 0.2, 0.3), scattering=(0.25, 0.5, 0.75), specular_lobe_width=0.2),
}
CONTEXTS = [dict(component=-1), dict(component=0), dict(component=1), dict(flags=0x8), dict(flags=0x2)]


def parameters_of(variant):
    return PARAMETERS["rgb" if variant.endswith("rgb") else "acoustic"]


def context_words(context):
    words = []
    if "component" in context:
        words += ["--component", context["component"]]
    if "flags" in context:
        words += ["--flags", hex(context["flags"])]
    return words


def unit_rows(rng, count, spread=1.0):
    """Directions as the tool reads them: float32, divided by their length in float64."""
    z = rng.uniform(1.0 - spread, 1.0, count)
    phi = rng.uniform(0.0, 2.0 * np.pi, count)
    r = np.sqrt(1.0 - z * z)
    d = np.stack([r * np.cos(phi), r * np.sin(phi), z], axis=1).astype(np.float32).astype(np.float64)
    length = np.sqrt(d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1] + d[:, 2] * d[:, 2])
    return (d / length[:, None]).astype(np.float32)


def csv_text(*columns):
    out = io.StringIO()
    np.savetxt(out, np.hstack(columns), delimiter=",", fmt="%.9g")
    return out.getvalue()


@pytest.mark.parametrize("variant", VARIANTS)
def test_text_form_is_the_tools(variant):
    parameters = parameters_of(variant)
    bsdf = acoustic_bsdf.AcousticBSDF(variant, **parameters)
    assert str(bsdf) == run_tool("show", "--variant", variant, *tool_words(parameters)).rstrip("\n")


def assert_near_float64(actual, expected):
    """float32 results against float64 ones: single rounding, grown through exp(-tan² / α²) of narrow lobes."""
    expected = np.asarray(expected, np.float64)
    np.testing.assert_allclose(actual, expected, rtol=1e-4, atol=1e-9 * np.max(np.abs(expected)))


@pytest.mark.parametrize("context", CONTEXTS, ids=lambda c: ",".join(f"{k}={v}" for k, v in c.items()))
@pytest.mark.parametrize("variant", VARIANTS)
def test_values_and_densities_are_the_tools_and_the_formulas(variant, context):
    rng = np.random.default_rng(11)
    wi, wo = unit_rows(rng, 200), unit_rows(rng, 200)
    # Some pairs near the mirror direction, where the specular lobe is large.
    wo[:50] = wi[:50] * np.array([-1, -1, 1], np.float32)
    wo[10:20, 2] = -wo[10:20, 2]  # and some below the surface
    parameters = parameters_of(variant)
    rows = run_tool("eval", "--input", "-", "--variant", variant, *context_words(context),
                    *tool_words(parameters), stdin=csv_text(wi, wo))
    expected = np.loadtxt(io.StringIO(rows), delimiter=",", dtype=np.float32, ndmin=2)

    bsdf = acoustic_bsdf.AcousticBSDF(variant, **parameters)
    value, density = bsdf.eval(wi, wo, **context), bsdf.pdf(wi, wo, **context)
    np.testing.assert_array_equal(value.reshape(len(wi), -1), expected[:, :-1])
    np.testing.assert_array_equal(density, expected[:, -1])

    wi64, wo64 = wi.astype(np.float64), wo.astype(np.float64)
    a, s, width = (parameters[k] for k in ("absorption", "scattering", "specular_lobe_width"))
    assert_near_float64(value.reshape(len(wi), -1), eval64(wi64, wo64, a, s, width, **context))
    assert_near_float64(density, pdf64(wi64, wo64, s, width, **context))


@pytest.mark.parametrize("context", CONTEXTS[:3], ids=lambda c: ",".join(f"{k}={v}" for k, v in c.items()))
@pytest.mark.parametrize("variant", VARIANTS)
def test_samples_are_the_tools_for_the_same_seed_and_the_formulas(variant, context):
    count, seed = 300, 7
    incident = unit_rows(np.random.default_rng(5), 1, spread=0.5)[0]
    wi = ",".join(f"{x:.9g}" for x in incident)
    parameters = parameters_of(variant)
    text = run_tool("sample", "--wi", wi, "--count", count, "--seed", seed, "--csv", "--variant", variant,
                    *context_words(context), *tool_words(parameters))
    expected = np.loadtxt(io.StringIO(text), delimiter=",", skiprows=1, dtype=np.float64, ndmin=2)

    bsdf = acoustic_bsdf.AcousticBSDF(variant, **parameters)
    sample1, sample2 = acoustic_bsdf.sample_numbers(count, seed)
    s = bsdf.sample(incident, sample1, sample2, **context)
    np.testing.assert_array_equal(s.wo, expected[:, 0:3].astype(np.float32))
    np.testing.assert_array_equal(s.pdf, expected[:, 3].astype(np.float32))
    np.testing.assert_array_equal(s.sampled_lobe, expected[:, 4])
    np.testing.assert_array_equal(s.sampled_flags, expected[:, 5])
    np.testing.assert_array_equal(s.weight.reshape(count, -1), expected[:, 6:].astype(np.float32))
    assert s.eta.shape == (count,) and s.sampled_lobe.dtype == np.uint32

    # Drawn directions within float rounding (up to 2e-6 here; a slope one Newton step short misses by more),
    # and the record's density and weight those of the direction drawn.
    a, sc, width = (parameters[k] for k in ("absorption", "scattering", "specular_lobe_width"))
    wi64 = np.broadcast_to(incident.astype(np.float64), (count, 3))
    wo64, lobe = sample64(incident.astype(np.float64), sample1.astype(np.float64), sample2.astype(np.float64), sc,
                          width, **context)
    np.testing.assert_array_equal(s.sampled_lobe, lobe)
    np.testing.assert_allclose(s.wo, wo64, rtol=0, atol=5e-6)
    drawn = s.wo.astype(np.float64)
    density = pdf64(wi64, drawn, sc, width, **context)
    assert_near_float64(s.pdf, density)
    with np.errstate(divide="ignore", invalid="ignore"):
        weight = np.where(density[:, None] > 0, eval64(wi64, drawn, a, sc, width, **context) / density[:, None], 0)
    assert_near_float64(s.weight.reshape(count, -1), weight)


def test_sample_numbers_are_uniform_and_reproducible():
    a1, a2 = acoustic_bsdf.sample_numbers(10000, seed=3)
    b1, b2 = acoustic_bsdf.sample_numbers(10000, seed=3)
    c1, _ = acoustic_bsdf.sample_numbers(10000, seed=4)
    assert a1.shape == (10000,) and a2.shape == (10000, 2) and a1.dtype == np.float32
    np.testing.assert_array_equal(a1, b1)
    np.testing.assert_array_equal(a2, b2)
    assert not np.array_equal(a1, c1)
    numbers = np.concatenate([a1, a2.ravel()])
    assert numbers.min() >= 0 and numbers.max() < 1
    # The mean of 30000 uniform numbers: 0.5 within five standard errors.
    assert abs(numbers.mean() - 0.5) < 5 * np.sqrt(1 / 12 / numbers.size)


def test_a_long_scalar_call_reads_each_lanes_own_parameter_in_every_step():
    # Past 2^20 lanes a scalar eval runs in steps: every step's lanes must read their own absorption.
    lanes = (1 << 20) + 7
    absorption = np.linspace(0, 0.9, lanes, dtype=np.float32)
    bsdf = acoustic_bsdf.AcousticBSDF("scalar_acoustic", absorption=absorption, scattering=0.3,
                                      specular_lobe_width=0.3)
    wi = np.broadcast_to(np.array([0.3, 0.2, 0.93], np.float32), (lanes, 3))
    wo = np.broadcast_to(np.array([-0.3, -0.2, 0.93], np.float32), (lanes, 3))
    value = bsdf.eval(wi, wo)
    expected = eval64(wi.astype(float), wo.astype(float), absorption[:, None].astype(float), 0.3, 0.3)
    assert_near_float64(value.reshape(lanes, -1), expected)
