/*
 * Random inputs for many-lane calls, for the programs that measure the
 * model: directions above the surface (cos theta at least 0.02) and uniform
 * sample numbers, from a fixed seed, as plain float arrays.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "kelvane/lane_call.h"

namespace kelvane {

inline LaneInputs random_lanes(size_t lanes, uint32_t seed) {
    LaneInputs in;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    auto direction = [&](std::vector<float> *d) {
        float z = 0.02f + 0.98f * unit(rng), phi = 6.2831853f * unit(rng), r = std::sqrt(1.f - z * z);
        d[0].push_back(r * std::cos(phi)), d[1].push_back(r * std::sin(phi)), d[2].push_back(z);
    };
    for (size_t i = 0; i < lanes; ++i) {
        direction(in.wi);
        direction(in.wo);
        for (auto &u : in.u)
            u.push_back(unit(rng));
    }
    return in;
}

} // namespace kelvane
