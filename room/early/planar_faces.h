/*
 * The planar faces of a room mesh: its triangles merged where they lie in
 * one plane, share an edge and belong to one group (one material). Image
 * sources mirror in these faces, and a reflection point counts only inside
 * its face, which may be any polygon (concave, with holes): the union of
 * its triangles.
 *
 * Conventions: a face's normal is unit and faces into the room (the side
 * sound reflects from); a point's signed distance is positive there.
 */
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "room/geometry/triangle_mesh.h"
#include "room/geometry/vec3.h"

namespace room {

struct PlanarFace {
    Vec3 normal;
    double offset = 0; ///< dot(normal, p) on the plane
    uint32_t material = 0;
    std::vector<std::array<Vec3, 3>> triangles;
    Vec3 lower, upper; ///< the triangles' bounding box

    double signed_distance(Vec3 p) const { return dot(normal, p) - offset; }
    /// The point's mirror image in the plane.
    Vec3 mirror(Vec3 p) const { return p - 2 * signed_distance(p) * normal; }
    /// Whether a point of the plane lies on the face, its edges included.
    bool contains(Vec3 p) const;
};

/// Triangles whose normals differ by less than this (radians) and whose corners lie within
/// `plane_distance` of one plane merge.
inline constexpr double face_angle_tolerance = 1e-3;
inline constexpr double face_distance_tolerance = 1e-5; ///< metres

/// The faces of a closed mesh (either winding), largest first.
std::vector<PlanarFace> planar_faces(const TriangleMesh &mesh);

} // namespace room
