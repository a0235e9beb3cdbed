"""The Python package through CMake: the project's build (the folder of `make`, build/, or
$ACOUSTIC_BUILD_DIR) makes the module, and its install of the `python` component lays out the
package, module, plugin and host libraries side by side, which the wheel takes as it is."""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import sysconfig
import tempfile

from setuptools import Distribution, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
BUILD = pathlib.Path(os.environ.get("ACOUSTIC_BUILD_DIR", ROOT / "build")).resolve()


def project_version():
    """The version's one home: project(... VERSION x.y.z) in CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", text).group(1)


def run(*command):
    print("+", " ".join(map(str, command)), flush=True)
    subprocess.run([str(part) for part in command], check=True)


class BuildThroughCMake(build_ext):
    def run(self):
        if not (BUILD / "CMakeCache.txt").exists():
            run("cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                f"-DACOUSTIC_PYTHON={sys.executable}")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 1))
        run("cmake", "--build", BUILD, "--target", "acoustic_bsdf_core", "-j", jobs)
        with tempfile.TemporaryDirectory() as staging:
            run("cmake", "--install", BUILD, "--component", "python", "--prefix", staging)
            package = next(pathlib.Path(staging).rglob("acoustic_bsdf"))
            suffix = sysconfig.get_config_var("EXT_SUFFIX")
            if not (package / f"_core{suffix}").exists():
                sys.exit(f"setup.py: {BUILD} builds the module for another Python than {sys.executable} "
                         f"(no _core{suffix}); build it for this one with ACOUSTIC_BUILD_DIR=another folder")
            target = pathlib.Path(self.build_lib) / "acoustic_bsdf"
            shutil.rmtree(target, ignore_errors=True)
            shutil.copytree(package, target, symlinks=True)


class BinaryDistribution(Distribution):
    """The wheel holds compiled libraries: it is for this platform and interpreter."""

    def has_ext_modules(self):
        return True


# setuptools' own files go into the build folder too, not into the clone.
(BUILD / "wheel").mkdir(parents=True, exist_ok=True)
setup(version=project_version(), packages=[], distclass=BinaryDistribution,
      cmdclass={"build_ext": BuildThroughCMake},
      options={"build": {"build_base": str(BUILD / "wheel")}, "egg_info": {"egg_base": str(BUILD / "wheel")}})
