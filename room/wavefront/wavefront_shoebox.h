/*
 * The shoebox [0, Lx] × [0, Ly] × [0, Lz] for a wavefront of rays, in array
 * arithmetic: every lane's nearest wall and the wall's inward normal. Walls
 * are numbered as in Shoebox: x_min, x_max, y_min, y_max, floor, ceiling.
 */
#pragma once

#include <limits>

#include "room/geometry/vec3.h"
#include "zarn/math.h"

namespace room::wavefront {

template <typename Float> using Vector = zarn::Array<Float, 3>;

template <typename Float> struct WallHit {
    Float distance;   ///< along the ray to the nearest wall
    Float wall;       ///< the wall's number, as a float
    Vector<Float> normal; ///< pointing into the room
};

/// Distance to the wall of one axis that the ray moves towards; +inf along it.
template <typename Float> Float axis_distance(const Float &origin, const Float &direction, double size) {
    const Float inf(std::numeric_limits<float>::infinity()), zero(0.f);
    Float to_far = (Float(float(size)) - origin) / direction, to_near = -origin / direction;
    return zarn::select(direction > zero, to_far, zarn::select(direction < zero, to_near, inf));
}

template <typename Float> WallHit<Float> nearest_wall(const Vector<Float> &o, const Vector<Float> &d, Vec3 size) {
    const Float zero(0.f), one(1.f), minus_one(-1.f);
    Float tx = axis_distance(o[0], d[0], size.x), ty = axis_distance(o[1], d[1], size.y),
          tz = axis_distance(o[2], d[2], size.z);
    Float t = zarn::min(tx, zarn::min(ty, tz));
    auto on_x = t == tx, on_y = t == ty && !on_x, on_z = !(on_x || on_y);
    auto positive = [&](int k) { return d[k] > zero; };
    Float wall = zarn::select(on_x, zarn::select(positive(0), one, zero),
                              zarn::select(on_y, zarn::select(positive(1), Float(3.f), Float(2.f)),
                                           zarn::select(positive(2), Float(5.f), Float(4.f))));
    // The inward normal opposes the direction of travel on the wall's axis.
    auto inward = [&](auto on_axis, int k) {
        return zarn::select(on_axis, zarn::select(positive(k), minus_one, one), zero);
    };
    return {t, wall, Vector<Float>(inward(on_x, 0), inward(on_y, 1), inward(on_z, 2))};
}

} // namespace room::wavefront
