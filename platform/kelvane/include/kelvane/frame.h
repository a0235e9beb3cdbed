/*
 * Frame3: an orthonormal frame (s, t, n), n being the normal.
 */
#pragma once

#include "kelvane/vector.h"

namespace kelvane {

template <typename Float> struct Frame3 {
    Vector3<Float> s, t, n;

    /// The local frame itself: s, t, n along x, y, z.
    static Frame3 identity() {
        Float zero(0.f), one(1.f);
        return {Vector3<Float>(one, zero, zero), Vector3<Float>(zero, one, zero), Vector3<Float>(zero, zero, one)};
    }
};

} // namespace kelvane
