"""A calibration against measurements and the sensitivities from Python are
the tool's for the same inputs and seed (`room fit --measured --json`,
`room --sensitivity --json`), the fitted materials write the tool's file
and read back as the room's, progress reports each step and can stop the
run, and bad inputs are refused with the tool's words under Python's
names."""

import json
import os

import numpy as np
import pytest

from acoustic_bsdf import room
from conftest import run_tool, tool_error

EXAMPLE = os.path.join(os.environ["ACOUSTIC_EXAMPLES"], "calibration")
MESH, START = os.path.join(EXAMPLE, "room.obj"), os.path.join(EXAMPLE, "start.json")
MEASURED = os.path.join(EXAMPLE, "measured.json")
# Few rays and steps: the comparison is of the same run, not of a good fit.
RUN = dict(band=1000, holdout=6, rays=1000, check_rays=2000, iterations=3, seed=4)
TOOL_RUN = ["--band", 1000, "--holdout", 6, "--rays", 1000, "--check-rays", 2000, "--iterations", 3, "--seed", 4]
TOOL_ROOM = ["--mesh", MESH, "--materials", START]


@pytest.fixture(scope="module")
def start():
    return room.Room.mesh(MESH, START)


def measured_in_place():
    """The example's measurements as a dict, its response's path made absolute (a dict's paths start in the
    working folder)."""
    with open(MEASURED, encoding="utf-8") as file:
        measured = json.load(file)
    for pair in measured["pairs"]:
        if "rir" in pair:
            pair["rir"] = os.path.join(EXAMPLE, pair["rir"])
    return measured


def test_a_calibration_is_the_tools_and_its_materials_round_trip(start, tmp_path):
    tool_file = tmp_path / "tool.json"
    tool = json.loads(run_tool("room", "fit", *TOOL_ROOM, "--measured", MEASURED, *TOOL_RUN, "--out", tool_file,
                               "--json"))
    ours = start.calibrate(measured_in_place(), **RUN)
    assert ours.report == tool
    assert ours.materials == json.loads(tool_file.read_text())
    path = tmp_path / "ours.json"
    ours.write_materials(path)
    assert path.read_bytes() == tool_file.read_bytes()
    assert room.Room.mesh(MESH, path).materials == ours.materials
    with pytest.raises(RuntimeError, match="cannot write"):
        ours.write_materials(tmp_path / "missing" / "fitted.json")

    # Only the fitted band moved; held-out pair 6 is reported apart.
    (band,) = ours.report["bands"]
    assert band["band_hz"] == 1000
    for name, material in ours.materials.items():
        unknown = next(u for u in band["unknowns"] if u["material"] == name)
        assert material["absorption"][3] == unknown["value"]
        assert material["absorption"][:3] == [0.3] * 3 and material["scattering"] == [0.5] * 6
    assert {row["pair"] for row in ours.report["comparisons"] if row["held_out"]} == {6}

    # The sensitivities are the report's rows, as arrays by band and material.
    s = ours.sensitivities
    np.testing.assert_array_equal(s.bands_hz, [1000])
    assert s.materials == start.material_names and set(s.parameters) <= {"EDT", "T20", "T30", "C80", "D50", "Ts"}
    for row in band["sensitivities"]:
        m = s.materials.index(row["material"])
        for parameter, value in row["derivatives"].items():
            assert getattr(s, row["quantity"])[parameter][0, m] == value
        assert s.jnd_per_unit[row["quantity"]][0, m] == row["jnd_per_unit"]
    # Absorbing more shortens the decay and raises the clarity.
    assert np.all(s.absorption["T20"] < 0) and np.all(s.absorption["C80"] > 0)


def test_progress_reports_each_step_and_can_stop_the_run(start):
    events = []
    room.calibrate(start, MEASURED, **(RUN | dict(iterations=2, check_rays=500)), progress=events.append)
    steps = [e for e in events if "step" in e]
    assert [e["step"] for e in steps] == [1, 2] and all(e["band_hz"] == 1000 for e in steps)
    assert steps[0]["message"].startswith("fitting 1 kHz: step 1, objective ")
    # The data leave values loose here, so the calibration also looks for the measurements that would fix them.
    assert [e["message"] for e in events if "step" not in e] == [
        "fitting 1 kHz", "simulating the start", "simulating the result",
        "looking for the measurements that would identify the values at 1 kHz"]

    def stop(event):
        if "step" in event:
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        start.calibrate(MEASURED, **RUN, progress=stop)
    with pytest.raises(TypeError, match="progress: expected None, True or a callable"):
        start.calibrate(MEASURED, progress="yes")


