/*
 * ListenerFrame: a receiver's orientation, the axes of its spatial
 * responses: x its front, y its left, z its up (the ambisonic and SOFA
 * convention), from a front and an up given in room axes; the up is made
 * orthogonal to the front.
 */
#pragma once

#include <cmath>
#include <stdexcept>
#include <string>

#include "room/geometry/vec3.h"

namespace room {

class ListenerFrame {
public:
    /// Front +x, up +z: the room's own axes.
    ListenerFrame() = default;
    /// Throws std::invalid_argument naming `front_name` or `up_name` unless both are finite and non-zero
    /// and up is not along front.
    ListenerFrame(Vec3 front, Vec3 up, const std::string &front_name = "listener front",
                  const std::string &up_name = "listener up") {
        auto finite = [](Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); };
        if (!finite(front) || !(length(front) > 0))
            throw std::invalid_argument(front_name + ": expected a direction, got a zero or non-finite vector");
        m_front = normalize(front);
        Vec3 upright = up - dot(up, m_front) * m_front;
        if (!finite(up) || !(length(upright) > 1e-6 * length(up)))
            throw std::invalid_argument(up_name + ": expected a direction across the front, got one along it or zero");
        m_up = normalize(upright);
        m_left = cross(m_up, m_front);
    }

    Vec3 front() const { return m_front; }
    Vec3 up() const { return m_up; }

    /// A direction in room axes in the listener's: (front, left, up) components.
    Vec3 to_listener(Vec3 d) const { return {dot(d, m_front), dot(d, m_left), dot(d, m_up)}; }

private:
    Vec3 m_front{1, 0, 0}, m_up{0, 0, 1}, m_left{0, 1, 0};
};

} // namespace room
