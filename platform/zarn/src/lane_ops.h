/*
 * What each operation computes in one lane. Evaluators and reductions use
 * these, so every path agrees to the bit. Booleans are bytes holding 0 or 1.
 * Elementary functions come from zarn::scalar, exactly as plain floats use
 * them.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "zarn/scalar_math.h"

namespace zarn::lane {

using Bool = uint8_t;

struct Add { template <class T> T operator()(T a, T b) const { return a + b; } };
struct Sub { template <class T> T operator()(T a, T b) const { return a - b; } };
struct Mul { template <class T> T operator()(T a, T b) const { return a * b; } };
struct Div { float operator()(float a, float b) const { return a / b; } };
struct Neg { template <class T> T operator()(T a) const { return -a; } };
struct Fma {
    float operator()(float a, float b, float c) const { return std::fma(a, b, c); }
    uint32_t operator()(uint32_t a, uint32_t b, uint32_t c) const { return a * b + c; }
};
struct Abs {
    float operator()(float a) const { return std::fabs(a); }
    uint32_t operator()(uint32_t a) const { return a; }
};
// A failed comparison (NaN) keeps the first operand.
struct Min { template <class T> T operator()(T a, T b) const { return b < a ? b : a; } };
struct Max { template <class T> T operator()(T a, T b) const { return a < b ? b : a; } };
struct MulOrZero { float operator()(float a, float b) const { return b == 0.f ? 0.f : a * b; } };

struct Rcp { float operator()(float a) const { return 1.f / a; } };
struct Sqrt { float operator()(float a) const { return std::sqrt(a); } };
struct Rsqrt { float operator()(float a) const { return 1.f / std::sqrt(a); } };
struct Exp { float operator()(float a) const { return scalar::exp(a); } };
struct Log { float operator()(float a) const { return scalar::log(a); } };
struct Erf { float operator()(float a) const { return scalar::erf(a); } };
struct Sin {
    float operator()(float a) const {
        float s, c;
        scalar::sincos(a, s, c);
        return s;
    }
};
struct Cos {
    float operator()(float a) const {
        float s, c;
        scalar::sincos(a, s, c);
        return c;
    }
};

// Ordered comparisons: false when either side is NaN; Neq is their negation.
struct Eq { template <class T> Bool operator()(T a, T b) const { return a == b; } };
struct Neq { template <class T> Bool operator()(T a, T b) const { return a != b; } };
struct Lt { template <class T> Bool operator()(T a, T b) const { return a < b; } };
struct Le { template <class T> Bool operator()(T a, T b) const { return a <= b; } };
struct Gt { template <class T> Bool operator()(T a, T b) const { return a > b; } };
struct Ge { template <class T> Bool operator()(T a, T b) const { return a >= b; } };

struct And { template <class T> T operator()(T a, T b) const { return a & b; } };
struct Or { template <class T> T operator()(T a, T b) const { return a | b; } };
struct Xor { template <class T> T operator()(T a, T b) const { return a ^ b; } };
struct Not {
    Bool operator()(Bool a) const { return a ^ 1; }
    uint32_t operator()(uint32_t a) const { return ~a; }
};

struct Shl { uint32_t operator()(uint32_t a, uint32_t b) const { return b < 32 ? a << b : 0u; } };
struct Shr { uint32_t operator()(uint32_t a, uint32_t b) const { return b < 32 ? a >> b : 0u; } };

struct Select { template <class T> T operator()(Bool m, T t, T f) const { return m ? t : f; } };

/// Value conversion from S to T: to bool is "non-zero"; float to uint32
/// truncates and saturates (NaN and negatives give 0).
template <class T, class S> struct Cast {
    T operator()(S a) const {
        if constexpr (std::is_same_v<T, Bool>)
            return a != S(0);
        else if constexpr (std::is_same_v<T, uint32_t> && std::is_same_v<S, float>) {
            float clamped = a > 0.f ? a : 0.f;
            clamped = clamped < 4294967040.f ? clamped : 4294967040.f;
            return a >= 4294967296.f ? 0xFFFFFFFFu : static_cast<uint32_t>(clamped);
        } else
            return static_cast<T>(a);
    }
};

template <class T, class S> struct Bitcast {
    T operator()(S a) const {
        T result;
        std::memcpy(&result, &a, sizeof(T));
        return result;
    }
};

} // namespace zarn::lane
