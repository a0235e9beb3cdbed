/*
 * SpecularPath: one mirror path from a source to a receiver, the geometry
 * of an image source: its corners (the source, each reflection point in the
 * order the sound meets them, the receiver), the material of each surface it
 * reflects from and the cosine of its incidence there (the same on the way
 * out: a mirror).
 */
#pragma once

#include <cstdint>
#include <vector>

#include "room/geometry/vec3.h"

namespace room {

struct SpecularPath {
    std::vector<Vec3> points;        ///< source, reflection points, receiver
    std::vector<uint32_t> materials; ///< per reflection
    std::vector<double> cosines;     ///< per reflection, of the incidence to the normal

    size_t order() const { return materials.size(); }
    double length() const {
        double sum = 0;
        for (size_t i = 1; i < points.size(); ++i)
            sum += room::length(points[i] - points[i - 1]);
        return sum;
    }
    /// The direction the sound leaves the source in.
    Vec3 departure() const { return normalize(points[1] - points[0]); }
    /// Unit, from the receiver towards where the sound comes from.
    Vec3 arrival_direction() const { return normalize(points[points.size() - 2] - points.back()); }
};

} // namespace room
