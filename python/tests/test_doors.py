"""Every door refuses a bad input with the same words: the tool, a batch's
job and the Python package check each rule in one place and differ only in
how they name the input (`--max-time`, `jobs:1: max_time`, `max_time`).
From Python no message names a tool option."""

import numpy as np
import pytest

import acoustic_bsdf
from acoustic_bsdf import rir, room
from conftest import tool_error

SIZE = (6, 5, 3)
SOURCE, RECEIVER = (1, 1, 1.5), (4, 3, 1.2)
ROOM = ["room", "--shoebox", "6,5,3", "--source", "1,1,1.5", "--receiver", "4,3,1.2", "--rays", 500]
FIT = ["room", "fit", "--shoebox", "6,5,3", "--source", "1,1,1.5", "--receiver", "4,3,1.2", "--rays", 100]
JOB = {"shoebox": list(SIZE), "sources": [list(SOURCE)], "receivers": [list(RECEIVER)], "rays": 500}


def python_error(call):
    with pytest.raises(ValueError) as raised:
        call()
    return str(raised.value)


def batch_error(tmp_path, **keys):
    result = room.batch([{"id": "j", **JOB, **keys}], tmp_path / "out")
    assert result.failed == 1, result
    (failure,) = result.failures
    assert failure.startswith("j: ")
    return failure[len("j: "):]


def simulate(**options):
    return room.Room.shoebox(SIZE).simulate(**({"sources": SOURCE, "receivers": RECEIVER, "rays": 500} | options))


def fit(**options):
    defaults = {"source": SOURCE, "receiver": RECEIVER, "target_t30": 0.5, "rays": 100}
    return room.fit(room.Room.shoebox(SIZE), **(defaults | options))


MAX_TIME = "expected a finite number of seconds, or 0 for the room's own length, got -1"
BAND_COUNTS = ("six numbers (octaves 125 Hz to 4 kHz), eight (octaves 63 Hz to 8 kHz) or eighteen (third octaves "
               "100 Hz to 5 kHz)")
RANGE = "expected a number in [0, 1], got 1.5"
AIR = "expected a temperature in (-100, 100) C and a humidity in [0, 100] %, got 20 C and 150 %"
COMPONENT = "expected -1 (both lobes), 0 (specular) or 1 (diffuse), got 5"


def test_the_length_of_a_trace(tmp_path):
    assert tool_error(*ROOM, "--max-time", -1) == "--max-time: " + MAX_TIME
    assert batch_error(tmp_path, max_time=-1) == "jobs:1: max_time: " + MAX_TIME
    assert python_error(lambda: simulate(max_time=-1)) == "max_time: " + MAX_TIME
    assert tool_error(*FIT, "--target-t30", 0.5, "--max-time", -1) == "--max-time: " + MAX_TIME
    assert python_error(lambda: fit(max_time=-1)) == "max_time: " + MAX_TIME


def test_values_for_every_band(tmp_path):
    assert tool_error(*ROOM, "--absorption", "0.1,0.2").startswith("--absorption: expected one number or " +
                                                                   BAND_COUNTS + ", got")
    assert batch_error(tmp_path, absorption=[0.1, 0.2]) == \
        "jobs:1: absorption: expected a number or a list of " + BAND_COUNTS + ", got [0.1,0.2]"
    assert python_error(lambda: room.Room.shoebox(SIZE, absorption=[0.1, 0.2])).startswith(
        "absorption: expected one number or " + BAND_COUNTS + ", got")


def test_the_models_ranges(tmp_path):
    assert tool_error(*ROOM, "--absorption", 1.5) == "--absorption: " + RANGE
    assert batch_error(tmp_path, absorption=1.5) == "jobs:1: absorption: " + RANGE
    assert python_error(lambda: room.Room.shoebox(SIZE, absorption=1.5)) == "absorption: " + RANGE
    assert tool_error("eval", "--wi", "0,0,1", "--wo", "0,0,1", "absorption=1.5") == "absorption: " + RANGE
    assert python_error(lambda: acoustic_bsdf.AcousticBSDF(absorption=1.5)) == "absorption: " + RANGE


def test_the_lobes_of_a_call():
    assert tool_error("eval", "--wi", "0,0,1", "--wo", "0,0,1", "--component", 5) == "--component: " + COMPONENT
    bsdf = acoustic_bsdf.AcousticBSDF()
    assert python_error(lambda: bsdf.eval([0, 0, 1], [0, 0, 1], component=5)) == "component: " + COMPONENT


