"""The room simulator from Python gives the tool's results for the same seed
(reports, impulse responses, fits, response analyses), its arrays agree
with its reports and with closed forms (the direct sound's arrival and
energy, a mesh box's volume), and bad rooms and options raise."""

import io
import json
import os
import wave

import numpy as np
import pytest

from acoustic_bsdf import _core, rir, room
from conftest import run_tool

SIZE, SOURCE = (10, 7, 4), (2, 3, 1.5)
RECEIVERS = [(7, 4, 1.7), (5, 5.5, 1.2)]
ABSORPTION = [0.05, 0.08, 0.1, 0.15, 0.2, 0.3]


def comma(values):
    return ",".join(str(v) for v in values)


@pytest.fixture(scope="module")
def simulation():
    shoebox = room.Room.shoebox(SIZE, absorption=ABSORPTION, scattering=0.7)
    return shoebox.simulate(sources=[SOURCE], receivers=RECEIVERS, rays=20000, seed=5, air=(20, 50))


TOOL_ROOM = ["room", "--shoebox", comma(SIZE), "--source", comma(SOURCE), "--absorption", comma(ABSORPTION),
             "--scattering", 0.7, "--air", "20,50", "--rays", 20000, "--seed", 5]


def test_the_report_is_the_tools_for_the_same_seed(simulation):
    assert simulation.pairs == [(0, 0), (0, 1)]
    receivers = [word for r in RECEIVERS for word in ("--receiver", comma(r))]
    assert simulation.report() == json.loads(run_tool(*TOOL_ROOM, *receivers, "--json"))


def test_size_scattering_off_is_the_tools_and_lengthens_the_low_decay():
    shoebox = room.Room.shoebox(SIZE, absorption=ABSORPTION, scattering=0.1, size_scattering=False)
    off = shoebox.simulate(sources=[SOURCE], receivers=RECEIVERS[:1], rays=20000, seed=5, air=(20, 50))
    tool = [*TOOL_ROOM, "--receiver", comma(RECEIVERS[0]), "--json"]
    tool[tool.index("--scattering") + 1] = 0.1
    assert off.report() == json.loads(run_tool(*tool, "--size-scattering", "off"))
    on = room.Room.shoebox(SIZE, absorption=ABSORPTION, scattering=0.1).simulate(
        sources=[SOURCE], receivers=RECEIVERS[:1], rays=20000, seed=5, air=(20, 50))
    assert on.report() == json.loads(run_tool(*tool))
    # The walls' finite size scatters most at 125 Hz: the decay shortens there by more than 4 standard errors
    # of the difference (the root sum of the two's, which their shared rays only make larger than it is).
    error = np.hypot(on.standard_errors["t20"][0][0], off.standard_errors["t20"][0][0])
    assert on.parameters["t20"][0][0] + 4 * error < off.parameters["t20"][0][0]


def test_arrays_follow_the_report_and_the_direct_sound(simulation):
    pairs, bands, bins = simulation.echogram.shape
    assert (pairs, bands) == (2, 6) and simulation.times.shape == (bins,)
    np.testing.assert_array_equal(simulation.bands_hz, [125, 250, 500, 1000, 2000, 4000])
    dt = simulation.times[1] - simulation.times[0]
    report = simulation.report()
    for pair, receiver in enumerate(RECEIVERS):
        for band, entry in enumerate(report["pairs"][pair]["bands"]):
            assert simulation.parameters["t30"][pair, band] == entry["t30"]["value"]
            assert simulation.standard_errors["t30"][pair, band] == entry["t30"]["standard_error"]
            assert simulation.parameters["direct_energy"][pair, band] == entry["direct_energy"]
        # The first energy arrives in the bin of distance / c; the decay starts there at 0 dB.
        distance = np.linalg.norm(np.subtract(receiver, SOURCE))
        first = np.argmax(simulation.echogram[pair] > 0, axis=1)
        np.testing.assert_array_equal(first, int(distance / report["inputs"]["speed_of_sound"] / dt))
        assert np.all(np.isnan(simulation.decay_db[pair, :, : first[0]]))
        np.testing.assert_array_equal(simulation.decay_db[pair, :, first[0]], 0)
        assert np.all(np.diff(simulation.decay_db[pair, 0, first[0]:first[0] + 500]) <= 0)
    np.testing.assert_array_equal(simulation.predictions["sabine"], [b["sabine"]["value"] for b in report["bands"]])
    assert "2 pair(s)" in repr(simulation)


