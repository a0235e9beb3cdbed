#include "room/geometry/shoebox.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "room/geometry/mesh_builders.h"

namespace room {

Shoebox::Shoebox(Vec3 size) : m_size(size) {
    for (int axis = 0; axis < 3; ++axis)
        if (!(size[axis] > 0 && std::isfinite(size[axis])))
            throw std::invalid_argument("shoebox: expected three positive sizes in metres");
}

std::optional<Hit> Shoebox::intersect(Vec3 origin, Vec3 direction) const {
    double nearest = std::numeric_limits<double>::infinity();
    int wall = -1;
    for (int axis = 0; axis < 3; ++axis) {
        double d = direction[axis];
        if (d == 0)
            continue;
        double plane = d > 0 ? m_size[axis] : 0.0;
        double s = (plane - origin[axis]) / d;
        if (s < nearest) {
            nearest = s;
            wall = 2 * axis + (d > 0);
        }
    }
    if (wall < 0 || !(nearest >= 0))
        return std::nullopt;
    int axis = wall / 2;
    Vec3 point = origin + direction * nearest, normal;
    // Land exactly on the wall so that the next segment starts inside.
    point[axis] = wall % 2 ? m_size[axis] : 0.0;
    for (int other = 0; other < 3; ++other)
        if (other != axis)
            point[other] = std::fmin(std::fmax(point[other], 0.0), m_size[other]);
    normal[axis] = wall % 2 ? -1.0 : 1.0;
    return Hit{nearest, point, normal, uint32_t(wall)};
}

bool Shoebox::contains(Vec3 p) const {
    for (int axis = 0; axis < 3; ++axis)
        if (!(p[axis] > 0 && p[axis] < m_size[axis]))
            return false;
    return true;
}

double Shoebox::distance_to_surface(Vec3 p) const {
    double nearest = std::numeric_limits<double>::infinity();
    for (int axis = 0; axis < 3; ++axis)
        nearest = std::min({nearest, std::fabs(p[axis]), std::fabs(m_size[axis] - p[axis])});
    return nearest;
}

TriangleMesh Shoebox::boundary_mesh() const { return box_mesh(m_size); }

std::vector<double> Shoebox::material_areas() const {
    double yz = m_size.y * m_size.z, xz = m_size.x * m_size.z, xy = m_size.x * m_size.y;
    return {yz, yz, xz, xz, xy, xy};
}

std::vector<std::string> Shoebox::material_names() const { return {wall_names.begin(), wall_names.end()}; }

std::string Shoebox::describe() const {
    std::ostringstream text;
    text << "shoebox " << m_size.x << " x " << m_size.y << " x " << m_size.z << " m";
    return text.str();
}

} // namespace room
