"""Spatial responses and auralisation from Python: arrays in and out, held
against NumPy's own convolution and the closed forms of the directions."""

import numpy as np
import pytest

import acoustic_bsdf


def test_auralize_equals_numpys_convolution_for_each_pairing_of_channels():
    rng = np.random.default_rng(1)
    dry, ir = rng.normal(size=5000), rng.normal(size=(3001, 2)) * np.exp(-np.arange(3001) / 500)[:, None]
    wet = acoustic_bsdf.auralize(dry, ir, 48000)
    assert wet.shape == (5000 + 3001 - 1, 2) and wet.dtype == np.float64
    for c in range(2):
        expected = np.convolve(dry, ir[:, c])
        assert np.max(np.abs(wet[:, c] - expected)) < 1e-13 * np.max(np.abs(expected))
    stereo = rng.normal(size=(700, 2))
    wet = acoustic_bsdf.auralize(stereo, ir, 48000)
    for c in range(2):
        np.testing.assert_allclose(wet[:, c], np.convolve(stereo[:, c], ir[:, c]), rtol=0, atol=1e-12)
    mono = acoustic_bsdf.auralize(dry, ir[:, 0], 48000)
    assert mono.shape == (5000 + 3001 - 1,)


@pytest.mark.parametrize(
    "dry, ir, fs, message",
    [
        (np.ones((10, 3)), np.ones((5, 2)), 48000, "dry has 3 channels and ir 2 channels"),
        (np.array([1.0, np.nan]), np.ones(4), 48000, "dry: expected finite samples, got nan at sample 1 (0.0000 s)"),
        (np.ones(4), np.ones(4), 0, "fs: expected a positive sample rate"),
        (np.ones((2, 2, 2)), np.ones(4), 48000, "dry: expected samples of shape (N,) or (N, channels)"),
        (np.ones(4), np.zeros(0), 48000, "ir: expected samples, got an empty array"),
    ],
)
def test_auralize_refuses_bad_arrays_naming_the_argument(dry, ir, fs, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        acoustic_bsdf.auralize(dry, ir, fs)


def _direct_only(front=(1, 0, 0)):
    """A room whose walls absorb everything: the direct sound alone, from (2, 1, 0.5) m away."""
    shoebox = acoustic_bsdf.room.Room.shoebox((10, 7, 4), absorption=1.0, scattering=0.0)
    return shoebox.simulate((7, 4.5, 2.5), (5, 3.5, 2), rays=2000, seed=3, max_time=0.05, spatial=True)


def test_the_pairs_spatial_responses_share_one_gain_so_their_levels_keep_the_inverse_square_law():
    shoebox = acoustic_bsdf.room.Room.shoebox((10, 7, 4), absorption=1.0, scattering=0.0)
    # The direct sound alone, from 1 m and 2 m away in one direction (so through one HRTF): energies 1/r² apart.
    simulation = shoebox.simulate((7, 4.5, 2.5), [(6, 4.5, 2.5), (5, 4.5, 2.5)], rays=2000, seed=3, max_time=0.05,
                                  spatial=True)
    for format in ("ambisonics:1", "binaural"):
        every = simulation.impulse_response(format=format).astype(float)
        w = every[:, :, 0] if format != "binaural" else every.sum(axis=2)
        energies = np.sum(w * w, axis=1)
        # float32 samples, and for binaural the HRTF's filters placed at two arrival times: within 1e-3.
        assert energies[0] / energies[1] == pytest.approx(4, rel=1e-3), format
        assert np.max(np.abs(every)) == pytest.approx(0.9, abs=1e-6)
        np.testing.assert_array_equal(simulation.impulse_response(format=format, pair=1), every[1])


def test_ambisonic_channels_are_the_real_spherical_harmonics_of_the_direction():
    simulation = _direct_only()
    d = np.array([2.0, 1.0, 0.5]) / np.linalg.norm([2.0, 1.0, 0.5])
    x, y, z = d
    # ACN order, SN3D: W, Y, Z, X, then degree 2 (written out here, not taken from the package).
    expected = [1, y, z, x, np.sqrt(3) * x * y, np.sqrt(3) * y * z, (3 * z * z - 1) / 2, np.sqrt(3) * x * z,
                np.sqrt(3) / 2 * (x * x - y * y)]
    ir = simulation.impulse_response(format="ambisonics:2", pair=0)
    assert ir.shape[1] == 9 and ir.dtype == np.float32
    w = ir[:, 0].astype(float)
    ratios = ir.astype(float).T @ w / (w @ w)
    np.testing.assert_allclose(ratios, expected, atol=2e-6)
    mono = simulation.impulse_response(pair=0)
    assert mono.shape == (ir.shape[0],)
    # Turned to face +y, the listener hears the source from its right front: x' = y, y' = −x.
    turned = simulation.impulse_response(format="ambisonics:1", pair=0, listener_front=(0, 1, 0))
    w = turned[:, 0].astype(float)
    np.testing.assert_allclose(turned.astype(float).T @ w / (w @ w), [1, -x, z, y], atol=2e-6)


def test_binaural_responses_hear_a_source_on_the_left_first_in_the_left_ear():
    shoebox = acoustic_bsdf.room.Room.shoebox((10, 7, 4), absorption=1.0, scattering=0.0)
    simulation = shoebox.simulate((5, 5.5, 1.7), (5, 3.5, 1.7), rays=2000, seed=3, max_time=0.05, spatial=True)
    ir = simulation.impulse_response(format="binaural", pair=0).astype(float)
    assert ir.shape[1] == 2
    left, right = ir[:, 0], ir[:, 1]
    lags = np.arange(-72, 73)
    correlation = [np.dot(left[max(0, -k):len(left) - max(0, k)], right[max(0, k):len(right) - max(0, -k)]) for k in lags]
    assert 0.5e-3 < lags[int(np.argmax(correlation))] / 48000 < 0.85e-3
    assert np.sum(left ** 2) > np.sum(right ** 2)


@pytest.mark.parametrize(
    "kwargs, message",
    [
        ({"format": "ambisonics:4"}, "format: expected an ambisonic order from 1 to 3, got 4"),
        ({"format": "quad"}, "format: expected \"mono\", \"ambisonics:N\""),
        ({"format": "mono", "hrtf": "kemar.sofa"}, "hrtf: expected with format=\"binaural\""),
        ({"format": "binaural", "hrtf": "/nonexistent.sofa"}, "hrtf: /nonexistent.sofa: expected a SOFA file"),
        ({"format": "ambisonics:1", "listener_up": (1, 0, 0)}, "listener_up: expected a direction across the front"),
    ],
)
def test_bad_formats_name_the_argument(kwargs, message):
    simulation = _direct_only()
    with pytest.raises(ValueError, match=message.replace("(", r"\(")):
        simulation.impulse_response(pair=0, **kwargs)


def test_spatial_formats_need_the_directions():
    shoebox = acoustic_bsdf.room.Room.shoebox((10, 7, 4), absorption=1.0, scattering=0.0)
    simulation = shoebox.simulate((7, 4.5, 2.5), (5, 3.5, 2), rays=500, max_time=0.05)
    with pytest.raises(ValueError, match="needs the directions of arrival: simulate with spatial=True"):
        simulation.impulse_response(pair=0, format="binaural")


def test_the_spatial_example_writes_its_auralisation(tmp_path):
    import os
    import subprocess
    import sys
    import wave
    script = os.path.join(os.environ["ACOUSTIC_EXAMPLES"], "spatial_response.py")
    done = subprocess.run([sys.executable, script, str(tmp_path / "wet.wav")], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    with wave.open(str(tmp_path / "wet.wav")) as wet:
        assert wet.getnchannels() == 2 and wet.getframerate() == 48000
