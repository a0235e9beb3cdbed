#include <gtest/gtest.h>

#include <cmath>

#include "room/analysis/decay_analysis.h"

namespace {

constexpr double bin_width = 1e-3;

/// Energy per 1 ms bin of a decay with reverberation time t60, after `delay` empty bins.
std::vector<double> exponential_echogram(double t60, size_t delay, double duration) {
    std::vector<double> echogram(delay, 0.0);
    double rate = 6.0 * std::log(10.0) / t60;
    for (double t = 0; t < duration; t += bin_width)
        echogram.push_back(std::exp(-rate * t));
    return echogram;
}

struct SyntheticDecay {
    double t60;
    size_t delay;
};

void PrintTo(const SyntheticDecay &d, std::ostream *os) { *os << "T60 " << d.t60 << " s, delay " << d.delay << " bins"; }

class SyntheticDecays : public ::testing::TestWithParam<SyntheticDecay> {};

TEST_P(SyntheticDecays, FitsReturnTheDecayTimeTheCurveWasMadeWith) {
    auto [t60, delay] = GetParam();
    // Long enough that the missing tail is far below the −35 dB end of T30's range.
    room::DecayParameters p = room::analyse_decay(exponential_echogram(t60, delay, 2.0 * t60), bin_width);
    EXPECT_EQ(p.arrival, delay);
    EXPECT_NEAR(p.t30, t60, 2e-3 * t60);
    EXPECT_NEAR(p.t20, t60, 2e-3 * t60);
    EXPECT_NEAR(p.edt, t60, 2e-3 * t60);
}

TEST_P(SyntheticDecays, ClarityAndDefinitionFollowTheGeometricSeries) {
    auto [t60, delay] = GetParam();
    std::vector<double> echogram = exponential_echogram(t60, delay, 2.0 * t60);
    room::DecayParameters p = room::analyse_decay(echogram, bin_width);
    double q = std::exp(-6.0 * std::log(10.0) / t60 * bin_width);
    double n = double(echogram.size() - delay);
    double total = (1 - std::pow(q, n)) / (1 - q);
    double early_50 = (1 - std::pow(q, 50)) / (1 - q), early_80 = (1 - std::pow(q, 80)) / (1 - q);
    EXPECT_NEAR(p.d50, early_50 / total, 1e-9);
    EXPECT_NEAR(p.c80, 10 * std::log10(early_80 / (total - early_80)), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Times, SyntheticDecays,
                         ::testing::Values(SyntheticDecay{0.3, 0}, SyntheticDecay{1.0, 17}, SyntheticDecay{2.5, 40}));

TEST(DecayFit, TwoSlopesAreMeasuredOverTheirOwnRanges) {
    // A decay of 0.5 s that turns into 2 s at −30 dB: the late tail holds 0.4 % of the energy, so the
    // Schroeder curve follows the early slope past −10 dB (EDT) and flattens before −35 dB (T30).
    std::vector<double> echogram;
    double early = 6 * std::log(10.0) / 0.5, late = 6 * std::log(10.0) / 2.0, knee = 0.5 / 2;
    for (double t = 0; t < 5; t += bin_width)
        echogram.push_back(t < knee ? std::exp(-early * t) : std::exp(-early * knee - late * (t - knee)));
    room::DecayParameters p = room::analyse_decay(echogram, bin_width);
    EXPECT_NEAR(p.edt, 0.5, 0.01);
    EXPECT_GT(p.t30, 0.6);
}

TEST(DecayFit, ACurveThatStopsShortOfTheRangeGivesNoTime) {
    std::vector<double> decay = {0, -1, -2, -3, -10, -20, -30};
    EXPECT_TRUE(std::isnan(room::fit_decay(decay, bin_width, -5, -35).time));
    EXPECT_TRUE(std::isnan(room::analyse_decay(std::vector<double>(10, 0.0), bin_width).t30));
}

TEST(SchroederDecay, StartsAtZeroAndFallsToMinusInfinityAfterTheLastEnergy) {
    std::vector<double> decay = room::schroeder_decay({0, 0, 4, 2, 2, 0}, 2);
    ASSERT_EQ(decay.size(), 4u);
    EXPECT_DOUBLE_EQ(decay[0], 0.0);
    EXPECT_NEAR(decay[1], 10 * std::log10(0.5), 1e-12);
    EXPECT_NEAR(decay[2], 10 * std::log10(0.25), 1e-12);
    EXPECT_TRUE(std::isinf(decay[3]) && decay[3] < 0);
}

} // namespace

namespace {

TEST(DecayWindow, AnExtrapolatedTailStandsInForTheBinsItReplaces) {
    // T60 0.8 s: the full echogram, and the same cut at 0.6 s with the rest as its geometric tail.
    double rate = 6 * std::log(10.0) / 0.8;
    std::vector<double> echogram = exponential_echogram(0.8, 12, 4.0);
    room::DecayParameters full = room::analyse_decay(echogram, bin_width);
    room::DecayWindow window = room::whole_echogram(echogram);
    window.end = 12 + 600;
    window.tail_level = echogram[window.end];
    window.tail_rate = rate;
    std::vector<double> noisy = echogram;
    for (size_t i = window.end; i < noisy.size(); ++i)
        noisy[i] = 1e-3; // noise past the cut must not count
    room::DecayParameters cut = room::analyse_decay(noisy, bin_width, window);
    EXPECT_NEAR(cut.t30, full.t30, 1e-6);
    EXPECT_NEAR(cut.c80, full.c80, 1e-9);
    EXPECT_NEAR(cut.d50, full.d50, 1e-12);
    EXPECT_NEAR(cut.ts, full.ts, 1e-9);
    EXPECT_NEAR(cut.t30_fit.correlation, -1, 1e-9);
    // Σ k q^k / Σ q^k = q / (1 − q) bins
    double q = std::exp(-rate * bin_width);
    EXPECT_NEAR(full.ts, q / (1 - q) * bin_width, 1e-9);
}

TEST(DecayWindow, EnergyBeforeTheArrivalIsEarlyAndCountsBeforeTimeZero) {
    // Two bins of energy 1 before the arrival, one at it, one 100 ms later.
    std::vector<double> echogram(200, 0.0);
    echogram[8] = echogram[9] = echogram[10] = 1, echogram[110] = 3;
    room::DecayWindow window{10, 8, echogram.size(), 0, 0};
    room::DecayParameters p = room::analyse_decay(echogram, bin_width, window);
    EXPECT_NEAR(p.d50, 0.5, 1e-12);
    EXPECT_NEAR(p.c80, 0.0, 1e-12);
    EXPECT_NEAR(p.ts, (-2e-3 - 1e-3 + 3 * 0.100) / 6, 1e-12);
    // The decay curve starts at the arrival: 1 of its 4 units is gone after the arrival bin.
    EXPECT_DOUBLE_EQ(p.decay[0], 0.0);
    EXPECT_NEAR(p.decay[1], 10 * std::log10(3.0 / 4.0), 1e-12);
}

} // namespace
