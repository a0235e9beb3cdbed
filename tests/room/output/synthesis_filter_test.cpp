#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "room/output/butterworth_band_pass.h"
#include "room/output/direct_sound.h"
#include "room/output/synthesis_filter.h"

namespace {

constexpr double sample_rate = 48000;
const double G = std::pow(10.0, 0.3);
const std::vector<room::FrequencyBand> octaves = room::analysis_bands(room::BandSet::octaves());
const std::vector<room::FrequencyBand> thirds = room::analysis_bands(room::BandSet::thirds());

/// The analogue Butterworth band-pass's squared gain, 1 / (1 + X^2N) with X = (Ω² − Ω0²) / (Ω ΔΩ), at the
/// frequency the bilinear transform maps `f` to, Ω = 2 fs tan(π f / fs), the edges mapped alike.
double analogue_power(const room::FrequencyBand &band, double f, int order) {
    auto warped = [](double hz) { return 2 * sample_rate * std::tan(M_PI * hz / sample_rate); };
    double lower = warped(band.lower), upper = warped(band.upper), omega = warped(f);
    double x = (omega * omega - lower * upper) / (omega * (upper - lower));
    return 1 / (1 + std::pow(x * x, order));
}

struct GainCase {
    const room::FrequencyBand &band;
    double ratio; ///< frequency / mid-band frequency
};

class ButterworthGain : public testing::TestWithParam<GainCase> {};

// The band-pass is the analogue filter through the bilinear transform: 3 dB at the edges, 1 in the middle,
// its skirts 6N dB per octave, at every frequency up to the Nyquist.
TEST_P(ButterworthGain, IsTheAnalogueFiltersAtThePrewarpedFrequency) {
    const GainCase &c = GetParam();
    for (int order : {1, 3, 6}) {
        room::ButterworthBandPass filter(c.band.lower, c.band.upper, order, sample_rate);
        double f = c.band.centre * c.ratio, expected = analogue_power(c.band, f, order);
        EXPECT_NEAR(std::norm(filter.response(f)), expected, 1e-9 * expected + 1e-15)
            << c.band.nominal << " Hz band, order " << order << ", " << f << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P(Bands, ButterworthGain,
                         testing::Values(GainCase{octaves[0], 1}, GainCase{octaves[0], 1 / std::sqrt(G)},
                                         GainCase{octaves[0], std::sqrt(G)}, GainCase{octaves[0], 1 / (G * G)},
                                         GainCase{octaves[0], G * G}, GainCase{octaves[5], 1},
                                         GainCase{octaves[5], std::sqrt(G)}, GainCase{octaves[5], G},
                                         GainCase{octaves[5], 5.5}, GainCase{thirds[0], std::pow(G, 1.0 / 6)},
                                         GainCase{thirds[0], 1 / G}, GainCase{thirds[17], G}));

TEST(ButterworthBandPass, RefusesEdgesOutsideTheSampledRange) {
    EXPECT_THROW(room::ButterworthBandPass(0, 100, 6, sample_rate), std::invalid_argument);
    EXPECT_THROW(room::ButterworthBandPass(200, 100, 6, sample_rate), std::invalid_argument);
    EXPECT_THROW(room::ButterworthBandPass(1000, 24000, 6, sample_rate), std::invalid_argument);
}

// An impulse's filtered sound holds unit energy (so the filter's response, measured to where its slowest
// poles have fallen 160 dB, holds all of it), centred on the impulse: nothing of it is delayed on average.
TEST(SynthesisFilter, GivesAnImpulseUnitEnergyCentredOnIt) {
    for (const room::FrequencyBand &band : {octaves[0], octaves[3], thirds[17]}) {
        room::SynthesisFilter filter = room::synthesis_filter(band, sample_rate);
        size_t at = filter.energy.size(); // room for the sound before the impulse, and after it
        std::vector<double> impulses(3 * at, 0.0);
        impulses[at] = 1;
        std::vector<double> sound = filter(impulses);
        double energy = 0, moment = 0;
        for (size_t n = 0; n < sound.size(); ++n)
            energy += sound[n] * sound[n], moment += (double(n) - double(at)) * sound[n] * sound[n];
        EXPECT_NEAR(energy, 1, 1e-9) << band.nominal << " Hz";
        EXPECT_LE(std::fabs(moment / energy), 0.5) << band.nominal << " Hz: samples from the impulse";
        for (size_t n = 0; n + filter.advance < at; ++n)
            ASSERT_EQ(sound[n], 0.0) << band.nominal << " Hz: sound before the filter's advance";
    }
}

std::vector<room::SynthesisFilter> filters_of(const std::vector<room::FrequencyBand> &bands) {
    std::vector<room::SynthesisFilter> filters;
    for (const room::FrequencyBand &band : bands)
        filters.push_back(room::synthesis_filter(band, sample_rate));
    return filters;
}

// The direct sound starts at once: its bands' parts sum to a pulse that holds the bands' energies, however
// unequal, with nothing before the arrival (100 dB down, below the noise of any measured response), and a
// silent band has no part.
TEST(DirectSound, IsOnePulseThatStartsAtTheArrivalWithTheBandsEnergies) {
    std::vector<room::SynthesisFilter> filters = filters_of(octaves);
    const std::vector<double> energies = {4e-3, 1e-3, 0.0, 2e-3, 5e-4, 1e-4};
    room::DirectSound direct = room::direct_sound(energies, filters, sample_rate);
    ASSERT_EQ(direct.parts.size(), energies.size());
    std::vector<double> pulse(direct.parts[0].size(), 0.0);
    for (const std::vector<double> &part : direct.parts)
        for (size_t n = 0; n < pulse.size(); ++n)
            pulse[n] += part[n];
    double before = 0, total = 0;
    for (size_t n = 0; n < pulse.size(); ++n)
        (n < direct.lead ? before : total) += pulse[n] * pulse[n];
    double wanted = std::accumulate(energies.begin(), energies.end(), 0.0);
    EXPECT_LT(before, 1e-10 * wanted);
    EXPECT_NEAR(total, wanted, 1e-9 * wanted);
    for (double x : direct.parts[2])
        ASSERT_EQ(x, 0.0) << "the silent band";
}

} // namespace
