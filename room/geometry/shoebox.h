/*
 * Shoebox: the box [0, Lx] × [0, Ly] × [0, Lz], intersected analytically.
 * Its six walls are material slots, in the order of wall_names.
 */
#pragma once

#include <array>

#include "room/geometry/room_shape.h"

namespace room {

class Shoebox : public RoomShape {
public:
    static constexpr std::array<const char *, 6> wall_names = {"x_min", "x_max", "y_min", "y_max", "floor", "ceiling"};

    /// Throws std::invalid_argument unless every side is positive and finite.
    explicit Shoebox(Vec3 size);

    std::optional<Hit> intersect(Vec3 origin, Vec3 direction) const override;
    bool contains(Vec3 point) const override;
    double distance_to_surface(Vec3 point) const override;
    double volume() const override { return m_size.x * m_size.y * m_size.z; }
    std::vector<double> material_areas() const override;
    std::vector<std::string> material_names() const override;
    std::string describe() const override;
    TriangleMesh boundary_mesh() const override;
    Vec3 size() const { return m_size; }

private:
    Vec3 m_size;
};

} // namespace room
