/*
 * FixedSum: a sum in 128-bit fixed point. Integer addition does not depend
 * on the order of the terms, so sums gathered by any number of threads are
 * the same to the last bit.
 */
#pragma once

#include <cmath>
#include <cstdint>

namespace room {

class FixedSum {
public:
    void add(double value) {
        if (value >= 0 && value < 0x1p62) {
            // value = halves / 2 + rest, both exact, rest in [0, 0.5): two conversions the processor makes,
            // instead of one to 128 bits in software, with the same rounding.
            double halves = std::floor(2 * value);
            double rest = value - 0.5 * halves;
            m_units += static_cast<__int128>(static_cast<int64_t>(halves)) * (static_cast<__int128>(1) << 63) +
                       std::llrint(rest * one_unit_inverse); // a power of two: exact, as ldexp is, without its call
        } else {
            m_units += static_cast<__int128>(std::nearbyint(std::ldexp(value, fraction_bits)));
        }
    }
    FixedSum &operator+=(const FixedSum &other) {
        m_units += other.m_units;
        return *this;
    }
    double value() const { return std::ldexp(static_cast<double>(m_units), -fraction_bits); }
    /// The sum in its units, to carry it elsewhere and add it there exactly.
    __int128 units() const { return m_units; }
    static FixedSum from_units(__int128 units) {
        FixedSum sum;
        sum.m_units = units;
        return sum;
    }

private:
    static constexpr int fraction_bits = 64;
    static constexpr double one_unit_inverse = 0x1p64; // 2^fraction_bits
    __int128 m_units = 0;
};

} // namespace room