def test_sensitivities_are_the_tools(start):
    receivers = [(4, 2, 0.5), (2, 2.5, 2.5)]
    ours = start.sensitivity((1, 1, 1.5), receivers, rays=1500, seed=3, bands="octave:250-1000")
    tool = json.loads(run_tool("room", *TOOL_ROOM, "--source", "1,1,1.5", "--receiver", "4,2,0.5", "--receiver",
                               "2,2.5,2.5", "--bands", "octave:250-1000", "--rays", 1000, "--seed", 3,
                               "--sensitivity", "--sensitivity-rays", 1500, "--json"))
    assert ours.report == tool["sensitivities"]
    np.testing.assert_array_equal(ours.bands_hz, [250, 500, 1000])
    assert set(ours.parameters) == {"EDT", "T20", "C80", "D50"}
    for quantity in ("absorption", "scattering"):
        for parameter in ours.parameters:
            assert getattr(ours, quantity)[parameter].shape == (3, len(start.material_names))
            assert np.all(np.isfinite(getattr(ours, quantity)[parameter]))
    # Each band's rows come largest first, by the JND they move in all.
    for b, band in enumerate(tool["sensitivities"]):
        ranks = [row["jnd_per_unit"] for row in band["sensitivities"]]
        assert ranks == sorted(ranks, reverse=True)
        assert max(ours.jnd_per_unit["absorption"][b].max(), ours.jnd_per_unit["scattering"][b].max()) == ranks[0]


TOOL_CALIBRATION = ["room", "fit", *TOOL_ROOM, "--measured", MEASURED, "--out", "unused.json"]


@pytest.mark.parametrize("python, tool, message", [
    (dict(holdout=[7]), ["--holdout", 7], "expected pair numbers from 1 to 6, got 7"),
    (dict(holdout=[1, 2, 3, 4, 5, 6]), ["--holdout", "1,2,3,4,5,6"], "at least one pair must be left to fit"),
    (dict(prior_weight=-1), ["--prior-weight", -1], "expected a number of 0 or more, got -1"),
    (dict(band=630), ["--band", 630], 'expected "all" or octave bands among 125, 250, 500, 1000, 2000, 4000, got "630"'),
    (dict(fit="colour"), ["--fit", "colour"], 'expected absorption, scattering or both, got "colour"'),
    (dict(check_rays=0), ["--check-rays", 0], "expected a positive number, got 0"),
    (dict(max_time=-1), ["--max-time", -1], "expected a finite number of seconds, or 0 for the room's own length"),
])
def test_bad_calibrations_are_refused_as_the_tool_refuses_them(start, python, tool, message):
    (name,) = python
    option = "--" + name.replace("_", "-")
    assert tool_error(*TOOL_CALIBRATION, *tool).startswith(f"{option}: {message}")
    with pytest.raises(ValueError) as raised:
        start.calibrate(MEASURED, **python)
    assert str(raised.value).startswith(f"{name}: {message}")


def test_bad_measurements_and_sensitivities_name_pythons_arguments(start):
    outside = {"bands_hz": [500], "pairs": [{"source": [5, 4, 1.5], "receiver": [2, 2, 1], "T20": [0.5]}]}
    cases = [
        (lambda: start.calibrate(outside), ValueError, "measured: pairs[0].source: expected a point inside the mesh"),
        (lambda: start.calibrate({"bands_hz": [500], "pairs": [], "T60": 1}), ValueError,
         'measured: unknown key "T60"'),
        (lambda: start.calibrate("/nonexistent/m.json"), ValueError, "/nonexistent/m.json: cannot read"),
        (lambda: start.calibrate(MEASURED, holdout="6"), ValueError, "holdout: expected pair numbers from 1"),
        (lambda: start.calibrate(5), TypeError, "measured: expected a dict in the measurement file's format"),
        (lambda: start.sensitivity((1, 1, 1.5), (4, 2, 0.5), rays=0), ValueError,
         "rays: expected a positive number, got 0"),
        (lambda: start.sensitivity((1, 1, 1.5), (40, 2, 0.5)), ValueError,
         "receivers[0]: expected a point inside the room"),
    ]
    for call, error, words in cases:
        with pytest.raises(error) as raised:
            call()
        assert str(raised.value).startswith(words), raised.value
        assert "--" not in str(raised.value)
    assert tool_error("room", *TOOL_ROOM, "--source", "1,1,1.5", "--receiver", "4,2,0.5", "--sensitivity",
                      "--sensitivity-rays", 0) == "--sensitivity-rays: expected a positive number, got 0"
