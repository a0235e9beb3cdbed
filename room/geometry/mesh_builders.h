/*
 * Closed room meshes made in code: a box whose walls are split into a grid
 * of triangles, and a prism over a simple polygon. Both wind
 * counter-clockwise seen from outside; `write_obj` saves a mesh with its
 * groups.
 */
#pragma once

#include <string>
#include <vector>

#include "room/geometry/triangle_mesh.h"

namespace room {

/// The box [0, size], each wall a grid of `cells` × `cells` squares of two triangles, in groups named like
/// the shoebox walls.
TriangleMesh box_mesh(Vec3 size, int cells = 1);

/// The polygon (x, y), counter-clockwise and star-shaped around its first vertex, from z = 0 to `height`;
/// groups "floor", "ceiling" and "walls".
TriangleMesh prism_mesh(const std::vector<std::pair<double, double>> &polygon, double height);

/// The mesh as OBJ text, a `g` line before each group's faces.
std::string obj_text(const TriangleMesh &mesh);
/// Writes obj_text atomically; throws std::runtime_error naming the path when it cannot.
void write_obj(const TriangleMesh &mesh, const std::string &path);

} // namespace room
