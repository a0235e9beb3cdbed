#include <cmath>
#include <filesystem>
#include <fstream>

#include "room/acoustics/materials_file.h"
#include "room/geometry/mesh_builders.h"
#include "room/geometry/mesh_room.h"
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
