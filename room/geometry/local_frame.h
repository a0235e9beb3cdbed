/*
 * LocalFrame: an orthonormal frame (s, t, n) around a surface normal n, the
 * frame in which the reflection model takes and returns directions
 * (Duff et al. 2017, "Building an orthonormal basis, revisited"). Written
 * once over the vector type: a room point (Vec3) for the scalar tracer, an
 * array of lanes for the wavefront.
 */
#pragma once

#include <cmath>
#include <type_traits>
#include <utility>

#include "room/geometry/vec3.h"
#include "zarn/math.h"

namespace room {

/// ±1 by the sign of z: the two halves of the frame's formula.
inline double frame_sign(double z) { return std::copysign(1.0, z); }
template <typename Float> Float frame_sign(const Float &z) {
    return zarn::select(z >= Float(0.f), Float(1.f), Float(-1.f));
}

template <typename Vector> struct LocalFrame {
    using Scalar = std::decay_t<decltype(std::declval<const Vector &>()[0])>;
    Vector s, t, n;

    explicit LocalFrame(const Vector &normal) : n(normal) {
        Scalar sign = frame_sign(n[2]);
        Scalar a = Scalar(-1.f) / (sign + n[2]), b = n[0] * n[1] * a;
        s = Vector{Scalar(1.f) + sign * n[0] * n[0] * a, sign * b, -sign * n[0]};
        t = Vector{b, sign + n[1] * n[1] * a, -n[1]};
    }

    Vector to_local(const Vector &v) const { return {dot(v, s), dot(v, t), dot(v, n)}; }
    Vector to_world(const Vector &v) const {
        return {s[0] * v[0] + t[0] * v[1] + n[0] * v[2], s[1] * v[0] + t[1] * v[1] + n[1] * v[2],
                s[2] * v[0] + t[2] * v[1] + n[2] * v[2]};
    }
};

} // namespace room
