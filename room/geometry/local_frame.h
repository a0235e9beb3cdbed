/*
 * LocalFrame: an orthonormal frame (s, t, n) around a surface normal n, the
 * frame in which the reflection model takes and returns directions
 * (Duff et al. 2017, "Building an orthonormal basis, revisited").
 */
#pragma once

#include <cmath>

#include "room/geometry/vec3.h"

namespace room {

struct LocalFrame {
    Vec3 s, t, n;

    explicit LocalFrame(Vec3 normal) : n(normal) {
        double sign = std::copysign(1.0, n.z);
        double a = -1.0 / (sign + n.z);
        double b = n.x * n.y * a;
        s = {1.0 + sign * n.x * n.x * a, sign * b, -sign * n.x};
        t = {b, sign + n.y * n.y * a, -n.y};
    }

    Vec3 to_local(Vec3 v) const { return {dot(v, s), dot(v, t), dot(v, n)}; }
    Vec3 to_world(Vec3 v) const { return s * v.x + t * v.y + n * v.z; }
};

} // namespace room
