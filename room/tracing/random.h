/*
 * RayRandom: the generator of one ray, seeded from the run's seed and the
 * ray's number alone, so that results do not depend on which thread traces
 * which ray (SplitMix64, Steele, Lea and Flood 2014).
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "room/geometry/vec3.h"

namespace room {

class RayRandom {
public:
    RayRandom(uint64_t seed, uint64_t stream, uint64_t ray) : m_state(mix(mix(seed) ^ mix(stream + 0x632be59bd9b4e019ull) ^ ray)) {}

    uint64_t next() { return mix(m_state += 0x9e3779b97f4a7c15ull); }
    /// Uniform in [0, 1), 24 bits: exact as a float.
    float next_float() { return float(next() >> 40) * 0x1p-24f; }
    /// Uniform in [0, 1), 53 bits.
    double next_double() { return double(next() >> 11) * 0x1p-53; }

private:
    static uint64_t mix(uint64_t z) {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    uint64_t m_state;
};

} // namespace room
