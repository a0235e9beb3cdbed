/*
 * The order of an in-kernel sum (Op::Sum), the same in every evaluator, so
 * that sums agree to the bit between them and whatever the thread count:
 *
 *   - lanes are cut into chunks of `sum_chunk_lanes`, from lane 0 (the
 *     last may be short); a task runs one or more whole chunks;
 *   - in a chunk, lane i adds into accumulator i mod `sum_accumulators`, in
 *     the order of the lanes, starting from 0: floats as doubles, unsigned
 *     integers modulo 2^64;
 *   - a chunk's accumulators are combined pairwise (0+1, 2+3, ..., then
 *     the pairs' sums pairwise, and so on);
 *   - the chunks' sums are added in chunk order, starting from 0, and the
 *     total is rounded once to the element type (integers modulo 2^32).
 *
 * Blocks of lanes that an evaluator runs inside a chunk start at multiples
 * of `sum_accumulators`, so lane i of a block adds into (first + i) mod 16.
 */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zarn/jit.h"

namespace zarn {

constexpr size_t sum_chunk_lanes = 1024;
constexpr size_t sum_accumulators = 16;

/// One sum's accumulators in one chunk: doubles, or 64-bit integers.
struct SumAccumulators {
    uint64_t slots[sum_accumulators] = {};
};

/// A float sum's accumulator holds the bits of a double.
inline double as_double(uint64_t bits) { return std::bit_cast<double>(bits); }
inline uint64_t double_bits(double d) { return std::bit_cast<uint64_t>(d); }

/// A chunk's accumulators combined pairwise, as the bits of a double or an integer.
inline uint64_t combine_chunk(const SumAccumulators &a, VarType type) {
    uint64_t level[sum_accumulators];
    std::memcpy(level, a.slots, sizeof(level));
    for (size_t n = sum_accumulators; n > 1; n /= 2)
        for (size_t k = 0; k < n / 2; ++k)
            level[k] = type == VarType_Float32 ? double_bits(as_double(level[2 * k]) + as_double(level[2 * k + 1]))
                                               : level[2 * k] + level[2 * k + 1];
    return level[0];
}

/// The chunks' sums in chunk order, rounded to the element type; its bits.
inline uint32_t combine_chunks(const std::vector<uint64_t> &chunks, VarType type) {
    if (type == VarType_Float32) {
        double total = 0;
        for (uint64_t c : chunks)
            total += as_double(c);
        return std::bit_cast<uint32_t>(static_cast<float>(total));
    }
    uint64_t total = 0;
    for (uint64_t c : chunks)
        total += c;
    return static_cast<uint32_t>(total);
}

} // namespace zarn
