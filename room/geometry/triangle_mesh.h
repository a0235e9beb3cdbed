/*
 * TriangleMesh: a room boundary as triangles, each in a named group (the
 * group decides its material). Vertices at the same position are merged, so
 * that a mesh whose groups repeat their border vertices is still closed.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "room/geometry/vec3.h"

namespace room {

struct TriangleMesh {
    std::vector<Vec3> vertices;
    std::vector<std::array<uint32_t, 3>> triangles;
    std::vector<uint32_t> group_of; ///< per triangle
    std::vector<std::string> groups;
    size_t zero_area_dropped = 0; ///< triangles that weld() removed
    /// The last triangles: open surfaces standing in the room, which sound meets from either side. The
    /// others close the room; the checks, the volume and the winding number count those alone.
    size_t two_sided = 0;

    size_t closing() const { return triangles.size() - two_sided; }
};

/// "(0, 0, 4)": a position in messages.
std::string position_text(Vec3 p);

/// "A, B, C and 2 more": the first of `count` items, of which `shown` are given.
std::string first_few(const std::vector<std::string> &shown, size_t count);

/// Merges each vertex into the first within `tolerance` of it (only those at equal positions when 0) and
/// points the triangles at it; returns the positions merged from a positive distance.
std::vector<Vec3> merge_vertices(TriangleMesh &mesh, double tolerance);

/// Whether the triangle has no area up to the rounding of single-precision coordinates.
bool without_area(const TriangleMesh &mesh, const std::array<uint32_t, 3> &triangle);

/// Merges vertices at equal positions and drops triangles of zero area (up to the rounding of
/// single-precision coordinates), which exporters leave where points of a polygon are collinear.
void weld(TriangleMesh &mesh);

/// Throws std::invalid_argument naming `where` unless every edge of the closing triangles joins exactly two that
/// run along it in opposite directions (a closed, consistently oriented surface); the message
/// counts the edges of each kind of fault and gives the first few.
void check_closed(const TriangleMesh &mesh, const std::string &where);

/// Enclosed volume of the closing triangles, positive when the triangles wind counter-clockwise seen from outside.
double signed_volume(const TriangleMesh &mesh);

/// Generalised winding number of the closing triangles around a point: ±1 inside, 0 outside
/// (Jacobson et al. 2013, with the triangle solid angle of Van Oosterom and Strackee 1983).
double winding_number(const TriangleMesh &mesh, Vec3 point);
/// The same over `count` triangles from `triangles`.
double winding_number(const std::vector<Vec3> &vertices, const std::array<uint32_t, 3> *triangles, size_t count,
                      Vec3 point);

double triangle_area(const TriangleMesh &mesh, size_t triangle);

/// The distance from `point` to the nearest point of the triangle (Ericson, Real-Time Collision Detection, 5.1.5).
double distance_to_triangle(const TriangleMesh &mesh, size_t triangle, Vec3 point);

} // namespace room