def test_third_octaves_and_a_directive_source_are_the_tools(tmp_path):
    pattern = {"angles_deg": [0, 90, 180], "gain_db": [0, -6, -20]}
    path = tmp_path / "front.json"
    path.write_text(json.dumps(pattern))
    options = dict(sources=SOURCE, receivers=RECEIVERS[0], rays=5000, seed=3, bands="third:250-1000",
                   front=(1, 0, 0))
    shoebox = room.Room.shoebox(SIZE, absorption=0.1)
    ours = shoebox.simulate(directivity=pattern, **options)
    assert ours.echogram.shape[1] == 7 and ours.bands_hz[0] == 250
    tool = run_tool("room", "--shoebox", comma(SIZE), "--source", comma(SOURCE), "--receiver", comma(RECEIVERS[0]),
                    "--rays", 5000, "--seed", 3, "--bands", "third:250-1000", "--directivity", path,
                    "--front", "1,0,0", "--json")
    expected = json.loads(tool)
    assert ours.report()["pairs"] == expected["pairs"]
    # Facing the receiver, the source is louder there than an omnidirectional one.
    omni = shoebox.simulate(**options)
    assert np.all(ours.parameters["direct_energy"] > omni.parameters["direct_energy"])
    np.testing.assert_array_equal(shoebox.simulate(directivity=path, **options).echogram, ours.echogram)


def read_wav(data):
    with wave.open(data) as w:
        assert (w.getnchannels(), w.getsampwidth(), w.getframerate()) == (1, 3, 48000)
        raw = np.frombuffer(w.readframes(w.getnframes()), np.uint8).reshape(-1, 3)
    # Little-endian 24-bit two's complement.
    value = raw[:, 0].astype(np.int32) | raw[:, 1].astype(np.int32) << 8 | raw[:, 2].astype(np.int32) << 16
    return np.where(value >= 1 << 23, value - (1 << 24), value) / float(1 << 23)


def test_impulse_responses_are_the_tools(simulation, tmp_path):
    receivers = [word for r in RECEIVERS for word in ("--receiver", comma(r))]
    run_tool(*TOOL_ROOM, *receivers, "--wav", tmp_path / "tool.wav")
    ours = simulation.impulse_response(pair=1)
    expected = read_wav(str(tmp_path / "tool-s1-r2.wav"))
    assert ours.dtype == np.float32 and ours.shape == expected.shape
    np.testing.assert_allclose(ours, expected, atol=1.5 / (1 << 23))
    both = simulation.impulse_response()
    assert both.shape == (2, len(ours))
    np.testing.assert_array_equal(both[1], ours)

    path = tmp_path / "ours.wav"
    simulation.write_wav(path, pair=1)
    np.testing.assert_array_equal(read_wav(str(path)), expected)
    with pytest.raises(RuntimeError, match="cannot write"):
        simulation.write_wav(tmp_path / "missing" / "x.wav")
    assert sorted(os.listdir(tmp_path)) == ["ours.wav", "tool-s1-r1.wav", "tool-s1-r2.wav"]
    assert simulation.impulse_response(fs=16000, pair=0).shape[0] < len(ours) / 2


