/*
 * FixedSum: a sum in 128-bit fixed point. Integer addition does not depend
 * on the order of the terms, so sums gathered by any number of threads are
 * the same to the last bit.
 */
#pragma once

#include <cmath>

namespace room {

class FixedSum {
public:
    void add(double value) { m_units += static_cast<__int128>(std::nearbyint(std::ldexp(value, fraction_bits))); }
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
    __int128 m_units = 0;
};

} // namespace room