def test_the_air(tmp_path):
    assert tool_error(*ROOM, "--air", "20,150") == "--air: " + AIR
    assert batch_error(tmp_path, air=[20, 150]) == "jobs:1: air: " + AIR
    assert python_error(lambda: simulate(air=(20, 150))) == "air: " + AIR


def test_the_sample_rate(tmp_path):
    words = "expected a sample rate in Hz from 8000 to 192000, got 400000"
    assert batch_error(tmp_path, wav=400000) == "jobs:1: wav: " + words
    assert python_error(lambda: simulate().impulse_response(fs=400000)) == "fs: " + words


def test_a_point_outside_the_room(tmp_path):
    outside = "expected a point inside the room, got "
    assert tool_error(*ROOM, "--receiver", "9,2,2") == "--receiver: " + outside + '"9,2,2"'
    assert batch_error(tmp_path, receivers=[list(RECEIVER), [9, 2, 2]]) == \
        "jobs:1: receivers[1].position: expected a point inside the room"
    assert python_error(lambda: simulate(receivers=[RECEIVER, (9, 2, 2)])) == "receivers[1]: " + outside + "(9, 2, 2)"
    assert python_error(lambda: fit(receiver=(9, 2, 2))) == "receiver: " + outside + "(9, 2, 2)"


def test_the_run_of_a_fit():
    assert tool_error(*FIT, "--target-t30", 0.5, "--check-rays", 0) == "--check-rays: expected a positive number, got 0"
    assert python_error(lambda: fit(check_rays=0)) == "check_rays: expected a positive number, got 0"
    assert tool_error(*FIT, "--target-t30", -1) == "--target-t30: expected a positive number of seconds, got -1"
    assert python_error(lambda: fit(target_t30=-1)) == "target_t30: expected a positive number of seconds, got -1"
    assert tool_error(*FIT) == "room fit: give either --target-t30 SECONDS or --target FILE.json"
    assert python_error(lambda: fit(target_t30=None)) == "fit: give either target_t30 (seconds) or target (decay curves)"


@pytest.mark.parametrize("call", [
    lambda: simulate(rays=0),
    lambda: simulate(receivers=[RECEIVER, (4, 3)]),
    lambda: simulate(receivers=[]),
    lambda: simulate(radius=2.5),
    lambda: simulate(bands="quarter"),
    lambda: simulate(directivity={"angles_deg": [0]}),
    lambda: simulate(speed_of_sound=-1),
    lambda: room.Room.shoebox(SIZE, absorption=0).simulate(SOURCE, RECEIVER, rays=100),
    lambda: room.Room.shoebox((6, -5, 3)),
    lambda: room.Room.shoebox(SIZE, specular_lobe_width=[0.1, 0.2, 0.3, 0.4, 0.5, 0]),
    lambda: fit(band="450"),
    lambda: fit(walls="roof"),
    lambda: fit(fit="colour"),
    lambda: fit(iterations=0),
    lambda: fit(target_t30=None, target={"decay_db": [0, -1]}),
    lambda: acoustic_bsdf.AcousticBSDF(specular_lobe_width=0),
    lambda: acoustic_bsdf.AcousticBSDF("llvm_ad_acoustic", scattering=np.array([0.5, 2.0])),
])
def test_python_is_named_as_python_calls(call):
    message = python_error(call)
    assert "--" not in message, message


def test_python_names_list_items_and_its_own_arguments():
    assert python_error(lambda: simulate(receivers=[RECEIVER, (4, 3)])).startswith("receivers[1]: expected three")
    assert python_error(lambda: simulate(radius=2.5)).endswith("give a smaller radius")
    assert python_error(lambda: room.Room.shoebox((6, -5, 3))).startswith("size: expected three positive sizes")
    assert python_error(lambda: room.Room.shoebox(SIZE, specular_lobe_width=0)) == \
        "specular_lobe_width: expected a finite number above 0, got 0"
    assert python_error(lambda: acoustic_bsdf.AcousticBSDF("llvm_ad_acoustic", scattering=np.array([0.5, 2.0]))) == \
        "scattering[1]: expected a number in [0, 1], got 2"


def test_the_batch_and_the_analysis_name_pythons_arguments(tmp_path):
    taken = tmp_path / "a-file"
    taken.write_text("")
    assert python_error(lambda: room.batch([JOB], taken)).startswith("out: cannot make the folder")
    decaying = np.random.default_rng(1).standard_normal(8000) * np.exp(-np.arange(8000) / 800)
    assert python_error(lambda: rir.analyze(decaying, 8000)).startswith("bands: the 4000 Hz band reaches")