def test_responses_share_one_gain_at_either_level(simulation):
    peak = simulation.impulse_responses(bands=True)
    absolute = simulation.impulse_responses(level="absolute", bands=True)
    pairs, bands, length = absolute.bands.shape
    assert (pairs, bands) == (2, 6) and absolute.samples.shape == (2, length) and absolute.samples.dtype == np.float32
    # Peak: the loudest sample of every response and band is the stated peak, 0.9 (to float32's rounding).
    loudest = max(np.abs(peak.samples).max(), np.abs(peak.bands).max())
    assert peak.peak == pytest.approx(0.9) and loudest == pytest.approx(0.9, rel=1e-6)
    assert absolute.peak == pytest.approx(max(np.abs(absolute.samples).max(), np.abs(absolute.bands).max()), rel=1e-6)
    # One gain for both pairs: their levels compare as at the absolute level.
    ratio = [np.abs(r.samples[0]).max() / np.abs(r.samples[1]).max() for r in (peak, absolute)]
    assert ratio[0] == pytest.approx(ratio[1], rel=1e-5)
    np.testing.assert_allclose(peak.samples / peak.gain, absolute.samples / absolute.gain, rtol=0, atol=1e-6)
    # Absolute: the squares sum to the energy relative to the direct sound of the source (1 per band) at 10 m
    # in free field, 1 / (4π 10²) per band: 10 log10 of it is the strength G. A band's file holds its share of
    # the reference (1 / bands of it), up to the one factor that the bands' not quite orthogonal noises need.
    energy = simulation.echogram.sum(axis=2)  # (pairs, bands), relative to the source's energy in the band
    g_band = 10 * np.log10(energy * 4 * np.pi * 10 ** 2)
    g_total = 10 * np.log10(np.mean(10 ** (g_band / 10), axis=1))
    squares = (absolute.samples.astype(float) ** 2).sum(axis=1)
    np.testing.assert_allclose(10 * np.log10(squares), g_total, atol=1e-4)
    band_squares = (absolute.bands.astype(float) ** 2).sum(axis=2)
    factor = band_squares / (10 ** (g_band / 10) / bands)
    np.testing.assert_allclose(factor / factor[:, :1], 1, rtol=1e-5)
    np.testing.assert_allclose(factor, 1, rtol=0.05)
    # The bands sum to the response from its first sound on (before it, their parts of the first pulse ring a
    # little, and the response is silent).
    for p in range(pairs):
        onset = np.flatnonzero(absolute.samples[p])[0]
        np.testing.assert_allclose(absolute.bands[p, :, onset:].sum(axis=0), absolute.samples[p, onset:], rtol=0,
                                   atol=1e-5)
    # Each array is the one asked for; the gain is the run's, whichever pair is asked for.
    np.testing.assert_array_equal(simulation.impulse_response(pair=1, level="absolute"), absolute.samples[1])
    np.testing.assert_array_equal(simulation.impulse_response(pair=0, bands=True, level="absolute"), absolute.bands[0])
    with pytest.raises(ValueError, match='level: expected "peak" or "absolute", got \'normalised\''):
        simulation.impulse_responses(level="normalised")
    with pytest.raises(IndexError, match="pair: expected an index below 2, got 2"):
        simulation.impulse_response(pair=2)


def test_the_sample_rate_sets_the_length_and_the_files_rate(simulation, tmp_path):
    duration = len(simulation.times) * (simulation.times[1] - simulation.times[0])
    for fs in (16000, 44100):
        responses = simulation.impulse_responses(fs)
        assert responses.fs == fs and abs(responses.samples.shape[1] - duration * fs) <= 1
        (path,) = simulation.write_wav(tmp_path / f"r{fs}.wav", pair=0, fs=fs)
        with wave.open(path) as w:
            assert (w.getframerate(), w.getnframes()) == (fs, responses.samples.shape[1])


def test_wav_files_at_a_level_and_per_band_are_the_tools(simulation, tmp_path):
    receivers = [word for r in RECEIVERS for word in ("--receiver", comma(r))]
    (tmp_path / "tool").mkdir()
    (tmp_path / "ours").mkdir()
    run_tool(*TOOL_ROOM, *receivers, "--wav", tmp_path / "tool" / "ir.wav", "--wav-level", "absolute", "--wav-bands")
    written = simulation.write_wav(tmp_path / "ours" / "ir.wav", pair=None, level="absolute", bands=True)
    names = [f"ir-s1-r{r}{band}.wav" for r in (1, 2) for band in ["", "-125", "-250", "-500", "-1000", "-2000", "-4000"]]
    assert [os.path.basename(p) for p in written] == names
    assert sorted(os.listdir(tmp_path / "tool")) == sorted(names)
    for name in names:  # the same samples at the same rate (a float file's PEAK chunk holds the time of writing)
        ours, tool = (_core._read_sound(str(tmp_path / folder / name)) for folder in ("ours", "tool"))
        np.testing.assert_array_equal(ours[0], tool[0])
        assert ours[1] == tool[1] == 48000
        assert os.path.getsize(tmp_path / "ours" / name) == os.path.getsize(tmp_path / "tool" / name)
    with pytest.raises(RuntimeError, match="cannot write"):
        simulation.write_wav(tmp_path / "missing" / "x.wav", bands=True)
    assert not os.path.exists(tmp_path / "missing")


