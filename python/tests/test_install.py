"""make install-python's layout works on its own: the package installed
(here under a staging folder) loads the plugin and the host's libraries
from its own folder, not from the build tree."""

import os
import subprocess
import sys

SCRIPT = """
import acoustic_bsdf, numpy as np
from acoustic_bsdf import _core
bsdf = acoustic_bsdf.AcousticBSDF("llvm_ad_acoustic", absorption=0.2)
print(_core._plugin_path())
print(float(bsdf.eval([0, 0, 1], [0, 0, 1])))
print("".join(line for line in open("/proc/self/maps") if "libkelvane" in line))
"""


def test_the_installed_package_finds_everything_beside_itself(tmp_path):
    build = os.environ["ACOUSTIC_BUILD_DIR"]
    env = dict(os.environ, DESTDIR=str(tmp_path))
    subprocess.run(["cmake", "--install", build, "--component", "python"], env=env, check=True,
                   capture_output=True)
    packages = [os.path.join(root, name) for root, dirs, _ in os.walk(tmp_path) for name in dirs
                if name == "acoustic_bsdf"]
    assert len(packages) == 1
    site = os.path.dirname(packages[0])
    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "ACOUSTIC_BSDF_PLUGIN")}
    done = subprocess.run([sys.executable, "-c", SCRIPT], cwd=tmp_path, env=dict(env, PYTHONPATH=site),
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    plugin, value, maps = done.stdout.split("\n", 2)
    assert plugin == os.path.join(packages[0], "AcousticBSDF.so")
    assert float(value) > 0
    assert packages[0] in maps and build not in maps
