"""Materials by name from Python: the library, a room whose materials are named simulating exactly as
the same values typed out, and an unknown name refused with the nearest names."""

import numpy as np
import pytest

from acoustic_bsdf import room

# Bies, Hansen & Howard (2017), Table 6.2, 125 Hz to 4 kHz: carpet, heavy, on concrete; gypsum board on
# 50 x 100 mm studs.
CARPET = [0.02, 0.06, 0.14, 0.37, 0.60, 0.65]
PLASTERBOARD = [0.29, 0.10, 0.05, 0.04, 0.07, 0.09]


def test_the_library_holds_its_materials_with_their_sources():
    library = room.material_library()
    assert len(library) >= 40
    carpet = library["carpet on concrete"]
    assert carpet["absorption"] == [CARPET[0]] + CARPET + [CARPET[-1]]
    assert carpet["bands_hz"] == [63, 125, 250, 500, 1000, 2000, 4000, 8000]
    assert "Table 6.2" in carpet["source"]


def test_a_room_of_named_materials_simulates_as_the_same_values_by_hand():
    named = room.Room.shoebox((6, 5, 3), {"floor": "carpet on concrete",
                                          "default": {"material": "plasterboard on studs", "scattering": 0.4}})
    typed = room.Room.shoebox((6, 5, 3), {"floor": {"absorption": CARPET, "scattering": 0.1},
                                          "default": {"absorption": PLASTERBOARD, "scattering": 0.4}})
    run = dict(sources=[(1.5, 2, 1.4)], receivers=[(4.5, 3, 1.6)], rays=3000, seed=3)
    a, b = named.simulate(**run), typed.simulate(**run)
    assert np.array_equal(a.echogram, b.echogram)
    assert a.echogram.sum() > 0


def test_an_unknown_name_lists_the_nearest():
    with pytest.raises(ValueError, match=r'"heavy curtain" is no material of the library; the closest: '
                                         r'"heavy curtains"'):
        room.Room.shoebox((6, 5, 3), {"default": "heavy curtain"})
