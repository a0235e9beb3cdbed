"""Many rooms from Python run the tool's batch engine: the same outputs and
index for the same jobs, resumption, bad jobs reported, and the dataset read
back as arrays that agree with the index and the files."""

import json
import os
import subprocess

import numpy as np
import pytest

from acoustic_bsdf import room
from conftest import run_tool

JOBS = [
    {"id": "a", "shoebox": [6, 5, 3], "absorption": 0.2, "sources": [[1, 1, 1.5]],
     "receivers": [[4, 3, 1.2], [5, 2, 1.6]], "rays": 2000, "seed": 3, "wav": 16000, "curves": True},
    {"id": "b", "shoebox": [5, 4, 3], "absorption": [0.1, 0.15, 0.2, 0.25, 0.3, 0.35], "sources": [[1, 1, 1.5]],
     "receivers": [[3, 3, 1.2]], "rays": 2000},
    {"id": "bad", "shoebox": [6, 5, 3], "colour": "red"},
]


def index_without_times(folder):
    with open(os.path.join(folder, "index.jsonl"), encoding="utf-8") as lines:
        entries = [json.loads(line) for line in lines]
    for entry in entries:
        entry.pop("time_s")
    return entries


def test_the_engine_is_the_tools(tmp_path):
    result = room.batch(JOBS, tmp_path / "py", threads=2)
    assert (result.total, result.done, result.skipped, result.failed) == (3, 2, 0, 1)
    assert result.failures == ["bad: jobs:3: colour: unknown key; expected one of id, shoebox, mesh, weld, "
                               "repair, polygon, height, materials, absorption, scattering, lobe_width, sources, receivers, "
                               "positions, directivity, front, radius, bands, air, rays, seed, max_time, ism_order, "
                               "wav, wav_level, wav_bands, ambisonics, binaural, hrtf, listener_front, listener_up, "
                               "curves, plot, view"]
    jobs_file = tmp_path / "jobs.jsonl"
    jobs_file.write_text("".join(json.dumps(job) + "\n" for job in JOBS))
    tool = os.environ["ACOUSTIC_BSDF_TOOL"]
    done = subprocess.run([tool, "room", "batch", str(jobs_file), "--out", str(tmp_path / "tool")],
                          capture_output=True, text=True)
    assert done.returncode == 1, done.stderr  # the bad job fails the batch, the others are done
    for name in ("a/result.json", "a/ir-s1-r2.wav", "a/curves-s1-r1.csv", "b/result.json"):
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "tool" / name).read_bytes(), name
    python, tool_index = index_without_times(tmp_path / "py"), index_without_times(tmp_path / "tool")
    assert [e["input_hash"] for e in python] == [e["input_hash"] for e in tool_index]
    # Run again from the file: the done jobs are skipped.
    again = room.batch(jobs_file, tmp_path / "py")
    assert (again.done, again.skipped, again.failed) == (2, 2, 1)


def test_a_dataset_reads_back_as_arrays(tmp_path):
    room.batch(JOBS, tmp_path / "d", threads=2)
    data = room.load_dataset(tmp_path / "d")
    assert len(data) == 2 and data.ids == ["a", "b"]
    assert data.failures[0][0] == "bad" and "colour: unknown key" in data.failures[0][1]
    np.testing.assert_array_equal(data.bands_hz, [125, 250, 500, 1000, 2000, 4000])
    assert data.figures["t30"].shape == (2, 6)
    for name in ("t30", "edt", "c80_db"):
        from_results = [[np.nan if b[name]["value"] is None else b[name]["value"]
                         for b in data.result(job_id)["results"]["mean_over_pairs"]] for job_id in data.ids]
        np.testing.assert_array_equal(data.figures[name], np.array(from_results, dtype=float))
    # In the second room absorption rises with frequency, so T30 falls.
    assert np.all(np.diff(data.figures["t30"][1]) < 0)
    responses = data.impulse_responses("a")
    assert sorted(responses) == ["ir-s1-r1", "ir-s1-r2"]
    samples, rate = responses["ir-s1-r1"]
    assert rate == 16000 and samples.ndim == 1 and np.max(np.abs(samples)) == pytest.approx(0.9, abs=1e-6)
    curves = data.curves("a")["curves-s1-r1"]
    assert len(curves["time_s"]) == len(samples) // 16 and curves["time_s"][1] == pytest.approx(1e-3)
    assert data.job("b") == JOBS[1]


def test_a_line_cut_short_is_left_out_as_the_tool_leaves_it(tmp_path):
    room.batch(JOBS[:2], tmp_path / "d", threads=2)
    index = tmp_path / "d" / "index.jsonl"
    lines = index.read_text(encoding="utf-8").splitlines(keepends=True)
    index.write_text(lines[0] + "\n" + lines[1][: len(lines[1]) // 2], encoding="utf-8")
    data = room.load_dataset(tmp_path / "d")
    assert data.ids == ["a"] and data.failures == []
    # The engine reads past the cut line too: b's outputs are whole, so both jobs are done, and the index
    # it leaves is whole again.
    again = room.batch(JOBS[:2], tmp_path / "d")
    assert (again.done, again.skipped) == (2, 2)
    assert room.load_dataset(tmp_path / "d").ids == ["a", "b"]


def test_bad_arguments_raise():
    with pytest.raises(TypeError, match="jobs: expected a path or a list of dicts"):
        room.batch([1, 2], "out")
    with pytest.raises(ValueError, match="threads: expected a whole number"):
        room.batch([], "out", threads=-1)
    with pytest.raises(ValueError, match="cannot read the index of a batch"):
        room.load_dataset("no-such-folder")
