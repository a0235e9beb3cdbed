/*
 * How far a simulated decay can be trusted, and which parameters it
 * supports: synthetic echograms whose truncation and crossings are known in
 * closed form.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "room/analysis/echogram_parameters.h"

namespace {

constexpr double bin_width = 1e-3;
constexpr size_t arrival = 10;

/// An exponential decay of T60 1 s after `arrival` empty bins, cut off after `bins` bins, every bin crossed
/// `hits` times.
room::BandEchogram decay(size_t bins, uint64_t hits = 1000) {
    room::BandEchogram band;
    double q = std::pow(10.0, -6.0 * bin_width); // per bin: 60 dB a second
    for (size_t i = 0; i < arrival + bins; ++i) {
        band.echogram.push_back(i < arrival ? 0.0 : std::pow(q, double(i - arrival)));
        band.hits.push_back(i < arrival ? 0 : hits);
    }
    return band;
}

// What is missing after the end of an exponential decay cut off n bins after its start is q^n of all of it,
// −60 n Δt / T60 dB: the tail's estimate from its last two tenths is exact for an exact exponential. With
// crossings to spare the curve holds to its last bin, 10 log10(q^(n−1) (1 − q) / (1 − q^n)).
TEST(SimulationFloor, TheMissingTailOfAnExponentialDecay) {
    const double q = std::pow(10.0, -6.0 * bin_width);
    for (size_t bins : {400, 700, 1100}) {
        room::BandEchogram band = decay(bins);
        room::SimulationFloor floor = room::simulation_floor(band.echogram, band.hits, arrival, bin_width);
        const double n = double(bins);
        EXPECT_NEAR(floor.truncation_db, -60.0 * n * bin_width, 1e-6) << bins << " bins";
        EXPECT_NEAR(floor.late_decay_db_per_second, -60.0, 1e-6);
        EXPECT_NEAR(floor.crossings_db, 10 * std::log10(std::pow(q, n - 1) * (1 - q) / (1 - std::pow(q, n))), 1e-9);
        EXPECT_DOUBLE_EQ(floor.level_db(), floor.truncation_db);
    }
}

// With two crossings a bin, fewer than 100 remain over the last 49 bins: the curve holds down to its level
// there, 10 log10((q^k − q^n) / (1 − q^n)) at k = n − 49.
TEST(SimulationFloor, FewCrossingsLeftAreTheFloor) {
    const size_t bins = 300;
    room::BandEchogram band = decay(bins, 2);
    room::SimulationFloor floor = room::simulation_floor(band.echogram, band.hits, arrival, bin_width);
    double q = std::pow(10.0, -6.0 * bin_width), k = double(bins - 49), n = double(bins);
    EXPECT_NEAR(floor.crossings_db, 10 * std::log10((std::pow(q, k) - std::pow(q, n)) / (1 - std::pow(q, n))), 1e-9);
}

// One crossing of much energy late in the trace (62 dB below all of it, more than the whole last tenth holds)
// tilts no fit over the blocks of the tail: the missing energy is still the exact exponential's, −60 n Δt / T60
// dB, and every figure is reported. An echogram that stops decaying keeps none.
TEST(SimulationFloor, OneLateCrossingDoesNotHideTheDecay) {
    const size_t bins = 1200;
    room::BandEchogram band = decay(bins, 150);
    double total = 0;
    for (double e : band.echogram)
        total += e;
    band.echogram[arrival + bins - 30] += total * std::pow(10.0, -6.2);
    band.hits[arrival + bins - 30] += 1;
    room::SimulationFloor floor = room::simulation_floor(band.echogram, band.hits, arrival, bin_width);
    // The crossing adds 10^-6.2 to the total: 3e-6 dB.
    EXPECT_NEAR(floor.truncation_db, -60.0 * double(bins) * bin_width, 1e-5);
    EXPECT_NEAR(floor.late_decay_db_per_second, -60.0, 1e-6);
    room::EchogramParameters p = room::echogram_parameters(band, bin_width, 1.2);
    for (const auto &[name, figure] : p.figures())
        EXPECT_TRUE(figure->available()) << name << ": " << figure->reason;
    EXPECT_NEAR(p.t30.value, 1.0, 3e-3);

    // 40 dB down in 0.6 s, then level within ±30 % from bin to bin until the end.
    room::BandEchogram stalled = decay(600, 150);
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(0.7, 1.3);
    for (size_t i = 0; i < 600; ++i)
        stalled.echogram.push_back(1e-4 * noise(random)), stalled.hits.push_back(150);
    p = room::echogram_parameters(stalled, bin_width, 1.21);
    EXPECT_GT(p.floor.level_db(), -1.0);
    for (const auto &[name, figure] : p.figures())
        EXPECT_EQ(figure->reason, "the echogram does not decay by the end of the 1.21 s traced") << name;
}

// A decay time is reported when the floor lies 15 dB below its range, C50, C80, D50 and Ts when what is
// missing after the end is below −30 dB.
TEST(EchogramParameters, ReportWhatTheFloorLeavesTheirRange) {
    struct Case {
        size_t bins; ///< the missing tail is 60 dB per 1000 bins down
        bool edt, t20, t30, energies;
    };
    const Case cases[] = {{300, false, false, false, false},
                          {450, true, false, false, false},
                          {600, true, false, false, true},
                          {750, true, true, false, true},
                          {900, true, true, true, true}};
    for (const Case &c : cases) {
        room::EchogramParameters p = room::echogram_parameters(decay(c.bins), bin_width, 1.0);
        EXPECT_EQ(p.edt.available(), c.edt) << c.bins << " bins: " << p.edt.reason;
        EXPECT_EQ(p.t20.available(), c.t20) << c.bins << " bins: " << p.t20.reason;
        EXPECT_EQ(p.t30.available(), c.t30) << c.bins << " bins: " << p.t30.reason;
        for (const room::Figure *f : {&p.c50, &p.c80, &p.d50, &p.ts})
            EXPECT_EQ(f->available(), c.energies) << c.bins << " bins: " << f->reason;
        if (c.t30) {
            EXPECT_NEAR(p.t30.value, 1.0, 3e-3) << "truncation 54 dB down biases T30 by about 0.1 %";
        } else {
            EXPECT_NE(p.t30.reason.find("T30 needs 50 dB: give --max-time"), std::string::npos) << p.t30.reason;
            EXPECT_TRUE(std::isnan(p.t30.value));
        }
    }
}

TEST(EchogramParameters, SayWhyARoomWithoutDecayHasNone) {
    room::BandEchogram flat;
    flat.echogram.assign(1000, 1e-4);
    flat.hits.assign(1000, 200);
    room::EchogramParameters p = room::echogram_parameters(flat, bin_width, 1.0);
    for (const auto &[name, figure] : p.figures()) {
        EXPECT_FALSE(figure->available()) << name;
        EXPECT_EQ(figure->reason, "the echogram does not decay by the end of the 1 s traced") << name;
    }

    // Walls that absorb everything: the direct sound alone.
    room::BandEchogram direct;
    direct.echogram.assign(300, 0.0);
    direct.hits.assign(300, 0);
    direct.echogram[15] = 0.01, direct.hits[15] = 500;
    p = room::echogram_parameters(direct, bin_width, 0.3);
    for (const room::Figure *f : {&p.edt, &p.t20, &p.t30})
        EXPECT_EQ(f->reason, "no sound arrives after the direct sound: the walls reflect none");
    EXPECT_EQ(p.c80.reason, "no energy arrives later than 80 ms after the direct sound");
    EXPECT_DOUBLE_EQ(p.d50.value, 1.0);
    EXPECT_DOUBLE_EQ(p.ts.value, 0.0);

    room::BandEchogram silent;
    silent.echogram.assign(300, 0.0);
    silent.hits.assign(300, 0);
    EXPECT_EQ(room::echogram_parameters(silent, bin_width, 0.3).t30.reason, "no sound reached the receiver");
}

TEST(EchogramParameters, AMeanOverPairsNeedsEveryPair) {
    room::Figure a, b, missing;
    a.value = 1.0, a.replicates = {1.0, 1.2};
    b.value = 2.0, b.replicates = {2.2, 2.0};
    missing.reason = "the trace ends too soon";
    room::Figure mean = room::mean_over_pairs({&a, &b}, {"s1 - r1", "s1 - r2"});
    EXPECT_DOUBLE_EQ(mean.value, 1.5);
    // Replicates 1.6 and 1.6: no spread.
    EXPECT_NEAR(mean.standard_error, 0.0, 1e-15);
    room::Figure none = room::mean_over_pairs({&a, &missing}, {"s1 - r1", "s1 - r2"});
    EXPECT_FALSE(none.available());
    EXPECT_EQ(none.reason, "none at s1 - r2: the trace ends too soon");
}

} // namespace
