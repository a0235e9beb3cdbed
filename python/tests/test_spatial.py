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
        (np.array([1.0, np.nan]), np.ones(4), 48000, "dry: expected finite samples, got NaN at frame 1"),
        (np.ones(4), np.ones(4), 0, "fs: expected a positive sample rate"),
        (np.ones((2, 2, 2)), np.ones(4), 48000, "dry: expected samples of shape (N,) or (N, channels)"),
        (np.ones(4), np.zeros(0), 48000, "ir: expected samples, got an empty array"),
    ],
)
def test_auralize_refuses_bad_arrays_naming_the_argument(dry, ir, fs, message):
    with pytest.raises(ValueError, match=message.replace("(", r"\(").replace(")", r"\)")):
        acoustic_bsdf.auralize(dry, ir, fs)