def test_write_wav_follows_a_link_and_streams_into_a_device(simulation, tmp_path):
    (tmp_path / "elsewhere").mkdir()
    (tmp_path / "link.wav").symlink_to(tmp_path / "elsewhere" / "target.wav")
    simulation.write_wav(tmp_path / "link.wav")
    assert (tmp_path / "link.wav").is_symlink()
    assert read_wav(str(tmp_path / "elsewhere" / "target.wav")).shape == simulation.impulse_response(pair=0).shape
    assert os.listdir(tmp_path / "elsewhere") == ["target.wav"]
    # Through a link, so that a writer that replaced its output could not harm the device itself.
    (tmp_path / "full").symlink_to("/dev/full")
    with pytest.raises(RuntimeError, match="No space left on device"):
        simulation.write_wav(tmp_path / "full")
    assert (tmp_path / "full").is_symlink()


def box_obj(path, size):
    """A closed box mesh, faces wound outwards, in groups floor, ceiling and walls."""
    x, y, z = size
    corners = [(0, 0, 0), (x, 0, 0), (x, y, 0), (0, y, 0), (0, 0, z), (x, 0, z), (x, y, z), (0, y, z)]
    faces = {"floor": [(1, 3, 2), (1, 4, 3)], "ceiling": [(5, 6, 7), (5, 7, 8)],
             "walls": [(1, 2, 6), (1, 6, 5), (2, 3, 7), (2, 7, 6), (3, 4, 8), (3, 8, 7), (4, 1, 5), (4, 5, 8)]}
    lines = [f"v {a} {b} {c}" for a, b, c in corners]
    for group, triangles in faces.items():
        lines += [f"g {group}"] + [f"f {a} {b} {c}" for a, b, c in triangles]
    path.write_text("\n".join(lines) + "\n")
    return path


def test_a_mesh_box_decays_as_the_shoebox_does(tmp_path):
    materials = {"floor": {"absorption": 0.3}, "default": {"absorption": 0.1, "scattering": 1}}
    mesh = room.Room.mesh(box_obj(tmp_path / "box.obj", (6, 5, 3)), materials=materials)
    assert sorted(mesh.material_names) == ["ceiling", "floor", "walls"]
    assert mesh.volume == pytest.approx(90) and mesh.surface_area == pytest.approx(126)
    assert mesh.materials["floor"]["absorption"] == [0.3] * 6
    shoebox = room.Room.shoebox((6, 5, 3), {"floor": {"absorption": 0.3}, "default": materials["default"]})
    options = dict(sources=(1.5, 2, 1.4), receivers=(4.2, 3.1, 1.6), rays=20000, seed=2)
    t30_mesh = mesh.simulate(**options).parameters["t30"]
    t30_box = shoebox.simulate(**options).parameters["t30"]
    np.testing.assert_allclose(t30_mesh, t30_box, rtol=0.05)


