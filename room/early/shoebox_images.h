/*
 * The image sources of a shoebox, of any order, from its lattice: along
 * each axis the images of i reflections (i < 0 starting at the lower wall)
 * lie at x_s + i L (i even) or (i + 1) L − x_s (i odd), and every image of
 * a box is seen from every point inside it. A path of order |i| + |j| + |k|
 * is the straight line from the image to the receiver, folded back into
 * the box at each wall it crosses.
 */
#pragma once

#include <vector>

#include "room/early/specular_path.h"

namespace room {

/// Every path from `source` to `receiver` in the box [0, size] with at most `order` reflections, by
/// order. The walls are the shoebox's material slots (Shoebox::wall_names).
std::vector<SpecularPath> shoebox_paths(Vec3 size, Vec3 source, Vec3 receiver, size_t order);

} // namespace room
