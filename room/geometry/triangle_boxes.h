/*
 * TriangleBoxes: a bounding-volume hierarchy (Embree's) over the boxes of a
 * mesh's triangles, each grown by a margin, for the searches that repairing
 * and checking a mesh need: the triangles near a point, and the pairs of
 * triangles that may touch. Both give candidates; the caller decides.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "room/geometry/triangle_mesh.h"

namespace room {

class TriangleBoxes {
public:
    /// Throws std::runtime_error when the intersection library cannot start.
    TriangleBoxes(const TriangleMesh &mesh, double margin);
    ~TriangleBoxes();

    /// The triangles whose grown box holds `point`, in increasing order.
    std::vector<uint32_t> near(Vec3 point) const;
    /// The pairs i < j of triangles whose grown boxes overlap, in increasing order.
    std::vector<std::pair<uint32_t, uint32_t>> overlapping() const;

private:
    struct Embree;
    std::vector<float> m_boxes; ///< per triangle: lower x, y, z, upper x, y, z
    std::unique_ptr<Embree> m_embree;
};

} // namespace room