def test_a_mesh_as_exported_is_repaired_and_says_so(tmp_path):
    # The floor drawn as two halves meeting at x = 3: their ends lie on the bottom edges of two walls.
    corners = [(0, 0, 0), (6, 0, 0), (6, 5, 0), (0, 5, 0), (0, 0, 3), (6, 0, 3), (6, 5, 3), (0, 5, 3),
               (3, 0, 0), (3, 5, 0)]
    faces = {"floor": [(1, 4, 10, 9), (9, 10, 3, 2)], "ceiling": [(5, 6, 7, 8)],
             "walls": [(1, 2, 6, 5), (2, 3, 7, 6), (3, 4, 8, 7), (4, 1, 5, 8)]}
    lines = [f"v {a} {b} {c}" for a, b, c in corners]
    for group, quads in faces.items():
        lines += [f"g {group}"] + ["f " + " ".join(map(str, q)) for q in quads]
    path = tmp_path / "halves.obj"
    path.write_text("\n".join(lines) + "\n")
    materials = {"default": {"absorption": 0.2}}
    with pytest.warns(UserWarning, match="repaired: split edges at 2 vertices on them"):
        mesh = room.Room.mesh(path, materials)
    assert mesh.volume == pytest.approx(90, abs=1e-9) and mesh.surface_area == pytest.approx(126, abs=1e-9)
    assert mesh.notes[0].startswith(str(path) + ": repaired: ")
    with pytest.raises(ValueError, match="halves.obj: expected a closed mesh, found an open border"):
        room.Room.mesh(path, materials, repair=False)
    with pytest.raises(ValueError, match="weld: expected a distance from 0 to 0.1 m, got -1"):
        room.Room.mesh(path, materials, weld=-1)


@pytest.mark.parametrize("make, error, words", [
    (lambda: room.Room.shoebox((10, -1, 4)), ValueError, "positive"),
    (lambda: room.Room.shoebox((10, 7)), ValueError, "size: expected three finite numbers"),
    (lambda: room.Room.shoebox(SIZE, {"stage": {}, "default": {}}), ValueError, '"stage" names no surface group'),
    (lambda: room.Room.shoebox(SIZE, absorption=1.5), ValueError, "expected a number in \\[0, 1\\]"),
    (lambda: room.Room.shoebox(SIZE, ["floor"]), TypeError, "materials: expected a dict"),
    (lambda: room.Room.shoebox(SIZE, "/nonexistent/m.json"), ValueError, "cannot read the materials file"),
    (lambda: room.Room.mesh("/nonexistent/hall.obj", {"default": {}}), ValueError, "hall.obj"),
])
def test_bad_rooms_raise(make, error, words):
    with pytest.raises(error, match=words):
        make()


@pytest.mark.parametrize("options, error, words", [
    (dict(sources=(20, 3, 1.5)), ValueError, r"sources\[0\]: expected a point inside the room, got \(20, 3, 1.5\)"),
    (dict(receivers=[(7, 4, 1.7), (7, 4, 9)]), ValueError, r"receivers\[1\]: expected a point inside"),
    (dict(receivers=[]), ValueError, "receivers: expected at least one receiver"),
    (dict(receivers=[(7, 4)]), ValueError, r"receivers\[0\]: expected three finite numbers"),
    (dict(rays=0), ValueError, "rays: expected a positive number"),
    (dict(max_time=-1), ValueError, "max_time: expected a finite number of seconds"),
    (dict(air=(20, 150)), ValueError, r"air: expected a temperature in \(-100, 100\) C and a humidity in \[0, 100\] %"),
    (dict(air="humid"), ValueError, "air: expected \\(temperature, humidity\\)"),
    (dict(bands="quarter"), ValueError, "bands"),
])
def test_bad_simulations_raise_before_tracing(options, error, words):
    arguments = dict(sources=SOURCE, receivers=RECEIVERS[0], rays=1000) | options
    with pytest.raises(error, match=words):
        room.Room.shoebox(SIZE).simulate(**arguments)


def test_a_fit_is_the_tools_and_its_materials_build_the_fitted_room():
    shoebox = room.Room.shoebox((6, 5, 3), absorption=0.3)
    options = dict(target_t30=0.5, walls=["floor", "ceiling"], rays=3000, check_rays=20000)
    result = room.fit(shoebox, (1.5, 2, 1.4), (4.2, 3.1, 1.6), **options)
    text = run_tool("room", "fit", "--shoebox", "6,5,3", "--source", "1.5,2,1.4", "--receiver", "4.2,3.1,1.6",
                    "--target-t30", 0.5, "--walls", "floor,ceiling", "--rays", 3000, "--check-rays", 20000,
                    "--absorption", 0.3, "--json")
    assert result.bands == json.loads(text)["bands"]
    band = result.bands[0]
    assert band["converged"] and band["simulated_t30"] == pytest.approx(0.5, rel=0.02)
    fitted = result.materials["floor"]["absorption"][2]
    assert fitted == band["walls"]["floor"]["absorption"] and result.materials["x_min"]["absorption"][2] == 0.3
    assert result.check["pairs"][0]["bands"][2]["t30"]["value"] == band["simulated_t30"]
    refit = room.Room.shoebox((6, 5, 3), result.materials)
    assert refit.materials == result.materials


