/*
 * The single-precision elementary functions against double precision
 * rounded to float: within 2 ulp over dense sweeps of their useful range,
 * and exact on their special values. erfinv against its published error.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>

#include "zarn/math.h"
#include "zarn/scalar_math.h"

namespace {

// The accuracy tests feed the same float to a function and to a double-precision reference, round
// the reference to float and count the floats between the two results. ordinal turns each float
// into an integer for that count, and sweep keeps the largest distance with its input. Special
// values are compared directly, huge sincos arguments are only checked for range, and erfinv is
// judged by relative error against a Newton solver.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

/// Position of a float on the line of all floats, so ulp distance is a difference.
int64_t ordinal(float x) {
    // Float bits are sign and magnitude, so negative values are mirrored to make the integers rise
    // with the floats. Both zeros map to 0, and the smallest positive and negative subnormals to 1
    // and -1, a distance of 2.
    int32_t bits = std::bit_cast<int32_t>(x);
    return bits < 0 ? -static_cast<int64_t>(bits & 0x7fffffff) : bits;
}
// The distance between two large floats of opposite sign exceeds 32 bits, hence the 64-bit
// ordinals.
int64_t ulp_distance(float a, float b) { return std::llabs(ordinal(a) - ordinal(b)); }

struct Worst {
    int64_t ulp = 0;
    float at = 0;
};

/// Largest ulp error of `f` against `reference` at every `count` points of [lo, hi].
Worst sweep(const std::function<float(float)> &f, const std::function<double(double)> &reference, float lo,
            float hi, int count) {
    Worst worst;
    for (int i = 0; i <= count; ++i) {
        // Counts up to 2^24 convert to float exactly. With lo = -1, hi = 1, count = 2,000,000 and
        // i = 1,500,000 this gives -1 + 1.5 = 0.5. Any rounding of x is harmless because f and the
        // reference receive the same x.
        float x = lo + (hi - lo) * static_cast<float>(i) / static_cast<float>(count);
        int64_t error = ulp_distance(f(x), static_cast<float>(reference(x)));
        if (error > worst.ulp)
            worst = {error, x};
    }
    return worst;
}

float sine(float x) { float s, c; zarn::scalar::sincos(x, s, c); return s; }
float cosine(float x) { float s, c; zarn::scalar::sincos(x, s, c); return c; }

struct SweepCase {
    const char *name;
    float (*f)(float);
    double (*reference)(double);
    float lo, hi;
};

class Within2Ulp : public testing::TestWithParam<SweepCase> {};

TEST_P(Within2Ulp, OnADenseSweep) {
    const SweepCase &c = GetParam();
    Worst worst = sweep(c.f, c.reference, c.lo, c.hi, 2'000'000);
    EXPECT_LE(worst.ulp, 2) << c.name << " at x = " << worst.at;
}

// std::exp and its siblings are overloaded; these wrappers fix the double version so that a plain
// function pointer fits in SweepCase.
double exp_d(double x) { return std::exp(x); }
double log_d(double x) { return std::log(x); }
double sin_d(double x) { return std::sin(x); }
double cos_d(double x) { return std::cos(x); }
double erf_d(double x) { return std::erf(x); }

// The exp sweep stops short of 88.4, where SpecialValues expects infinity although the true
// result, about 2.5e38, still fits a float. The narrow ranges cover points that the wide ones
// barely touch: the wide log sweep steps by 0.5, while the one near 1 steps by 1e-8, finer than
// the float spacing there.
INSTANTIATE_TEST_SUITE_P(
    Functions, Within2Ulp,
    testing::Values(SweepCase{"exp", zarn::scalar::exp, exp_d, -88.37f, 88.37f},
                    SweepCase{"exp near 0", zarn::scalar::exp, exp_d, -1e-3f, 1e-3f},
                    SweepCase{"log", zarn::scalar::log, log_d, 1e-6f, 1e6f},
                    SweepCase{"log near 1", zarn::scalar::log, log_d, 0.99f, 1.01f},
                    SweepCase{"sin", sine, sin_d, -12868.f, 12868.f},
                    SweepCase{"cos", cosine, cos_d, -12868.f, 12868.f},
                    SweepCase{"sin near 0", sine, sin_d, -1.f, 1.f},
                    SweepCase{"cos near pi/2", cosine, cos_d, 1.5f, 1.65f},
                    SweepCase{"erf", zarn::scalar::erf, erf_d, -5.f, 5.f},
                    SweepCase{"erf near 0", zarn::scalar::erf, erf_d, -1e-3f, 1e-3f}),
    [](const auto &info) {
        std::string name = info.param.name;
        // GoogleTest accepts only letters, digits and underscores here, so "cos near pi/2" becomes
        // "cos_near_pi_2". Names must stay distinct after this replacement.
        for (char &ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

TEST(ScalarLog, EveryBinadeIncludingSubnormals) {
    // Walks the bit patterns of all positive finite floats with a stride.
    int64_t worst = 0;
    // Starting at 1 skips zero, and 0x7f800000 is infinity. Equal steps in the bits give each
    // binade about 8,400 samples, however small its values.
    for (uint32_t bits = 1; bits < 0x7f800000u; bits += 997) {
        float x = std::bit_cast<float>(bits);
        worst = std::max(worst, ulp_distance(zarn::scalar::log(x), static_cast<float>(std::log(double(x)))));
    }
    EXPECT_LE(worst, 2);
}

struct SpecialCase {
    const char *name;
    float result, expected;
};

TEST(ScalarMath, SpecialValues) {
    float s = 0, c = 0;
    // Both lambdas overwrite the shared s and c, but return a copy, so later table entries cannot
    // change earlier results.
    auto sin_of = [&](float x) { zarn::scalar::sincos(x, s, c); return s; };
    auto cos_of = [&](float x) { zarn::scalar::sincos(x, s, c); return c; };
    const SpecialCase cases[] = {
        {"exp(-88.4)", zarn::scalar::exp(-88.4f), 0.f},
        {"exp(-inf)", zarn::scalar::exp(-inf), 0.f},
        {"exp(88.4)", zarn::scalar::exp(88.4f), inf},
        {"exp(+inf)", zarn::scalar::exp(inf), inf},
        {"exp(0)", zarn::scalar::exp(0.f), 1.f},
        {"exp(NaN)", zarn::scalar::exp(nan), nan},
        {"log(0)", zarn::scalar::log(0.f), -inf},
        {"log(-0)", zarn::scalar::log(-0.f), -inf},
        {"log(+inf)", zarn::scalar::log(inf), inf},
        {"log(1)", zarn::scalar::log(1.f), 0.f},
        {"log(-1)", zarn::scalar::log(-1.f), nan},
        {"log(-inf)", zarn::scalar::log(-inf), nan},
        {"log(NaN)", zarn::scalar::log(nan), nan},
        {"sin(+inf)", sin_of(inf), nan},
        {"cos(-inf)", cos_of(-inf), nan},
        {"sin(NaN)", sin_of(nan), nan},
        {"sin(0)", sin_of(0.f), 0.f},
        {"cos(0)", cos_of(0.f), 1.f},
        {"erf(0)", zarn::scalar::erf(0.f), 0.f},
        {"erf(4)", zarn::scalar::erf(4.f), 1.f},
        {"erf(-10)", zarn::scalar::erf(-10.f), -1.f},
        {"erf(+inf)", zarn::scalar::erf(inf), 1.f},
        {"erf(-inf)", zarn::scalar::erf(-inf), -1.f},
        {"erf(NaN)", zarn::scalar::erf(nan), nan},
    };
    // NaN is unequal even to itself, so expected NaNs need isnan instead of EXPECT_EQ.
    for (const SpecialCase &sc : cases) {
        if (std::isnan(sc.expected))
            EXPECT_TRUE(std::isnan(sc.result)) << sc.name << " gave " << sc.result;
        else
            EXPECT_EQ(sc.result, sc.expected) << sc.name;
    }
    // EXPECT_EQ treats -0 and 0 as equal, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(zarn::scalar::erf(-0.f))) << "erf(-0) keeps the sign";
}

TEST(ScalarMath, HugeArgumentsStayFinite) {
    for (float x : {1e5f, -3e7f, 1e30f, -3.4e38f}) {
        float s = 0, c = 0;
        zarn::scalar::sincos(x, s, c);
        // Comparisons with NaN are false, so these bounds reject NaN as well as infinity. Accuracy
        // is not measured at this size.
        EXPECT_TRUE(std::abs(s) <= 1.f && std::abs(c) <= 1.f) << x;
    }
}

/// erfinv in double by Newton's method on erf.
double erfinv_reference(double y) {
    double x = 0;
    // For y = 0.5 the first step moves x from 0 to about 0.443, on the way to 0.477. The stopping
    // tolerance is below double's resolution near 1, so the cap ends the loop if rounding keeps
    // the steps from vanishing.
    for (int i = 0; i < 100; ++i) {
        double step = (std::erf(x) - y) / (2 / std::sqrt(M_PI) * std::exp(-x * x));
        x -= step;
        if (std::abs(step) < 1e-17 * std::max(1.0, std::abs(x)))
            break;
    }
    return x;
}

TEST(Erfinv, WithinItsPublishedErrorAndExactAtZero) {
    EXPECT_EQ(zarn::erfinv(0.f), 0.f);
    // The approximation's own error is a few 1e-7 relative (Giles 2010),
    // about three float ulp; single-precision evaluation stays inside it.
    double worst = 0;
    float worst_at = 0;
    // Stopping at 999,999 millionths keeps y strictly inside (-1, 1); erfinv is infinite at the
    // ends.
    for (int i = -999'999; i <= 999'999; ++i) {
        float y = static_cast<float>(i) * 1e-6f;
        if (y == 0)
            continue;
        double exact = erfinv_reference(y);
        double relative = std::abs(zarn::erfinv(y) - exact) / std::abs(exact);
        if (relative > worst)
            worst = relative, worst_at = y;
    }
    EXPECT_LT(worst, 4e-7) << "at " << worst_at;
    char text[32];
    std::snprintf(text, sizeof text, "%.3g at %.6f", worst, worst_at);
    RecordProperty("erfinv_worst_relative_error", text);
}

} // namespace
