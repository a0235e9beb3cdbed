/*
 * Random inputs for many-lane calls, for the programs that measure the
 * model: directions above the surface (cos theta at least 0.02) and uniform
 * sample numbers, from a fixed seed, as plain float arrays; and the sample
 * numbers that a seed stands for wherever a user gives one (the tool's
 * `sample --seed`, the Python package).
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

/// Sample numbers u[0], (u[1], u[2]), lane after lane, each uniform in [0, 1)
/// from the top 24 bits of a 64-bit Mersenne twister seeded with `seed`.
/// Drawn in batches, they are the numbers of one batch.
class SeededSampleNumbers {
public:
    explicit SeededSampleNumbers(uint64_t seed) : m_rng(seed) {}

    /// The next `count` lanes' numbers.
    void next(size_t count, std::vector<float> (&u)[3]) {
        for (auto &numbers : u)
            numbers.resize(count);
        for (size_t i = 0; i < count; ++i)
            for (auto &numbers : u)
                numbers[i] = float(m_rng() >> 40) * 0x1p-24f;
    }

private:
    std::mt19937_64 m_rng;
};

/// The first `count` lanes' numbers for `seed`.
inline void seeded_sample_numbers(size_t count, uint64_t seed, std::vector<float> (&u)[3]) {
    SeededSampleNumbers(seed).next(count, u);
}

} // namespace kelvane
