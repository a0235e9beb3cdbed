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
