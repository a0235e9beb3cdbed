#include <cmath>
#include <filesystem>
#include <fstream>

#include "room/acoustics/materials_file.h"
#include "room/geometry/mesh_builders.h"
#include "room/geometry/mesh_room.h"
#include "room/geometry/obj_file.h"
#include "room/geometry/polygon_triangulation.h"
#include "room/analysis/room_report.h"
#include "room/geometry/shoebox.h"
#include "room_fixture.h"

namespace {

using room_test::RoomTest;

struct TempFile {
    std::filesystem::path path;
    TempFile(const std::string &name, const std::string &text = {})
        : path(std::filesystem::temp_directory_path() / ("room_test_" + std::to_string(::getpid()) + "_" + name)) {
        if (!text.empty())
            std::ofstream(path) << text;
    }
    ~TempFile() { std::filesystem::remove(path); }
};

// Same materials, different seeds: the echograms agree in every 50 ms window within 4 standard errors,
// each taken as energy / sqrt(crossings), the error of a sum of crossings of like energy.
TEST_F(RoomTest, ABoxMeshGivesTheEchogramOfTheAnalyticShoebox) {
    room::Shoebox box({10, 7, 4});
    TempFile obj("box.obj");
    room::write_obj(room::box_mesh({10, 7, 4}, 4), obj.path);
    room::MeshRoom mesh(room::load_obj(obj.path), obj.path);
    EXPECT_NEAR(mesh.volume(), 280, 1e-9);

    room::Material material = room_test::uniform_material(0.2, 0.7, 0.05);
    auto run = [&](const room::RoomShape &shape, uint64_t seed) {
        room::RoomScene scene = room_test::uniform_scene(shape, material, {2, 3, 1.5}, {7, 4, 1.7}, 1.0);
        return room::make_report(scene, room::trace(room_test::manager(), scene, room_test::settings(10000, 0.8, seed)));
    };
    room::RoomReport analytic = run(box, 1), meshed = run(mesh, 2);
    EXPECT_EQ(room_test::paths(meshed.trace, 0).lost_rays, 0u);
    const room::BandEchogram &a = room_test::echogram(analytic.trace, 0), &m = room_test::echogram(meshed.trace, 0);
    for (size_t start = 0; start + 50 <= a.echogram.size(); start += 50) {
        double ea = 0, em = 0;
        uint64_t na = 0, nm = 0;
        for (size_t bin = start; bin < start + 50; ++bin)
            ea += a.echogram[bin], em += m.echogram[bin], na += a.hits[bin], nm += m.hits[bin];
        ASSERT_GT(na, 50u);
        double error = std::sqrt(ea * ea / double(na) + em * em / double(nm));
        EXPECT_NEAR(em, ea, 4 * error) << "window at " << start << " ms";
    }
    double t30_analytic = room_test::measured(analytic, 0).t30.value;
    EXPECT_NEAR(room_test::measured(meshed, 0).t30.value, t30_analytic, 0.03 * t30_analytic);
    EXPECT_NEAR(meshed.bands[0].paths.mean_free_path, analytic.bands[0].paths.mean_free_path,
                0.01 * analytic.bands[0].paths.mean_free_path);
}

TEST(MeshRoom, KnowsItsInsideVolumeAndAreas) {
    room::MeshRoom l_room(room::prism_mesh({{3, 4}, {3, 8}, {0, 8}, {0, 0}, {6, 0}, {6, 4}}, 3.0), "l");
    EXPECT_NEAR(l_room.volume(), (24 + 12) * 3.0, 1e-9);
    std::vector<double> areas = l_room.material_areas();
    EXPECT_NEAR(areas[0], 36, 1e-9);
    EXPECT_NEAR(areas[1], 36, 1e-9);
    EXPECT_NEAR(areas[2], 28 * 3.0, 1e-9);
    EXPECT_TRUE(l_room.contains({1, 6, 1}));
    EXPECT_TRUE(l_room.contains({5, 1, 1}));
    EXPECT_FALSE(l_room.contains({5, 6, 1})); // the missing corner
    EXPECT_FALSE(l_room.contains({1, 1, 4}));
}

TEST(MeshRoom, RejectsMeshesThatAreNotClosed) {
    room::TriangleMesh open = room::box_mesh({2, 2, 2}, 2);
    open.triangles.pop_back(), open.group_of.pop_back();
    EXPECT_THROW(room::MeshRoom(open, "open"), std::invalid_argument);

    room::TriangleMesh flipped = room::box_mesh({2, 2, 2}, 1);
    std::swap(flipped.triangles[0][1], flipped.triangles[0][2]);
    try {
        room::MeshRoom room(flipped, "flipped.obj");
        FAIL() << "a face of opposite orientation was accepted";
    } catch (const std::invalid_argument &e) {
        EXPECT_NE(std::string(e.what()).find("flipped.obj: expected a closed mesh"), std::string::npos) << e.what();
    }
}

// The box [0, 10] x [0, 7] x [0, 4]: its walls have 136 m2, its floor and its ceiling 70 m2 each.
const std::string box_vertices = "v 0 0 0\nv 0 0 4\nv 0 7 0\nv 0 7 4\nv 10 0 0\nv 10 0 4\nv 10 7 0\nv 10 7 4\n";
const std::string box_walls = "f 1 2 4\nf 1 4 3\nf 5 7 8\nf 5 8 6\nf 1 5 6\nf 1 6 2\nf 3 4 8\nf 3 8 7\n";
const std::string box_floor = "f 1 3 7\nf 1 7 5\n", box_ceiling = "f 2 6 8 4\n"; // a quad

struct Grouping {
    const char *name;
    std::string text;
    std::vector<std::string> groups;
    std::vector<double> areas;
};

class ObjGroups : public testing::TestWithParam<Grouping> {};

TEST_P(ObjGroups, GroupFacesByMaterialElseByGroupName) {
    room::MeshRoom mesh(room::parse_obj(GetParam().text, "room.obj"), "room.obj");
    EXPECT_EQ(mesh.material_names(), GetParam().groups);
    std::vector<double> areas = mesh.material_areas();
    ASSERT_EQ(areas.size(), GetParam().areas.size());
    for (size_t g = 0; g < areas.size(); ++g)
        EXPECT_NEAR(areas[g], GetParam().areas[g], 1e-9) << GetParam().groups[g];
    EXPECT_NEAR(mesh.volume(), 280, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    , ObjGroups,
    testing::Values(
        Grouping{"by_group_name", "o room\n" + box_vertices + "g walls\n" + box_walls + "g floor\n" + box_floor +
                                      "g ceiling\n" + box_ceiling,
                 {"walls", "floor", "ceiling"}, {136, 70, 70}},
        // As exporters write it: objects and groups by drawn part, a material per surface, repeated.
        Grouping{"by_material_over_groups_and_objects",
                 "mtllib missing.mtl\no Room\n" + box_vertices + "g east\nusemtl plaster\n" + box_walls.substr(0, 16) +
                     "usemtl concrete\n" + box_floor + "g west\no Other\nusemtl plaster\n" + box_walls.substr(16) +
                     "usemtl wood\n" + box_ceiling,
                 {"plaster", "concrete", "wood"}, {136, 70, 70}}),
    [](const auto &info) { return std::string(info.param.name); });

// Concave polygons, in either winding, in any plane: the triangles tile the polygon, each wound as it is.
TEST(PolygonTriangulation, TilesConcavePolygonsInEitherWinding) {
    const double l_shape[][2] = {{0, 0}, {24, 0}, {24, 9}, {4, 9}, {4, 6}, {0, 6}}; // area 204
    const double comb[][2] = {{0, 0}, {5, 0}, {5, 3}, {4, 3}, {4, 1}, {3, 1}, {3, 3}, {2, 3}, {2, 1}, {1, 1},
                              {1, 3}, {0, 3}}; // area 5 + 3 teeth of 2 = 11
    struct Case {
        const double (*points)[2];
        size_t count;
        double area;
    };
    // A plane tilted out of every axis: u and v span it, their cross product is its normal.
    const room::Vec3 u = room::normalize({1, 2, 2}), v = room::normalize(room::cross({0.3, -1, 0.8}, u));
    for (const Case &c : {Case{l_shape, 6, 204}, Case{comb, 12, 11}})
        for (bool reversed : {false, true}) {
            std::vector<room::Vec3> vertices;
            std::vector<uint32_t> corners;
            for (size_t k = 0; k < c.count; ++k) {
                size_t i = reversed ? c.count - 1 - k : k;
                vertices.push_back(u * c.points[i][0] + v * c.points[i][1] + room::Vec3{5, -3, 1});
                corners.push_back(uint32_t(k));
            }
            room::Vec3 normal = room::cross(u, v) * (reversed ? -1.0 : 1.0);
            auto triangles = room::triangulate_polygon(vertices, corners);
            ASSERT_EQ(triangles.size(), c.count - 2);
            double area = 0;
            for (const auto &t : triangles) {
                room::Vec3 n = room::cross(vertices[t[1]] - vertices[t[0]], vertices[t[2]] - vertices[t[0]]);
                EXPECT_GT(room::dot(n, normal), 0) << "wound as the polygon";
                area += 0.5 * room::length(n);
            }
            EXPECT_NEAR(area, c.area, 1e-9 * c.area) << c.count << " corners, reversed " << reversed;
        }
}

// The side walls of a hall with a stage are single L-shaped polygons, one of each winding.
TEST(ObjFile, ReadsAHallWithConcaveWalls) {
    room::MeshRoom hall(room::load_obj(std::string(ACOUSTIC_EXAMPLES_DIR) + "/hall.obj"), "hall.obj");
    EXPECT_NEAR(hall.volume(), 24 * 9 * 14 - 4 * 3 * 14, 1e-9);
    std::vector<std::string> names = hall.material_names();
    ASSERT_EQ(names.front(), "side_walls");
    EXPECT_NEAR(hall.material_areas().front(), 2 * (24 * 9 - 4 * 3), 1e-9);
    EXPECT_NEAR(hall.surface_area(), 2 * 204 + 24 * 14 + 9 * 14 + 20 * 14 + 3 * 14 + 4 * 14 + 6 * 14, 1e-9);
}

// Exporters leave triangles of no area where a polygon has collinear points; they are dropped before
// the closedness check, here one with a repeated vertex and one on the floor's diagonal, whose middle
// point is rounded to eight digits. Kept, they would give the diagonal three faces.
TEST(ObjFile, DropsTrianglesOfZeroAreaBeforeCheckingClosedness) {
    std::string slivers = "v 3.3333333 2.3333333 0\nf 1 1 7\nf 1 9 7\n";
    room::TriangleMesh mesh = room::parse_obj(box_vertices + box_walls + box_floor + box_ceiling + slivers, "s.obj");
    EXPECT_EQ(mesh.zero_area_dropped, 2u);
    room::MeshRoom room(mesh, "s.obj");
    EXPECT_NEAR(room.volume(), 280, 1e-9);
    EXPECT_NE(room.describe().find("2 of zero area dropped"), std::string::npos) << room.describe();
}

TEST(ObjFile, RefusesVerticesThatAreNotThreeFiniteNumbersNamingTheLine) {
    for (const char *vertex : {"v nan 0 0", "v 0 inf 0", "v 0 0 1e999", "v 1 2", "v 1 2 x"}) {
        std::string text = "# a box\no room\n" + std::string(vertex) + "\n" + box_vertices + box_walls;
        try {
            room::parse_obj(text, "box.obj");
            ADD_FAILURE() << "accepted " << vertex;
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()), "box.obj:3: expected a vertex of three finite numbers \"v x y z\", got \"" +
                                                 std::string(vertex) + "\"");
        }
    }
}

