"""The two ways to install: `make install` (cmake --install into a prefix) puts a tool that runs from
anywhere, finding its libraries, plugin and materials library where it was installed, and the package
for Debian's interpreter; `pip install .` into a virtual environment gives the same package. Both report the
tool's version."""

import os
import pathlib
import subprocess
import sys

BUILD = pathlib.Path(os.environ["ACOUSTIC_BUILD_DIR"])
SOURCE = pathlib.Path(os.environ["ACOUSTIC_EXAMPLES"]).parent
TOOL = os.environ["ACOUSTIC_BSDF_TOOL"]
# Nothing from the build tree or the caller may point the installed copies back at it.
CLEAN = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "ACOUSTIC_BSDF_PLUGIN")}
# Builds and installs run without the sanitizer runtime that a sanitized build preloads into Python: make
# under the thread sanitizer's signal interception waits forever for children that have exited.
BUILDING = {k: v for k, v in CLEAN.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "TSAN_OPTIONS", "UBSAN_OPTIONS")}
VERSION_SCRIPT = ("import acoustic_bsdf; print(acoustic_bsdf.__version__); print(acoustic_bsdf.__file__); "
                  "print(acoustic_bsdf._core._material_library_path())")


def tool_version():
    return subprocess.run([TOOL, "--version"], capture_output=True, text=True, check=True).stdout.split()[-1]


def loaded_files(command, cwd):
    """The run's output and the shared objects it opened (glibc's loader says so under LD_DEBUG=files)."""
    done = subprocess.run(command, cwd=cwd, capture_output=True, text=True, env=dict(CLEAN, LD_DEBUG="files"))
    assert done.returncode == 0, done.stderr[-2000:]
    opened = {line.split("file=")[1].split()[0] for line in done.stderr.splitlines() if "opening file=" in line}
    return done.stdout, opened


def test_make_install_gives_a_tool_that_runs_from_anywhere_and_the_package(tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)], check=True, capture_output=True,
                   env=BUILDING)
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    tool = prefix / "bin" / "acoustic-bsdf"
    out, opened = loaded_files([str(tool), "variants"], elsewhere)
    assert out.split()[:2] == ["scalar_rgb", "scalar_acoustic"]
    assert str(prefix / "lib" / "acoustic-bsdf" / "AcousticBSDF.so") in opened
    assert not any(str(BUILD) in path for path in opened), opened
    assert subprocess.run([str(tool), "--version"], capture_output=True, text=True,
                          env=CLEAN).stdout.split()[-1] == tool_version()
    listed = subprocess.run([str(tool), "materials"], cwd=elsewhere, capture_output=True, text=True, env=CLEAN)
    assert listed.returncode == 0, listed.stderr
    assert f"materials from {prefix / 'share' / 'acoustic-bsdf' / 'materials.json'};" in listed.stderr

    packages = list(prefix.rglob("acoustic_bsdf/__init__.py"))
    assert len(packages) == 1
    site = packages[0].parent.parent
    done = subprocess.run(["/usr/bin/python3", "-c", VERSION_SCRIPT], cwd=elsewhere, capture_output=True,
                          text=True, env=dict(CLEAN, PYTHONPATH=str(site)))
    assert done.returncode == 0, done.stderr
    assert done.stdout.split("\n")[:3] == [tool_version(), str(packages[0]), str(packages[0].parent / "materials.json")]


def test_pip_install_from_the_clone_into_a_virtual_environment(tmp_path):
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True, env=BUILDING)
    python = venv / "bin" / "python3"
    pip = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", str(SOURCE)],
                         capture_output=True, text=True,
                         env=dict(BUILDING, ACOUSTIC_BUILD_DIR=str(BUILD), CMAKE_BUILD_PARALLEL_LEVEL="2"))
    assert pip.returncode == 0, pip.stdout[-3000:] + pip.stderr[-3000:]
    done = subprocess.run([str(python), "-c", VERSION_SCRIPT + "; print(acoustic_bsdf._core._plugin_path())"],
                          cwd=tmp_path, capture_output=True, text=True, env=CLEAN)
    assert done.returncode == 0, done.stderr
    version, module, library, plugin = done.stdout.split("\n")[:4]
    assert version == tool_version()
    assert all(path.startswith(str(venv)) for path in (module, library, plugin))
