"""The README's Python examples run as written and draw their pictures."""

import os
import subprocess
import sys

import pytest

EXAMPLES = os.environ["ACOUSTIC_EXAMPLES"]


@pytest.mark.parametrize("script", ["lobe.py", "room_echogram.py"])
def test_an_example_draws_its_picture(script, tmp_path):
    picture = tmp_path / "picture.png"
    done = subprocess.run([sys.executable, os.path.join(EXAMPLES, script), str(picture)], capture_output=True,
                          text=True, env=dict(os.environ, MPLBACKEND="Agg"))
    assert done.returncode == 0, done.stderr
    assert picture.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_the_quick_start_runs_as_written(tmp_path):
    # The README's first Python block, from a folder laid out as the clone's root after `mkdir -p out`.
    readme = open(os.path.join(EXAMPLES, os.pardir, "README.md"), encoding="utf-8").read()
    code = readme.split("```python\n", 1)[1].split("```", 1)[0]
    os.symlink(EXAMPLES, tmp_path / "examples")
    (tmp_path / "out").mkdir()
    done = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert "[ 125.  250.  500. 1000. 2000. 4000.]" in done.stdout
    assert (tmp_path / "out" / "room.wav").read_bytes()[:4] == b"RIFF"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["examples", "out"]