// Every faulty edge is counted by its kind, and the first three are shown.
TEST(ObjFile, AnOpenMeshIsReportedWithEveryFaultyEdgeCounted) {
    struct Case {
        std::string text, message;
    };
    const Case cases[] = {
        {box_vertices + box_walls + box_floor,
         "open.obj: expected a closed mesh, found an open border (4 edges: (0, 0, 4)-(0, 7, 4), (0, 0, 4)-(10, 0, 4), "
         "(0, 7, 4)-(10, 7, 4) and 1 more)"},
        // The ceiling turned over: its border runs the way the walls' do, its diagonal is still shared well.
        {box_vertices + box_walls + box_floor + "f 2 8 6\nf 2 4 8\n",
         "open.obj: expected a closed mesh, found faces of opposite orientation (4 edges: (0, 0, 4)-(0, 7, 4), "
         "(0, 0, 4)-(10, 0, 4), (0, 7, 4)-(10, 7, 4) and 1 more)"},
        {box_vertices + box_walls + box_floor + box_ceiling + "f 2 6 8\n",
         "open.obj: expected a closed mesh, found an open border (1 edge: (0, 0, 4)-(10, 7, 4)); edges shared by "
         "more than two faces (2 edges: (0, 0, 4)-(10, 0, 4), (10, 0, 4)-(10, 7, 4))"},
    };
    for (const Case &c : cases) {
        try {
            room::MeshRoom room(room::parse_obj(c.text, "open.obj"), "open.obj");
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::invalid_argument &e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(MaterialsFile, GivesEveryGroupItsMaterialOrTheDefault) {
    std::vector<room::Material> materials = room::parse_materials(
        R"({"floor": {"absorption": [0.01, 0.02, 0.03, 0.04, 0.05, 0.06], "scattering": 0.2},
            "default": {"absorption": 0.3, "specular_lobe_width": 0.01}})",
        "m.json", {"walls", "floor"});
    ASSERT_EQ(materials.size(), 2u);
    EXPECT_EQ(materials[0].absorption, room::all_bands(0.3));
    EXPECT_EQ(materials[0].specular_lobe_width, room::all_bands(0.01));
    EXPECT_EQ(materials[1].absorption[5], 0.06);
    EXPECT_EQ(materials[1].scattering, room::all_bands(0.2));
}

TEST(MaterialsFile, ReadsBackWhatItWrites) {
    room::Material wood{"floor", {0.01, 0.02, 0.03, 0.04, 0.05, 0.06}, room::all_bands(0.2), room::all_bands(0.05)};
    room::Material plaster{"walls", room::all_bands(0.3), {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, room::all_bands(0.001)};
    std::vector<room::Material> read =
        room::parse_materials(room::materials_text({plaster, wood}), "m.json", {"walls", "floor"});
    ASSERT_EQ(read.size(), 2u);
    for (const auto &[got, want] : {std::pair(read[0], plaster), std::pair(read[1], wood)}) {
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.absorption, want.absorption);
        EXPECT_EQ(got.scattering, want.scattering);
        EXPECT_EQ(got.specular_lobe_width, want.specular_lobe_width);
    }
}

TEST(MaterialsFile, NamesTheEntryThatIsWrong) {
    struct Case {
        const char *text, *message;
    };
    const Case cases[] = {
        {R"({"floor": {"absorption": 1.5}, "default": {}})", "m.json: floor: absorption at 125 Hz: expected a number in [0, 1], got 1.5"},
        {R"({"floor": {"absorption": [0.1, 0.2]}, "default": {}})", "m.json: floor.absorption: expected a number or a list of six numbers"},
        {R"({"floor": {"absorbtion": 0.1}, "default": {}})", "m.json: floor.absorbtion: unknown key"},
        {R"({"floor": {}})", "m.json: no material for the surface group \"walls\""},
        {R"({"stage": {}, "default": {}})", "m.json: \"stage\" names no surface group"},
        {R"({"stage": {}, "default": {}})", "\"stage\" names no surface group of the room; its groups: \"walls\", \"floor\""},
        {R"({"floor": )", "m.json: not valid JSON"},
    };
    for (const Case &c : cases) {
        try {
            room::parse_materials(c.text, "m.json", {"walls", "floor"});
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
