/*
 * Reading a room's boundary from an OBJ file, as modelling programs export
 * it. A face's group, which decides its material, is the name of its
 * material when the file assigns materials (`usemtl`); then `g` and `o`
 * names are ignored, since exporters write one object per drawn part and
 * one material per acoustic surface. Without `usemtl`, the `g` (or `o`)
 * name groups the faces. Polygons are triangulated; the .mtl file is not read.
 */
#pragma once

#include <string>

#include "room/geometry/triangle_mesh.h"

namespace room {

/// Reads and welds an OBJ file. Throws std::invalid_argument naming the file, and the line
/// for a vertex that is not three finite numbers.
TriangleMesh load_obj(const std::string &path);

/// The same from the text of an OBJ file; `where` names it in errors.
TriangleMesh parse_obj(const std::string &text, const std::string &where);

/// The triangles as the file draws them, every vertex its own: for repair_mesh, which welds them.
TriangleMesh load_obj_as_drawn(const std::string &path);
TriangleMesh parse_obj_as_drawn(const std::string &text, const std::string &where);

} // namespace room
