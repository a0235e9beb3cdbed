/*
 * Flat faces of a mesh: coplanar triangles of one group merged, their
 * border loops wound as the triangles are, so that a hole winds the other way.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "room/geometry/flat_faces.h"
#include "room/geometry/mesh_builders.h"

namespace {

using room::Vec3;

TEST(FlatFaces, AFaceAroundAnotherGroupHasItAsAHoleWoundTheOtherWay) {
    // The middle of the nine cells of the x_min wall is a door of its own group.
    room::TriangleMesh mesh = room::box_mesh({3, 3, 3}, 3);
    mesh.groups.push_back("door");
    size_t door_cells = 0;
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        Vec3 centre{};
        for (uint32_t v : mesh.triangles[t])
            centre = centre + mesh.vertices[v] * (1.0 / 3);
        if (centre.x == 0 && centre.y > 1 && centre.y < 2 && centre.z > 1 && centre.z < 2)
            mesh.group_of[t] = uint32_t(mesh.groups.size() - 1), ++door_cells;
    }
    ASSERT_EQ(door_cells, 2u);
    std::vector<room::FlatFace> found = room::flat_faces(mesh);
    ASSERT_EQ(found.size(), 7u);
    auto wall = std::find_if(found.begin(), found.end(), [](const room::FlatFace &f) { return f.group == 0; });
    ASSERT_EQ(wall->loops.size(), 2u);
    EXPECT_NEAR(wall->area, 8, 1e-12);
    // The signed area of each loop about the face's normal: the outer loop's +9, the hole's -1.
    std::vector<double> signed_areas;
    for (const std::vector<Vec3> &loop : wall->loops) {
        Vec3 sum{};
        for (size_t k = 0; k < loop.size(); ++k)
            sum = sum + room::cross(loop[k], loop[(k + 1) % loop.size()]);
        signed_areas.push_back(room::dot(sum, wall->normal) / 2);
    }
    std::sort(signed_areas.begin(), signed_areas.end());
    EXPECT_NEAR(signed_areas[0], -1, 1e-12);
    EXPECT_NEAR(signed_areas[1], 9, 1e-12);
    EXPECT_NEAR(wall->normal.x, -1, 1e-12) << "out of the room";
}

} // namespace
