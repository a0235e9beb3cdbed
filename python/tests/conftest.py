"""What every test of the package shares: the leak check, and the tool."""

import gc
import os
import subprocess

import pytest

from acoustic_bsdf import _core

VARIANTS = ["scalar_rgb", "scalar_acoustic", "cuda_ad_rgb", "cuda_ad_acoustic", "llvm_ad_rgb", "llvm_ad_acoustic"]
ARRAY_VARIANTS = [v for v in VARIANTS if not v.startswith("scalar")]


@pytest.fixture(autouse=True)
def no_leaks():
    """Fails a test that leaves an object, an array variable or a gradient node alive."""
    _core.variants()  # the plugin is loaded before counting
    gc.collect()
    before = _core._counters()
    yield
    gc.collect()
    after = _core._counters()
    # A failed test before this one may hold arrays that are freed during it: only growth is a leak.
    assert all(after[k] <= before[k] for k in before), f"left alive: {before} before, {after} after"


def run_tool(*arguments, stdin=None):
    """The tool's standard output; a failure fails the test with its message."""
    tool = os.environ["ACOUSTIC_BSDF_TOOL"]
    done = subprocess.run([tool, *map(str, arguments)], input=stdin, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


def tool_error(*arguments):
    """The tool's one-line refusal, without its "acoustic-bsdf: "; a run that does not refuse fails the test."""
    tool = os.environ["ACOUSTIC_BSDF_TOOL"]
    done = subprocess.run([tool, *map(str, arguments)], capture_output=True, text=True)
    assert done.returncode == 1, (done.returncode, done.stderr)
    lines = done.stderr.splitlines()
    assert lines[-1].startswith("acoustic-bsdf: "), done.stderr
    return lines[-1][len("acoustic-bsdf: "):]


def tool_words(parameters):
    """Keyword parameters as the tool's KEY=VALUE words."""
    words = []
    for key, value in parameters.items():
        text = ",".join(map(repr, value)) if isinstance(value, (tuple, list)) else repr(value)
        words.append(f"{key}={text}")
    return words
