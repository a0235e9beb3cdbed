"""The room's picture from Python: `Room.view` holds what the tool's --view
draws (the same faces and group areas), closed forms for a shoebox, and
`Room.plot` draws one polygon per face with the sources and receivers on 3D
axes that save to a PNG."""

import math
import os
import re

import numpy as np
import pytest

from acoustic_bsdf import room
from conftest import run_tool

SIZE = (10, 7, 4)
EXAMPLES = os.environ["ACOUSTIC_EXAMPLES"]


def test_a_shoeboxs_view_has_its_walls_areas_and_cuts_away_the_walls_facing_the_viewer():
    shown = room.Room.shoebox(SIZE).view([(2, 3, 1.5)], [(7, 4, 1.7)], radius=0.4)
    lx, ly, lz = SIZE
    assert shown["groups"] == ["x_min", "x_max", "y_min", "y_max", "floor", "ceiling"]
    assert shown["group_areas"] == pytest.approx([ly * lz, ly * lz, lx * lz, lx * lz, lx * ly, lx * ly])
    # From azimuth -60°, elevation 30° the eye looks from +x, -y and above.
    eye = np.array([math.cos(math.radians(30)) * math.cos(math.radians(-60)),
                    math.cos(math.radians(30)) * math.sin(math.radians(-60)), math.sin(math.radians(30))])
    assert len(shown["faces"]) == 6
    for face in shown["faces"]:
        assert face["cut_away"] == (np.dot(face["normal"], eye) > 0)
        assert len(face["loops"]) == 1 and face["loops"][0].shape == (4, 3)
    assert sorted(shown["groups"][f["group"]] for f in shown["faces"] if f["cut_away"]) == ["ceiling", "x_max",
                                                                                              "y_min"]
    assert shown["receivers"][0]["radius"] == 0.4
    assert shown["receivers"][0]["foot"] == pytest.approx((7, 4, 0))
    assert shown["sources"][0]["name"] == "source 1" and shown["sources"][0]["front"] is None


def test_a_listeners_axes_are_at_every_receiver_the_up_across_the_front():
    shoebox = room.Room.shoebox(SIZE)
    shown = shoebox.view(receivers=[(7, 4, 1.7), (3, 3, 1.2)], listener_front=(0, 3, 0), listener_up=(0, 1, 1))
    for mark in shown["receivers"]:
        assert mark["front"] == pytest.approx((0, 1, 0))
        assert mark["up"] == pytest.approx((0, 0, 1))
    assert shoebox.view(receivers=[(7, 4, 1.7)])["receivers"][0]["up"] is None
    with pytest.raises(ValueError, match="listener_up: expected a direction across the front"):
        shoebox.view(receivers=[(7, 4, 1.7)], listener_front=(0, 0, 1), listener_up=(0, 0, 2))


def test_the_view_is_the_tools(tmp_path):
    hall, materials = os.path.join(EXAMPLES, "hall.obj"), os.path.join(EXAMPLES, "hall.json")
    shown = room.Room.mesh(hall, materials).view([(2, 7, 1.5)], [(14, 5, 1.2)])
    path = tmp_path / "hall.svg"
    run_tool("room", "--mesh", hall, "--materials", materials, "--source", "2,7,1.5", "--receiver", "14,5,1.2",
             "--view", path)
    svg = path.read_text()
    assert len(re.findall(r"<path class='face", svg)) == len(shown["faces"])
    legend = dict(re.findall(r"data-group='([^']*)' data-area='([0-9.]+)'", svg))
    assert {k: float(v) for k, v in legend.items()} == pytest.approx(dict(zip(shown["groups"], shown["group_areas"])),
                                                                     abs=0.01)
    scale = float(re.search(r"1 m = ([0-9.]+) px", svg).group(1))
    drawn = float(re.search(r"<circle class='receiver' [^>]* r='([0-9.]+)'", svg).group(1))
    assert drawn == pytest.approx(scale * shown["receivers"][0]["radius"], abs=0.01), "the same sphere"


def test_plot_draws_one_polygon_per_face_and_the_marks(tmp_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    shoebox = room.Room.shoebox(SIZE)
    ax = shoebox.plot([(2, 3, 1.5), (8, 5, 2)], [(7, 4, 1.7)], directivity=os.path.join(EXAMPLES, "speaker.json"),
                      front=(0, 1, 0))
    out = tmp_path / "room.png"
    ax.figure.savefig(out)  # projects the polygons
    faces = [c for c in ax.collections if c.get_label() in ("faces", "faces cut away")]
    assert sum(len(c.get_paths()) for c in faces) == 6
    sources = [c for c in ax.collections if c.get_label() == "sources"]
    assert len(sources) == 1 and len(sources[0].get_offsets()) == 2
    assert [c.get_label() for c in ax.collections].count("receiver receiver 1") == 1
    assert {t.get_text().strip() for t in ax.texts} == {"source 1", "source 2", "receiver 1"}
    assert [t.get_text() for t in ax.get_legend().get_texts()][4] == "floor: 70.0 m²"
    plt.close(ax.figure)
    assert out.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"


def test_bad_positions_raise_naming_the_argument():
    shoebox = room.Room.shoebox(SIZE)
    with pytest.raises(ValueError, match=r"receivers\[0\]: expected a point inside the room"):
        shoebox.view(receivers=[(11, 1, 1)])
    with pytest.raises(ValueError, match=r"sources\[0\]: expected three finite numbers"):
        shoebox.plot(sources=[(1, 1, math.nan)])
    with pytest.raises(ValueError, match=r"azimuth, elevation: expected .* the elevation from -90 to 90"):
        shoebox.view(elevation=120)


def test_a_face_with_a_hole_is_one_outline_that_leaves_the_hole():
    # A 3 × 3 square around a 1 × 1 hole wound the other way, as the view gives them: the joined outline's
    # area (the shoelace formula) is the face's, 9 - 1.
    outer = np.array([[0, 0, 0], [3, 0, 0], [3, 3, 0], [0, 3, 0]], float)
    hole = np.array([[1, 1, 0], [1, 2, 0], [2, 2, 0], [2, 1, 0]], float)
    outline = room._keyhole([outer, hole])
    x, y = outline[:, 0], outline[:, 1]
    assert 0.5 * abs(np.dot(x, np.roll(y, -1)) - np.dot(y, np.roll(x, -1))) == pytest.approx(8)
    assert len(outline) == len(outer) + len(hole) + 2
