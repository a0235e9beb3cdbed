#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "room/analysis/band_filter_bank.h"

namespace {

constexpr double sample_rate = 48000;
const double G = std::pow(10.0, 0.3);
constexpr double unbounded = std::numeric_limits<double>::infinity();

/// IEC 61260-1 class 1, relative attenuation in dB at Ω = G^exponent of an octave filter: the tighter of the
/// 2014 edition's acceptance limits and the 1995 edition's tolerances at every breakpoint.
struct Breakpoint {
    double exponent, least, most;
};
const Breakpoint class_1[] = {{0, -0.3, 0.3},     {1.0 / 8, -0.3, 0.4}, {1.0 / 4, -0.3, 0.6}, {3.0 / 8, -0.3, 1.3},
                              {1.0 / 2, 2.0, 5.0}, {1, 17.5, unbounded}, {2, 42, unbounded},   {3, 61, unbounded},
                              {4, 70, unbounded}};

/// The breakpoint's normalised frequency for bands of 1/b octave: Ω_b = 1 + (G^(1/2b) − 1) / (G^(1/2) − 1) (Ω − 1)
/// above the mid-band, its reciprocal below.
double normalised_frequency(double exponent, int b) {
    double omega = std::pow(G, std::fabs(exponent));
    double scaled = 1 + (std::pow(G, 1.0 / (2 * b)) - 1) / (std::sqrt(G) - 1) * (omega - 1);
    return exponent < 0 ? 1 / scaled : scaled;
}

/// The attenuation the filter bank gives a steady sine, from its middle, away from the ends' transients.
double measured_attenuation_db(const room::FrequencyBand &band, double frequency) {
    std::vector<double> sine(static_cast<size_t>(sample_rate));
    for (size_t n = 0; n < sine.size(); ++n)
        sine[n] = std::sin(2 * M_PI * frequency * double(n) / sample_rate);
    room::BandFilterBank bank(sine, sample_rate, band);
    std::vector<double> out = bank.band_signal(band);
    double in_energy = 0, out_energy = 0;
    for (size_t n = sine.size() * 35 / 100; n < sine.size() * 65 / 100; ++n)
        in_energy += sine[n] * sine[n], out_energy += out[n] * out[n];
    return 10 * std::log10(in_energy / out_energy);
}

struct MaskPoint {
    double omega, least, most;
};

/// The breakpoints on both sides, and the points halfway between neighbours (in log frequency), where the
/// limits are taken on the straight line between theirs.
std::vector<MaskPoint> mask(int b) {
    std::vector<MaskPoint> points;
    for (double side : {-1.0, 1.0})
        for (size_t i = 0; i < std::size(class_1); ++i) {
            const Breakpoint &p = class_1[i];
            points.push_back({normalised_frequency(side * p.exponent, b), p.least, p.most});
            if (i + 1 == std::size(class_1))
                continue;
            const Breakpoint &q = class_1[i + 1];
            double middle = std::sqrt(normalised_frequency(side * p.exponent, b) *
                                      normalised_frequency(side * q.exponent, b));
            double most = std::isinf(q.most) ? unbounded : (p.most + q.most) / 2;
            points.push_back({middle, (p.least + q.least) / 2, most});
        }
    return points;
}

class ClassOneMask : public ::testing::TestWithParam<room::BandSet> {};

TEST_P(ClassOneMask, EveryBandFilterStaysInsideTheAttenuationLimits) {
    for (const room::FrequencyBand &band : room::analysis_bands(GetParam()))
        for (const MaskPoint &point : mask(band.bands_per_octave)) {
            double frequency = point.omega * band.centre;
            if (frequency > 0.45 * sample_rate)
                continue;
            double attenuation = measured_attenuation_db(band, frequency);
            EXPECT_GE(attenuation, point.least) << band.nominal << " Hz band at " << frequency << " Hz";
            EXPECT_LE(attenuation, point.most) << band.nominal << " Hz band at " << frequency << " Hz";
        }
}

INSTANTIATE_TEST_SUITE_P(Bands, ClassOneMask, ::testing::Values(room::BandSet::octaves(), room::BandSet::thirds()),
                         [](const auto &info) { return info.param .width() == room::BandSet::Width::octave ? "Octaves" : "Thirds"; });

TEST(FrequencyBands, MidBandsAndEdgesFollowTheBaseTenSeries) {
    std::vector<room::FrequencyBand> octaves = room::analysis_bands(room::BandSet::octaves());
    std::vector<room::FrequencyBand> thirds = room::analysis_bands(room::BandSet::thirds());
    ASSERT_EQ(octaves.size(), 6u);
    ASSERT_EQ(thirds.size(), 18u);
    EXPECT_NEAR(octaves[3].centre, 1000, 1e-9);
    EXPECT_NEAR(octaves[0].centre, 125.893, 1e-3); // 1000 G^-3
    EXPECT_NEAR(thirds[0].centre, 100, 1e-9);       // 1000 G^-10/3
    EXPECT_NEAR(thirds[17].centre, 5011.87, 1e-2);
    for (size_t i = 0; i + 1 < thirds.size(); ++i)
        EXPECT_NEAR(thirds[i].upper, thirds[i + 1].lower, 1e-9) << "thirds " << i << " and " << i + 1 << " meet";
    EXPECT_NEAR(octaves[0].lower, thirds[0].lower, 1e-9) << "an octave spans three thirds";
    EXPECT_NEAR(octaves[0].upper, thirds[2].upper, 1e-9);
}

TEST(BandFilterBank, EnergyIsTheSquareOfTheSignalAndKeepsTheLength) {
    std::vector<double> click(4800, 0.0);
    click[2400] = 1;
    room::FrequencyBand band = room::analysis_bands(room::BandSet::octaves())[3];
    room::BandFilterBank bank(click, sample_rate, band);
    std::vector<double> signal = bank.band_signal(band), energy = bank.band_energy(band);
    ASSERT_EQ(energy.size(), click.size());
    double total = 0;
    for (size_t n = 0; n < energy.size(); ++n) {
        EXPECT_NEAR(energy[n], signal[n] * signal[n], 1e-15);
        total += energy[n];
    }
    // Zero phase: the response to a click is even about it.
    for (size_t k = 1; k < 200; ++k)
        EXPECT_NEAR(signal[2400 + k], signal[2400 - k], 1e-12);
    // A click's energy in the band is its share of white noise: 2 B_noise / fs, B_noise = π/3 / sin(π/6) × the
    // bandwidth for a third-order Butterworth magnitude.
    double noise_bandwidth = (band.upper - band.lower) * (M_PI / 6) / std::sin(M_PI / 6);
    EXPECT_NEAR(total, 2 * noise_bandwidth / sample_rate, 0.02 * total);
}

} // namespace
