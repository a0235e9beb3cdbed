#include <memory>

#include "room/geometry/mesh_builders.h"
#include "room/geometry/mesh_room.h"
#include "room/geometry/shoebox.h"
#include "room_fixture.h"

namespace {

using room_test::RoomTest;

struct FreePathCase {
    const char *name;
    std::function<std::unique_ptr<room::RoomShape>()> shape;
    room::Vec3 source, receiver;
};

std::vector<FreePathCase> free_path_cases() {
    return {
        {"shoebox_10x7x4", [] { return std::make_unique<room::Shoebox>(room::Vec3{10, 7, 4}); }, {2, 3, 1.5}, {7, 4, 1.7}},
        {"cube_3", [] { return std::make_unique<room::Shoebox>(room::Vec3{3, 3, 3}); }, {1, 1, 1}, {2, 2, 2}},
        {"mesh_box_10x7x4",
         [] { return std::make_unique<room::MeshRoom>(room::box_mesh({10, 7, 4}, 3), "box"); }, {2, 3, 1.5}, {7, 4, 1.7}},
        {"mesh_l_shaped",
         [] {
             return std::make_unique<room::MeshRoom>(
                 room::prism_mesh({{3, 4}, {3, 8}, {0, 8}, {0, 0}, {6, 0}, {6, 4}}, 3.0), "l-shaped");
         },
         {1, 6, 1.5}, {5, 1, 1.2}},
    };
}

class FreePaths : public RoomTest, public ::testing::WithParamInterface<FreePathCase> {};

// Diffuse walls make the free paths those of a uniform, isotropic field, whose mean is 4V/S in any room.
// About 2000 rays × 40 paths; with γ ≈ 0.6 the standard error of the mean is 0.2 %, so 1 % is 5σ.
TEST_P(FreePaths, MeanFreePathIsFourVolumeOverSurface) {
    auto shape = GetParam().shape();
    room::RoomScene scene = room_test::uniform_scene(*shape, room_test::uniform_material(0.0, 1.0),
                                                     GetParam().source, GetParam().receiver, 0.5);
    room::TraceResult result = room::trace(room_test::manager(), scene, room_test::settings(2000, 0.5));
    double expected = 4 * shape->volume() / scene.surface_area();
    for (const room::PathStatistics &band : result.paths[0]) {
        EXPECT_GT(band.free_paths, 60000u);
        EXPECT_NEAR(band.mean_free_path, expected, 0.01 * expected);
        EXPECT_EQ(band.lost_rays, 0u);
    }
    RecordProperty("mean_free_path", std::to_string(room_test::paths(result, 0).mean_free_path));
    RecordProperty("four_v_over_s", std::to_string(expected));
    RecordProperty("relative_variance", std::to_string(room_test::paths(result, 0).free_path_relative_variance));
}

INSTANTIATE_TEST_SUITE_P(Rooms, FreePaths, ::testing::ValuesIn(free_path_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(RoomTest, FreePathVarianceOfTheReferenceRoom) {
    // The relative variance of the free paths in a diffuse 10 × 7 × 4 m room is about 0.37.
    room::Shoebox box({10, 7, 4});
    room::RoomScene scene =
        room_test::uniform_scene(box, room_test::uniform_material(0.0, 1.0), {2, 3, 1.5}, {7, 4, 1.7}, 0.5);
    room::TraceResult result = room::trace(room_test::manager(), scene, room_test::settings(2000, 0.5));
    EXPECT_NEAR(room_test::paths(result, 0).free_path_relative_variance, 0.37, 0.02);
}

} // namespace
