/*
 * The derivatives of the decay parameters with respect to an echogram's
 * bins against central differences in double, bin by bin, on a noisy
 * decay; the values are analyse_decay's own.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "room/analysis/decay_analysis.h"
#include "room/analysis/decay_derivatives.h"

namespace {

constexpr double bin_width = 1e-3;

/// A decay of `t60` after `delay` empty bins, each bin scaled by a random factor in [0.5, 1.5]: a rough
/// simulated echogram, so that no bin's derivative hides behind a closed form.
std::vector<double> noisy_echogram(double t60, size_t delay, double duration, unsigned seed) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> factor(0.5, 1.5);
    std::vector<double> echogram(delay, 0.0);
    double rate = 6 * std::log(10.0) / t60;
    for (double t = 0; t < duration; t += bin_width)
        echogram.push_back(std::exp(-rate * t) * factor(random));
    return echogram;
}

/// The difference step for a bin: 1e-4 of it, but no less than 1e-7 of the peak, for the tail
/// bins' own size would drown the difference in the rounding of sums over a thousand bins.
double step(double bin, double peak) { return std::min(0.5 * bin, 1e-4 * std::max(bin, 1e-3 * peak)); }

/// Which bins a decay time's regression used: a difference step must not move them.
std::pair<size_t, size_t> fit_range(const std::vector<double> &echogram, room::DecayParameter p) {
    room::DecayParameters d = room::analyse_decay(echogram, bin_width);
    const room::DecayFit &fit = p == room::DecayParameter::edt   ? d.edt_fit
                                : p == room::DecayParameter::t20 ? d.t20_fit
                                                                 : d.t30_fit;
    return {fit.first, fit.last};
}

double analysed(const std::vector<double> &echogram, room::DecayParameter p) {
    room::DecayParameters d = room::analyse_decay(echogram, bin_width);
    switch (p) {
    case room::DecayParameter::edt: return d.edt;
    case room::DecayParameter::t20: return d.t20;
    case room::DecayParameter::t30: return d.t30;
    case room::DecayParameter::c50: return d.c50;
    case room::DecayParameter::c80: return d.c80;
    case room::DecayParameter::d50: return d.d50;
    case room::DecayParameter::ts: return d.ts;
    }
    return NAN;
}

class DecayDerivatives : public ::testing::TestWithParam<room::DecayParameter> {};

TEST_P(DecayDerivatives, AgreeWithCentralDifferencesInEveryBin) {
    const room::DecayParameter p = GetParam();
    const std::vector<double> echogram = noisy_echogram(0.8, 12, 1.6, 7);
    room::ParameterGradient g = room::parameter_gradient(echogram, bin_width, p);
    ASSERT_EQ(g.value, analysed(echogram, p)) << "the value is analyse_decay's";
    ASSERT_EQ(g.d_bin.size(), echogram.size());
    double largest = 0, peak = 0;
    for (double d : g.d_bin)
        largest = std::max(largest, std::fabs(d));
    for (double e : echogram)
        peak = std::max(peak, e);
    ASSERT_GT(largest, 0);
    bool decay_time = p == room::DecayParameter::edt || p == room::DecayParameter::t20 || p == room::DecayParameter::t30;
    size_t compared = 0;
    for (size_t b = 0; b < echogram.size(); ++b) {
        // Before the arrival a bin would move time zero: held fixed, derivative 0.
        if (!(echogram[b] > 0)) {
            EXPECT_EQ(g.d_bin[b], 0) << "bin " << b;
            continue;
        }
        double h = step(echogram[b], peak);
        std::vector<double> up = echogram, down = echogram;
        up[b] += h, down[b] -= h;
        if (decay_time && (fit_range(up, p) != fit_range(echogram, p) || fit_range(down, p) != fit_range(echogram, p)))
            continue; // the range moved by a bin: a step the derivative rightly ignores
        double difference = (analysed(up, p) - analysed(down, p)) / (2 * h);
        // Truncation is h² small; rounding is 1e-12 of the value (the regressions' sums cancel three
        // digits or so) over the step.
        EXPECT_NEAR(g.d_bin[b], difference, 1e-6 * largest + 1e-12 * std::fabs(g.value) / h) << "bin " << b;
        ++compared;
    }
    EXPECT_GT(compared, echogram.size() * 9 / 10);
}

INSTANTIATE_TEST_SUITE_P(Parameters, DecayDerivatives, ::testing::ValuesIn(room::decay_parameters),
                         [](const auto &info) { return std::string(room::parameter_name(info.param)); });

TEST(DecayDerivatives, DecayTimesThatCannotBeMeasuredAreNaNWithZeroDerivatives) {
    // The direct sound and one reflection 40 dB below it: no bin of the curve between −5 and −25 dB.
    std::vector<double> echogram = {0, 0, 1, 1e-4};
    for (room::DecayParameter p : {room::DecayParameter::t20, room::DecayParameter::t30}) {
        room::ParameterGradient g = room::parameter_gradient(echogram, bin_width, p);
        EXPECT_TRUE(std::isnan(g.value)) << room::parameter_name(p);
        for (double d : g.d_bin)
            ASSERT_EQ(d, 0) << room::parameter_name(p);
    }
}

/// How many points of the Schroeder curve lie above the loss's floor of −60 dB.
size_t points_above_floor(const std::vector<double> &echogram) {
    size_t count = 0;
    for (double level : room::schroeder_decay(echogram, room::arrival_bin(echogram)))
        count += level > -60;
    return count;
}

TEST(DecayCurveLoss, AgreesWithCentralDifferencesInEveryBin) {
    const std::vector<double> echogram = noisy_echogram(0.6, 8, 1.0, 11);
    // The target: the Schroeder curve of a smooth 0.7 s decay.
    std::vector<double> target;
    for (double t = 0; t < 1.0; t += bin_width)
        target.push_back(-60 * t / 0.7);
    auto loss = [&](const std::vector<double> &e) { return room::decay_curve_loss(e, target).value; };
    room::ParameterGradient g = room::decay_curve_loss(echogram, target);
    double largest = 0, peak = 0;
    for (double d : g.d_bin)
        largest = std::max(largest, std::fabs(d));
    for (double e : echogram)
        peak = std::max(peak, e);
    for (size_t b = 0; b < echogram.size(); ++b) {
        if (!(echogram[b] > 0))
            continue;
        double h = step(echogram[b], peak);
        std::vector<double> up = echogram, down = echogram;
        up[b] += h, down[b] -= h;
        if (points_above_floor(up) != points_above_floor(echogram) ||
            points_above_floor(down) != points_above_floor(echogram))
            continue; // a point crossed −60 dB: a step the derivative rightly ignores
        EXPECT_NEAR(g.d_bin[b], (loss(up) - loss(down)) / (2 * h), 1e-5 * largest) << "bin " << b;
    }
}

TEST(JustNoticeableDifference, FollowsTheStandardsSubjectiveLimens) {
    EXPECT_DOUBLE_EQ(room::just_noticeable_difference(room::DecayParameter::t20, 1.2), 0.06);
    EXPECT_DOUBLE_EQ(room::just_noticeable_difference(room::DecayParameter::edt, 2.0), 0.1);
    EXPECT_DOUBLE_EQ(room::just_noticeable_difference(room::DecayParameter::c80, -3), 1.0);
    EXPECT_DOUBLE_EQ(room::just_noticeable_difference(room::DecayParameter::d50, 0.4), 0.05);
    EXPECT_DOUBLE_EQ(room::just_noticeable_difference(room::DecayParameter::ts, 0.08), 0.010);
    for (room::DecayParameter p : room::decay_parameters)
        EXPECT_EQ(room::parameter_named(room::parameter_name(p)), p);
    EXPECT_FALSE(room::parameter_named("T60").has_value());
}

} // namespace
