/*
 * LaneRandom: the random numbers of a wavefront, made inside its kernels.
 * A number is a hash of the run's seed, the stream (0 for the directions
 * rays leave the source in, b for the b-th bounce), the ray's number and
 * its place in the stream: it depends on nothing else (not on the thread
 * count, nor on whether the pass records derivatives or replays a path),
 * and no number ever travels from the host.
 *
 * The host mixes seed and stream into two 32-bit keys (SplitMix64's
 * finaliser, Steele, Lea and Flood 2014), which reach the kernel as
 * one-element inputs, so every bounce runs the same compiled code; each
 * lane hashes its ray number with them through Wellons' "lowbias32"
 * (hash-prospector, 2018), a bijection of 32-bit words, so the rays of a
 * stream never share their numbers.
 */
#pragma once

#include <cstdint>

#include "zarn/lane_index.h"
#include "zarn/traits.h"

namespace room::wavefront {

template <typename Float> class LaneRandom {
public:
    using UInt32 = zarn::uint32_array_t<Float>;

    LaneRandom(uint64_t seed, uint64_t stream, const UInt32 &ray) {
        uint64_t keys = mix(mix(seed) ^ mix(stream + 0x632be59bd9b4e019ull));
        m_state = hash(hash(ray ^ key(uint32_t(keys))) ^ key(uint32_t(keys >> 32)));
    }

    /// The next number of every lane, uniform in [0, 1) with 24 bits (exact as a float).
    Float next_float() {
        m_state = m_state + UInt32(0x9e3779b9u);
        UInt32 top = hash(m_state) >> UInt32(8u);
        return zarn::to_float(top) * Float(0x1p-24f);
    }

private:
    static UInt32 hash(UInt32 x) {
        x = x ^ (x >> UInt32(16u));
        x = x * UInt32(0x7feb352du);
        x = x ^ (x >> UInt32(15u));
        x = x * UInt32(0x846ca68bu);
        return x ^ (x >> UInt32(16u));
    }
    static UInt32 key(uint32_t value) { return UInt32::from_vector({value}); }
    static uint64_t mix(uint64_t z) {
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }

    UInt32 m_state;
};

} // namespace room::wavefront
