/*
 * RoomShape: the closed boundary of a room, as the tracer sees it. Rays
 * start inside; a hit gives the distance, the surface normal facing back
 * into the room and the index of the surface's material.
 */
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "room/geometry/triangle_mesh.h"
#include "room/geometry/vec3.h"

namespace room {

/// Metres off each end of a segment tested for obstruction: more than single-precision rounding there.
inline constexpr double segment_end_margin = 1e-4;

struct Hit {
    double distance;
    Vec3 point;
    Vec3 normal; ///< unit, facing the side the ray came from
    uint32_t material;
};

class RoomShape {
public:
    virtual ~RoomShape() = default;

    /// The first surface along origin + s·direction, s > 0; none when the ray leaves the room.
    virtual std::optional<Hit> intersect(Vec3 origin, Vec3 direction) const = 0;
    virtual bool contains(Vec3 point) const = 0;
    /// Whether the segment from `a` to `b` meets no surface between its ends (a margin of rounding off
    /// each end, which may lie on a surface).
    virtual bool unobstructed(Vec3 a, Vec3 b) const {
        Vec3 d = b - a;
        double distance = length(d);
        double margin = std::min(segment_end_margin, 0.1 * distance);
        std::optional<Hit> hit = intersect(a + d * (margin / distance), d * (1 / distance));
        return !hit || hit->distance >= distance - 2 * margin;
    }
    /// The distance from `point` to the nearest surface.
    virtual double distance_to_surface(Vec3 point) const = 0;
    virtual double volume() const = 0;
    /// The area of each material's surfaces, by material index.
    virtual std::vector<double> material_areas() const = 0;
    /// The area of all its surfaces.
    double surface_area() const {
        double area = 0;
        for (double a : material_areas())
            area += a;
        return area;
    }
    /// The name of each material slot: a wall or a mesh group.
    virtual std::vector<std::string> material_names() const = 0;
    /// A short description for errors and reports.
    virtual std::string describe() const = 0;
    /// Its surfaces as triangles, a group per material slot in the slots' order: for pictures of the room.
    virtual TriangleMesh boundary_mesh() const = 0;
};

} // namespace room
