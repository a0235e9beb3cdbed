/*
 * The planar faces of a room's boundary and their characteristic sizes,
 * which set how much a face scatters by diffraction at its edges
 * (room/tracing/size_scattering.h). A mesh's face is its triangles merged
 * where they share an edge, belong to one group and lie in one plane; a
 * shoebox's faces are its six walls.
 *
 * The characteristic size is twice the face's area over its perimeter: the
 * width of a long strip, half the side of a square.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "room/geometry/triangle_mesh.h"

namespace room {

/// Triangles merge into a face where their normals differ by less than this (radians) and their corners
/// lie within `coplanar_distance` of the first triangle's plane.
inline constexpr double coplanar_angle = 1e-3;
inline constexpr double coplanar_distance = 1e-5; ///< metres

/// Twice `area` over `perimeter`.
inline double face_size(double area, double perimeter) { return 2 * area / perimeter; }

struct MeshFaces {
    std::vector<uint32_t> face_of; ///< per triangle
    std::vector<double> sizes;     ///< per face, metres
};

MeshFaces mesh_faces(const TriangleMesh &mesh);

} // namespace room
