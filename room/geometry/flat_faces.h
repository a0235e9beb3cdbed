/*
 * Flat faces of a triangle mesh, as a picture of the room shows them: the
 * triangles of one group that share edges and lie in one plane, merged.
 * Each face's outline is the loops of its border edges, wound as its
 * triangles are (counter-clockwise seen from the side the normal points
 * to), so that holes wind the other way.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "room/geometry/triangle_mesh.h"

namespace room {

struct FlatFace {
    std::vector<size_t> triangles;
    std::vector<std::vector<Vec3>> loops; ///< the border: the outer loop and any holes
    uint32_t group = 0;
    Vec3 normal;   ///< unit, (b − a) × (c − a) of its triangles
    Vec3 centroid; ///< area-weighted
    double area = 0;
    bool two_sided = false; ///< a panel standing in the room
};

/// The mesh's flat faces, in the order of their first triangles.
std::vector<FlatFace> flat_faces(const TriangleMesh &mesh);

} // namespace room
