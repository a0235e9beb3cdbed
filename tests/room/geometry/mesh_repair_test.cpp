/*
 * Meshes as modelling programs export them: faces fanned over collinear
 * points, T-junctions, gaps under a millimetre, slivers, panels standing in
 * the room wound either way, and walls that pass through each other. Each
 * fixture is OBJ text written here; a repaired one must be the room it draws
 * and simulate as the clean one does.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <unistd.h>

#include "room/geometry/face_crossings.h"
#include "room/geometry/mesh_parts.h"
#include "room/geometry/mesh_reading.h"
#include "room/geometry/mesh_repair.h"
#include "room/geometry/obj_file.h"
#include "room/tracing/scene_input.h"
#include "room_fixture.h"

namespace {

using room::Vec3;
namespace fs = std::filesystem;

/// OBJ text drawn face by face; `face` takes its corners by position, each written as its own vertex unless
/// `shared` (then a position is written once), as exporters of either kind do.
class Drawing {
public:
    explicit Drawing(bool shared = true) : m_shared(shared) {}

    Drawing &group(const std::string &name) {
        m_faces += "g " + name + "\n";
        return *this;
    }
    Drawing &face(const std::vector<Vec3> &corners) {
        m_faces += "f";
        for (Vec3 p : corners)
            m_faces += " " + std::to_string(vertex(p));
        m_faces += "\n";
        return *this;
    }
    /// The box [low, high] as twelve triangles wound outwards, or inwards.
    Drawing &box(Vec3 low, Vec3 high, bool inwards = false) {
        auto at = [&](int i) { return Vec3{i & 4 ? high.x : low.x, i & 2 ? high.y : low.y, i & 1 ? high.z : low.z}; };
        const int faces[12][3] = {{0, 1, 3}, {0, 3, 2}, {4, 6, 7}, {4, 7, 5}, {0, 4, 5}, {0, 5, 1},
                                  {2, 3, 7}, {2, 7, 6}, {0, 2, 6}, {0, 6, 4}, {1, 5, 7}, {1, 7, 3}};
        for (const auto &f : faces)
            inwards ? face({at(f[0]), at(f[2]), at(f[1])}) : face({at(f[0]), at(f[1]), at(f[2])});
        return *this;
    }
    std::string text() const { return m_vertices + m_faces; }

private:
    int vertex(Vec3 p) {
        for (size_t k = 0; m_shared && k < m_points.size(); ++k)
            if (m_points[k].x == p.x && m_points[k].y == p.y && m_points[k].z == p.z)
                return int(k + 1);
        char line[128];
        std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
        m_vertices += line;
        m_points.push_back(p);
        return int(m_points.size());
    }

    bool m_shared;
    std::vector<Vec3> m_points;
    std::string m_vertices, m_faces;
};

const Vec3 size{10, 7, 4};

/// The corners of each wall of the box [0, size], counter-clockwise seen from outside, with the group each
/// is in; x walls 28 m2, y walls 40 m2, floor and ceiling 70 m2.
std::vector<std::pair<std::string, std::vector<Vec3>>> walls() {
    const double X = size.x, Y = size.y, Z = size.z;
    return {{"sides", {{0, 0, 0}, {0, 0, Z}, {0, Y, Z}, {0, Y, 0}}},
            {"sides", {{X, 0, 0}, {X, Y, 0}, {X, Y, Z}, {X, 0, Z}}},
            {"sides", {{0, 0, 0}, {X, 0, 0}, {X, 0, Z}, {0, 0, Z}}},
            {"sides", {{0, Y, 0}, {0, Y, Z}, {X, Y, Z}, {X, Y, 0}}},
            {"floor", {{0, 0, 0}, {0, Y, 0}, {X, Y, 0}, {X, 0, 0}}},
            {"ceiling", {{0, 0, Z}, {X, 0, Z}, {X, Y, Z}, {0, Y, Z}}}};
}

/// Each wall's border with every edge cut into `n` by collinear points, fanned from its first corner as
/// exporters triangulate: the fan's triangles along the two edges at that corner have no area, 2 (n − 1) a
/// wall.
std::string fanned_box(int n) {
    Drawing d;
    for (const auto &[group, corners] : walls()) {
        std::vector<Vec3> border;
        for (size_t k = 0; k < 4; ++k)
            for (int i = 0; i < n; ++i)
                border.push_back(corners[k] + (corners[(k + 1) % 4] - corners[k]) * (double(i) / n));
        d.group(group);
        for (size_t k = 1; k + 1 < border.size(); ++k)
            d.face({border[0], border[k], border[k + 1]});
    }
    return d.text();
}

/// The box's walls drawn as quads, but for the group `left_out`.
Drawing box_but(const std::string &left_out = "") {
    Drawing d;
    for (const auto &[group, corners] : walls())
        if (group != left_out)
            d.group(group).face(corners);
    return d;
}

std::string clean_box() { return box_but().text(); }

/// Every wall drawn twice, as two triangles wound outwards and the same two wound inwards, as exporters of
/// two-sided faces write them.
std::string drawn_twice() {
    Drawing d;
    for (const auto &[group, c] : walls())
        d.group(group).face({c[0], c[1], c[2]}).face({c[0], c[2], c[3]}).face({c[0], c[2], c[1]}).face({c[0], c[3], c[2]});
    return d.text();
}

/// The floor drawn as two halves meeting at x = 5, whose ends lie on the bottom edges of the y walls; the
/// second half wound the other way.
std::string t_junctions() {
    Drawing d = box_but("floor");
    d.group("floor").face({{0, 0, 0}, {0, 7, 0}, {5, 7, 0}, {5, 0, 0}}).face({{5, 0, 0}, {10, 0, 0}, {10, 7, 0}, {5, 7, 0}});
    return d.text();
}

/// The ceiling drawn on its own, 0.5 mm above the walls and 0.3 mm aside: 0.66 mm from their corners.
std::string ceiling_gap() {
    Drawing d = box_but("ceiling");
    std::vector<Vec3> ceiling = walls().back().second;
    for (Vec3 &p : ceiling)
        p = p + Vec3{3e-4, 3e-4, 5e-4};
    d.group("ceiling").face(ceiling);
    return d.text();
}

/// The floor's diagonal drawn twice, a sliver 0.74 mm wide between: its apex M off the diagonal's middle.
std::string sliver() {
    const Vec3 m = Vec3{5, 3.5, 0} + room::normalize({7, -10, 0}) * 7.4e-4;
    Drawing d = box_but("floor");
    d.group("floor")
        .face({{0, 0, 0}, {0, 7, 0}, {10, 7, 0}})
        .face({{0, 0, 0}, {10, 7, 0}, m})
        .face({{0, 0, 0}, m, {10, 0, 0}})
        .face({m, {10, 7, 0}, {10, 0, 0}});
    return d.text();
}



struct TempFile {
    fs::path path;
    TempFile(const std::string &name, const std::string &text)
        : path(fs::temp_directory_path() / ("mesh_repair_test_" + std::to_string(::getpid()) + "_" + name)) {
        std::ofstream(path) << text;
    }
    ~TempFile() { fs::remove(path); }
};

room::SceneInput mesh_input(const fs::path &mesh) {
    room::SceneInput in;
    in.mesh = mesh.string();
    in.absorption = room::GivenValues{0.2};
    in.scattering = room::GivenValues{0.5};
    in.bands = "1000";
    in.sources = {{{2, 3, 1.5}, "source outside"}};
    in.receivers = {{{7, 4, 1.7}, "receiver outside"}};
    return in;
}

/// The first pair's T30 and echogram energy at 1 kHz, traced with the same rays every time. The energy's
/// error is that of sums of crossings of like energy, e / sqrt(crossings) in each bin.
struct Traced {
    room::Figure t30;
    double energy = 0, energy_error = 0;
};

Traced traced(const room::BuiltScene &built) {
    room::RoomReport report =
        room::make_report(built.scene, room::trace(room_test::manager(), built.scene, room_test::settings(20000, 1.3, 3)));
    Traced out{room_test::measured(report, 0).t30};
    const room::BandEchogram &band = room_test::echogram(report.trace, 0);
    double variance = 0;
    for (size_t bin = 0; bin < band.echogram.size(); ++bin) {
        out.energy += band.echogram[bin];
        if (band.hits[bin] > 0)
            variance += band.echogram[bin] * band.echogram[bin] / double(band.hits[bin]);
    }
    out.energy_error = std::sqrt(variance);
    return out;
}

/// Within four standard errors of their difference, taken as independent (the shared rays make it conservative).
void expect_alike(const Traced &got, const Traced &want) {
    ASSERT_TRUE(got.t30.available() && want.t30.available()) << got.t30.reason << want.t30.reason;
    EXPECT_NEAR(got.t30.value, want.t30.value, 4 * std::hypot(got.t30.standard_error, want.t30.standard_error));
    EXPECT_NEAR(got.energy, want.energy, 4 * std::hypot(got.energy_error, want.energy_error));
}

struct Exported {
    const char *name;
    std::string text;
    size_t welded, split, removed, doubled;
    bool turned = false; ///< one quad (two triangles) wound against the others
};

class ExportedBoxes : public room_test::RoomTest, public testing::WithParamInterface<Exported> {};

// Each repair gives the box that was drawn: its volume, its groups' areas, closed; and says what it did.
// Traced with the clean box's rays, its T30 and its energy agree within their Monte Carlo errors.
TEST_P(ExportedBoxes, AreRepairedIntoTheBoxTheyDraw) {
    const Exported &c = GetParam();
    room::TriangleMesh mesh = room::parse_obj_as_drawn(c.text, "box.obj");
    room::MeshRepairs repairs = room::repair_mesh(mesh, room::default_weld_tolerance);
    EXPECT_EQ(repairs.welded, c.welded);
    EXPECT_EQ(repairs.split, c.split);
    EXPECT_EQ(repairs.removed, c.removed);
    EXPECT_EQ(repairs.doubled, c.doubled);
    std::vector<room::MeshPart> rooms = room::mesh_rooms(mesh, "box.obj", true);
    ASSERT_EQ(rooms.size(), 1u);
    EXPECT_NO_THROW(room::check_closed(rooms[0].mesh, "box.obj"));
    EXPECT_EQ(rooms[0].turned, c.turned ? 2u : 0u);

    TempFile obj(std::string(c.name) + ".obj", c.text), clean("clean.obj", clean_box());
    room::BuiltScene built = room::build_scene(mesh_input(obj.path)), reference = room::build_scene(mesh_input(clean.path));
    EXPECT_NEAR(built.shape->volume(), 280, 1e-6);
    std::vector<double> areas = built.shape->material_areas(), expected = reference.shape->material_areas();
    ASSERT_EQ(areas.size(), 3u);
    for (size_t g = 0; g < 3; ++g)
        EXPECT_NEAR(areas[g], expected[g], 1e-6) << built.shape->material_names()[g];
    ASSERT_EQ(built.notes.size(), 1u + c.turned);
    EXPECT_EQ(built.notes[0].rfind(obj.path.string() + ": repaired: ", 0), 0u) << built.notes[0];
    if (c.turned) {
        EXPECT_EQ(built.notes[1], obj.path.string() + ": turned 2 triangles to wind as those around them do");
    }
    EXPECT_TRUE(reference.notes.empty());

    expect_alike(traced(built), traced(reference));
}

// Removed: the fan's triangles without area, 2 (n − 1) on each of six walls. Split: the fan's collinear
// points on the nine box edges that run from some wall's first corner (two each), which the wall's first
// and last triangles of area span; the two ends of the floor's halves; the sliver's apex. Welded: the
// ceiling's four corners. Drawn twice: each of the twelve triangles once.
INSTANTIATE_TEST_SUITE_P(, ExportedBoxes,
                         testing::Values(Exported{"fans_over_collinear_points", fanned_box(3), 0, 18, 24, 0},
                                         Exported{"t_junctions", t_junctions(), 0, 2, 0, 0, true},
                                         Exported{"gap_of_half_a_millimetre", ceiling_gap(), 4, 0, 0, 0},
                                         Exported{"sliver", sliver(), 0, 1, 1, 0},
                                         Exported{"faces_drawn_twice", drawn_twice(), 0, 0, 0, 12}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(MeshRepair, SaysWhatItDidAndWhereAndLeavesOpenWhatIsOpen) {
    room::TriangleMesh mesh = room::parse_obj_as_drawn(ceiling_gap(), "gap.obj");
    room::MeshRepairs repairs = room::repair_mesh(mesh, room::default_weld_tolerance);
    EXPECT_EQ(repairs.summary(), "repaired: welded 4 vertices within 1 mm of another (at (0.0003, 0.0003, 4.0005), "
                                 "(10.0003, 0.0003, 4.0005), (10.0003, 7.0003, 4.0005) and 1 more)");

    // Under a tolerance of 0.1 mm the gap stays, and is refused with its edges.
    TempFile obj("gap.obj", ceiling_gap());
    room::SceneInput in = mesh_input(obj.path);
    in.weld = 1e-4;
    try {
        room::build_scene(in);
        ADD_FAILURE() << "a gap of 0.66 mm was closed under a tolerance of 0.1 mm";
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()).rfind(obj.path.string() + ": expected a closed mesh, found an open border (8 edges: ", 0), 0u)
            << e.what();
    }
    // Read as drawn, the fan's triangles without area are dropped and leave it open, as before.
    TempFile fans("fans.obj", fanned_box(3));
    in = mesh_input(fans.path);
    in.repair = false;
    EXPECT_THROW(room::build_scene(in), std::invalid_argument);
}

struct Standing {
    const char *name;
    bool room_inwards, panel_inwards, open_panel;
    double volume, panel_area;
};

class PanelsInTheRoom : public room_test::RoomTest, public testing::WithParamInterface<Standing> {};

// A panel 0.1 × 3 × 2 m standing in the room is an obstacle whichever way it and the room are wound: the
// air is 280 − 0.6 m3, and the panel's 13 m2 face the air. Drawn as one sheet of 3 × 2 m, both its sides
// do (12 m2) and it takes no air. Each traces as the room read strictly, wound as the reading wants.
TEST_P(PanelsInTheRoom, AreObstaclesWhicheverWayTheyAreWound) {
    const Standing &c = GetParam();
    auto drawn = [&](bool room_inwards, bool panel_inwards) {
        Drawing d;
        d.group("walls").box({0, 0, 0}, size, room_inwards).group("panel");
        if (c.open_panel)
            d.face({{4, 2, 0.5}, {4, 5, 0.5}, {4, 5, 2.5}, {4, 2, 2.5}});
        else
            d.box({4, 2, 0.5}, {4.1, 5, 2.5}, panel_inwards);
        return d.text();
    };
    TempFile obj(std::string(c.name) + ".obj", drawn(c.room_inwards, c.panel_inwards));
    room::BuiltScene built = room::build_scene(mesh_input(obj.path));
    // Coordinates are read in single precision: 4.1 is 4.1 − 4e-8.
    EXPECT_NEAR(built.shape->volume(), c.volume, 1e-5);
    EXPECT_NEAR(built.shape->material_areas()[1], c.panel_area, 1e-5);
    EXPECT_EQ(built.shape->contains({4.05, 3, 1}), c.open_panel) << "inside the panel, or beside the sheet";
    ASSERT_EQ(built.notes.size(), 1u);
    EXPECT_NE(built.notes[0].find(c.open_panel ? "1 two-sided panel" : "1 obstacle"), std::string::npos)
        << built.notes[0];

    Traced got = traced(built);
    ASSERT_TRUE(got.t30.available()) << got.t30.reason;
    if (c.open_panel)
        return; // a sheet has no strict reading
    TempFile clean("clean_panel.obj", drawn(false, true));
    room::SceneInput strict = mesh_input(clean.path);
    strict.repair = false;
    expect_alike(got, traced(room::build_scene(strict)));
}

INSTANTIATE_TEST_SUITE_P(, PanelsInTheRoom,
                         testing::Values(Standing{"panel_outwards", false, false, false, 279.4, 13},
                                         Standing{"panel_inwards", false, true, false, 279.4, 13},
                                         Standing{"room_inwards", true, false, false, 279.4, 13},
                                         Standing{"open_sheet", false, false, true, 280, 12}),
                         [](const auto &info) { return std::string(info.param.name); });

// A wall through the ceiling, drawn as a sheet or as a closed slab, read repaired or as drawn, is
// refused with the points where faces cross: all on the line x = 5, z = 4 where it meets the ceiling.
TEST(MeshCrossings, AWallThroughTheRoomIsRefusedWithWhereItCrosses) {
    for (bool slab : {false, true})
        for (bool repair : {true, false}) {
            Drawing d;
            d.group("walls").box({0, 0, 0}, size).group("wall");
            if (slab)
                d.box({5, 1, 1}, {5.2, 5, 6});
            else
                d.face({{5, 1, 1}, {5, 5, 1}, {5, 5, 6}, {5, 1, 6}});
            TempFile obj("poke.obj", d.text());
            room::SceneInput in = mesh_input(obj.path);
            in.repair = repair;
            try {
                room::build_scene(in);
                ADD_FAILURE() << "accepted a wall through the ceiling";
            } catch (const std::invalid_argument &e) {
                std::string message = e.what();
                std::string head = obj.path.string() + ": expected a surface that does not pass through itself, found ";
                ASSERT_EQ(message.rfind(head, 0), 0u) << message;
                std::regex point(R"(\(([-0-9.e]+), ([-0-9.e]+), ([-0-9.e]+)\))");
                size_t points = 0;
                for (auto it = std::sregex_iterator(message.begin(), message.end(), point); it != std::sregex_iterator();
                     ++it, ++points) {
                    double x = std::stod((*it)[1]), z = std::stod((*it)[3]);
                    EXPECT_TRUE((x == 5 || x == 5.2) && z == 4) << message;
                }
                EXPECT_GE(points, 1u) << message;
            }
        }
}

// Faces that only touch do not cross: a column standing on the floor and under the ceiling, sharing none of
// their vertices, and a sheet whose edge lies on a wall.
TEST(MeshCrossings, FacesThatOnlyTouchAreNoCrossing) {
    Drawing d;
    d.group("walls").box({0, 0, 0}, size).group("column").box({3, 3, 0}, {3.5, 3.5, 4}).group("sheet");
    d.face({{0, 5, 1}, {2, 5, 1}, {2, 5, 3}, {0, 5, 3}});
    room::TriangleMesh mesh = room::parse_obj(d.text(), "touch.obj");
    EXPECT_NO_THROW(room::check_uncrossed(mesh, "touch.obj", room::working_tolerance(mesh, 0)));
}

} // namespace
