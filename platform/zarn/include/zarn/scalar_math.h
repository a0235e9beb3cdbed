/*
 * Single-precision elementary functions for plain floats. The array
 * library's evaluators call the same functions lane by lane, so scalar and
 * array code agree to the bit on them.
 *
 * Special values: exp underflows to 0 below -88.37626 and overflows to +inf
 * above 88.37626; log(0) = -inf, log(+inf) = +inf, log of a negative number
 * or NaN is NaN; sincos(+-inf) = NaN; erf is exactly +-1 for large |x|.
 */
#pragma once

#include <cmath>

namespace zarn::scalar {

// Placeholder bodies; replaced by our own polynomial kernels.
inline float exp(float x) { return std::exp(x); }
inline float log(float x) { return std::log(x); }
inline float erf(float x) { return std::erf(x); }
inline void sincos(float x, float &s, float &c) {
    s = std::sin(x);
    c = std::cos(x);
}

} // namespace zarn::scalar