def test_a_fit_in_air_is_the_tools():
    shoebox = room.Room.shoebox((6, 5, 3), absorption=0.3)
    options = dict(target_t30=0.5, band="4000", rays=2000, check_rays=5000)
    ours = room.fit(shoebox, (1.5, 2, 1.4), (4.2, 3.1, 1.6), air=(20, 30), **options)
    tool = run_tool("room", "fit", "--shoebox", "6,5,3", "--source", "1.5,2,1.4", "--receiver", "4.2,3.1,1.6",
                    "--target-t30", 0.5, "--band", 4000, "--rays", 2000, "--check-rays", 5000, "--absorption", 0.3,
                    "--air", "20,30", "--json")
    assert ours.bands == json.loads(tool)["bands"]
    assert ours.check["inputs"]["air"] is not None
    # At 4 kHz the air absorbs a share of the decay: the walls need less to reach the same T30.
    dry = room.fit(shoebox, (1.5, 2, 1.4), (4.2, 3.1, 1.6), **options)
    assert ours.materials["floor"]["absorption"][5] < dry.materials["floor"]["absorption"][5]


@pytest.mark.parametrize("options, words", [
    (dict(), "give either target_t30"),
    (dict(target_t30=0.5, band="450"), "band: expected \"all\" or octave bands"),
    (dict(target_t30=0.5, walls="roof"), "walls: expected \"all\" or walls among"),
    (dict(target_t30=0.5, fit="colour"), "fit: expected absorption, scattering or both"),
    (dict(target={"decay_db": "steep"}), "expected \"decay_db\" as an array of numbers"),
])
def test_bad_fits_raise(options, words):
    with pytest.raises(ValueError, match=words):
        room.fit(room.Room.shoebox((6, 5, 3)), (1.5, 2, 1.4), (4.2, 3.1, 1.6), rays=100, **options)


def test_a_response_analysis_is_the_tools():
    path = os.path.join(os.environ["ACOUSTIC_EXAMPLES"], "shoebox-rir.wav")
    with open(path, "rb") as f:
        signal = read_wav(io.BytesIO(f.read()))
    ours = rir.analyze(signal, 48000)
    tool = json.loads(run_tool("rir", "analyze", path, "--json"))
    assert ours["bands"] == tool["bands"]
    assert rir.analyze(signal, 48000, bands="third")["band_set"] == "third"
    with pytest.raises(ValueError, match='bands: expected "octave" or "third"'):
        rir.analyze(signal, 48000, bands="quarter")
    with pytest.raises(ValueError, match="signal: expected one channel"):
        rir.analyze(np.zeros((10, 2)), 48000)


def test_image_sources_give_the_direct_sound_exactly_and_order_0_the_tracer_alone(simulation):
    for pair in simulation.report()["pairs"]:
        for band in pair["bands"]:
            assert band["direct_energy"] == pytest.approx(band["expected_direct_energy"], rel=1e-12)
    shoebox = room.Room.shoebox(SIZE, absorption=ABSORPTION, scattering=0.7)
    alone = shoebox.simulate(sources=[SOURCE], receivers=RECEIVERS[:1], rays=20000, seed=5, air=(20, 50), ism_order=0)
    tool = run_tool(*TOOL_ROOM, "--receiver", comma(RECEIVERS[0]), "--ism-order", 0, "--json")
    assert alone.report() == json.loads(tool)
    hall = room.Room.mesh(os.path.join(os.environ["ACOUSTIC_EXAMPLES"], "hall.obj"),
                          os.path.join(os.environ["ACOUSTIC_EXAMPLES"], "hall.json"))
    with pytest.raises(ValueError, match="ism_order: order 40 in a room of .* planar faces takes more than"):
        hall.simulate(sources=[(2, 7, 1.5)], receivers=[(14, 5, 1.2)], rays=1000, ism_order=40)
