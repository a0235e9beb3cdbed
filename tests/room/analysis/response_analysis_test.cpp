#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>

#include "room/analysis/response_analysis.h"
#include "room/analysis/response_onset.h"

namespace {

using Complex = std::complex<double>;
constexpr double infinite = std::numeric_limits<double>::infinity();

/// A band's test response: a tone at the band's mid-frequency that starts at `delay`, rises as 1 − e^(−γτ) (a
/// sharp start would spill energy outside the band) and decays with reverberation time T, over white noise.
/// Its energy √2² (1 − e^(−γτ))² e^(−δτ) cos²(ωτ) = Σ c_i e^(−k_i τ) (1 + cos 2ωτ) has closed-form integrals.
struct SyntheticDecay {
    double t60, rise_rate, omega, delay;

    double delta() const { return 6 * std::log(10.0) / t60; }
    double amplitude(double tau) const {
        return tau < 0 ? 0.0 : std::sqrt(2.0) * (1 - std::exp(-rise_rate * tau)) * std::exp(-delta() * tau / 2);
    }
    double sample(double t) const {
        double tau = t - delay;
        return amplitude(tau) * std::cos(omega * std::max(tau, 0.0));
    }

    /// ∫_a^b e^(−κτ) dτ and ∫_a^b τ e^(−κτ) dτ for complex κ, b possibly infinite.
    static Complex integral(Complex k, double a, double b) {
        Complex end = std::isinf(b) ? Complex(0) : std::exp(-k * b);
        return (std::exp(-k * a) - end) / k;
    }
    static Complex moment(Complex k, double a, double b) {
        Complex end = std::isinf(b) ? Complex(0) : (b + 1.0 / k) * std::exp(-k * b);
        return ((a + 1.0 / k) * std::exp(-k * a) - end) / k;
    }
    template <class Part> double sum(Part part, double a, double b) const {
        const double c[] = {1, -2, 1};
        double total = 0;
        for (int i = 0; i < 3; ++i) {
            double k = delta() + i * rise_rate;
            total += c[i] * (part(Complex(k), a, b).real() + part(Complex(k, -2 * omega), a, b).real());
        }
        return total;
    }
    /// Energy between a and b, τ from the tone's start.
    double energy(double a, double b) const { return sum(integral, a, b); }
    double first_moment(double a, double b) const { return sum(moment, a, b); }

    /// The first τ on the sample grid where the squared signal reaches 1/100 of its greatest.
    double onset(double sample_rate) const {
        double peak_time = std::log(1 + 2 * rise_rate / delta()) / rise_rate, peak = amplitude(peak_time);
        for (double n = std::ceil(delay * sample_rate);; ++n) {
            double t = n / sample_rate;
            if (std::fabs(sample(t)) >= 0.1 * peak)
                return t - delay;
        }
    }
    /// The least-squares decay time of the Schroeder curve from the onset between two levels.
    double decay_time(double onset, double sample_rate, double from_db, double to_db) const {
        double start = energy(onset, infinite), n = 0, st = 0, sl = 0, stt = 0, stl = 0;
        for (double t = onset;; t += 1 / sample_rate) {
            double level = 10 * std::log10(energy(t, infinite) / start);
            if (level <= to_db)
                break;
            if (level <= from_db)
                n += 1, st += t, sl += level, stt += t * t, stl += t * level;
        }
        return -60 / ((n * stl - st * sl) / (n * stt - st * st));
    }
};

struct AnalysisCase {
    room::BandSet set;
    double nominal, t60, noise_amplitude, sample_rate, duration;
    double rise_per_bandwidth; ///< γ / (π B): slower rises for the narrowest bands
};

void PrintTo(const AnalysisCase &c, std::ostream *os) {
    *os << c.nominal << " Hz " << (c.set .width() == room::BandSet::Width::octave ? "octave" : "third") << ", T " << c.t60 << " s, "
        << c.sample_rate << " Hz";
}

room::FrequencyBand find_band(room::BandSet set, double nominal) {
    for (const room::FrequencyBand &band : room::analysis_bands(set))
        if (band.nominal == nominal)
            return band;
    throw std::logic_error("no such band");
}

/// The case's response and its closed form; the noise is white, from a fixed seed.
std::pair<std::vector<double>, SyntheticDecay> synthetic_response(const AnalysisCase &c, bool noise_before = true) {
    room::FrequencyBand band = find_band(c.set, c.nominal);
    SyntheticDecay decay{c.t60, c.rise_per_bandwidth * M_PI * (band.upper - band.lower), 2 * M_PI * band.centre,
                         0.0234};
    std::mt19937_64 random(11);
    std::normal_distribution<double> noise(0, c.noise_amplitude);
    std::vector<double> samples(size_t(c.duration * c.sample_rate));
    for (size_t n = 0; n < samples.size(); ++n)
        samples[n] = decay.sample(double(n) / c.sample_rate) +
                     (noise_before || double(n) >= decay.delay * c.sample_rate ? noise(random) : 0.0);
    return {samples, decay};
}

const room::BandAnalysis &band_of(const room::ResponseAnalysis &analysis, double nominal) {
    for (const room::BandAnalysis &b : analysis.bands)
        if (b.band.nominal == nominal)
            return b;
    throw std::logic_error("no such band");
}

class KnownDecays : public ::testing::TestWithParam<AnalysisCase> {};

TEST_P(KnownDecays, ParametersMatchTheirClosedForms) {
    const AnalysisCase &c = GetParam();
    auto [samples, decay] = synthetic_response(c);
    room::ResponseAnalysis analysis = room::analyse_response(samples, c.sample_rate, c.set);
    const room::BandAnalysis &b = band_of(analysis, c.nominal);

    // Noise moves the onset by a fraction of a period where the rise is slow; time zero is the one found.
    double onset = double(analysis.onset) / c.sample_rate - decay.delay;
    EXPECT_NEAR(onset, decay.onset(c.sample_rate), 0.5e-3);
    // The noise's share of the band: 2 B / fs of its power.
    double noise_db = 10 * std::log10(c.noise_amplitude * c.noise_amplitude * 2 * (b.band.upper - b.band.lower) /
                                      c.sample_rate);
    EXPECT_NEAR(b.noise_db, noise_db, 2.0);

    ASSERT_TRUE(b.t30.time.known() && b.t20.time.known() && b.edt.time.known()) << b.t30.time.missing;
    EXPECT_NEAR(b.t30.time.value, decay.decay_time(onset, c.sample_rate, -5, -35), 0.01 * c.t60);
    EXPECT_NEAR(b.t20.time.value, decay.decay_time(onset, c.sample_rate, -5, -25), 0.01 * c.t60);
    EXPECT_NEAR(b.edt.time.value, decay.decay_time(onset, c.sample_rate, 0, -10), 0.01 * c.t60);
    EXPECT_LT(b.t30.correlation, -0.999);

    // Energies count from the tone's start: the filter spreads the rise around the onset.
    double total = decay.energy(0, infinite);
    double early_50 = decay.energy(0, onset + 0.050), early_80 = decay.energy(0, onset + 0.080);
    EXPECT_NEAR(b.c80.value, 10 * std::log10(early_80 / (total - early_80)), 0.1);
    double d50 = early_50 / total;
    EXPECT_NEAR(b.d50.value, d50, 0.005);
    // C50 = 10 log10(D50 / (1 − D50)): D50's tolerance in dB
    EXPECT_NEAR(b.c50.value, 10 * std::log10(d50 / (1 - d50)), 10 / std::log(10.0) * 0.005 / (d50 * (1 - d50)));
    EXPECT_NEAR(b.ts.value, decay.first_moment(0, infinite) / total - onset, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Bands, KnownDecays,
    ::testing::Values(AnalysisCase{room::BandSet::octaves(), 125, 2.0, 0.01, 48000, 3.0, 0.5},
                      AnalysisCase{room::BandSet::octaves(), 250, 1.2, 0.01, 48000, 2.0, 0.5},
                      AnalysisCase{room::BandSet::octaves(), 500, 0.3, 0.01, 48000, 1.0, 0.5},
                      AnalysisCase{room::BandSet::octaves(), 1000, 1.0, 0.01, 44100, 2.0, 0.5},
                      AnalysisCase{room::BandSet::octaves(), 2000, 0.8, 0.005, 48000, 1.5, 0.5},
                      AnalysisCase{room::BandSet::octaves(), 4000, 0.6, 0.003, 96000, 1.0, 0.5},
                      AnalysisCase{room::BandSet::thirds(), 100, 2.5, 0.01, 48000, 6.0, 0.25},
                      AnalysisCase{room::BandSet::thirds(), 400, 1.5, 0.01, 48000, 3.0, 0.5},
                      AnalysisCase{room::BandSet::thirds(), 1600, 1.0, 0.005, 48000, 3.0, 0.5},
                      AnalysisCase{room::BandSet::thirds(), 5000, 0.7, 0.003, 44100, 1.5, 0.5}));

TEST(ResponseAnalysis, FiguresTheNoiseHidesHaveAReasonAndNoValue) {
    // 1 kHz octave, T 1 s, noise 42 dB below the decay's start: T30 needs 45 dB, T20 35. Noise that loud
    // would hide the onset, so it starts with the tone.
    AnalysisCase c{room::BandSet::octaves(), 1000, 1.0, 0.046, 48000, 2.0, 0.5};
    auto [samples, decay] = synthetic_response(c, false);
    const room::BandAnalysis b = band_of(room::analyse_response(samples, c.sample_rate, c.set), 1000);
    EXPECT_NEAR(b.decay_range_db, 42, 3);
    EXPECT_FALSE(b.t30.time.known());
    EXPECT_NE(b.t30.time.missing.find("T30 needs the decay to fall 45 dB"), std::string::npos) << b.t30.time.missing;
    EXPECT_TRUE(b.t20.time.known()) << b.t20.time.missing;
    EXPECT_NEAR(b.t20.time.value, 1.0, 0.03);
    EXPECT_TRUE(b.c80.known() && b.d50.known() && b.ts.known());
}

TEST(ResponseAnalysis, NoiseAloneHasNoDecay) {
    std::mt19937_64 random(3);
    std::normal_distribution<double> noise(0, 0.1);
    std::vector<double> samples(48000);
    for (double &x : samples)
        x = noise(random);
    room::ResponseAnalysis analysis = room::analyse_response(samples, 48000, room::BandSet::octaves());
    for (const room::BandAnalysis &b : analysis.bands)
        for (const room::Measured *m : {&b.edt.time, &b.t20.time, &b.t30.time, &b.c50, &b.c80, &b.d50, &b.ts}) {
            EXPECT_FALSE(m->known()) << b.band.nominal << " Hz";
            EXPECT_EQ(m->missing, "no decay above the noise floor") << b.band.nominal << " Hz";
        }
}

TEST(ResponseAnalysis, ADecayAsFastAsTheFilterRingsIsNoMeasurement) {
    // 100 Hz third: its filter alone decays in 0.19 s.
    AnalysisCase c{room::BandSet::thirds(), 100, 0.15, 0.001, 48000, 1.0, 0.5};
    auto [samples, decay] = synthetic_response(c);
    const room::BandAnalysis b = band_of(room::analyse_response(samples, c.sample_rate, c.set), 100);
    EXPECT_FALSE(b.t30.time.known());
    EXPECT_NE(b.t30.time.missing.find("its filter alone decays in"), std::string::npos) << b.t30.time.missing;
}

TEST(ResponseAnalysis, ResponsesItCannotAnalyseAreErrorsNamingWhy) {
    struct Case {
        std::vector<double> samples;
        double sample_rate;
        room::BandSet set;
        std::string message;
    };
    std::vector<double> click(4800, 0.0);
    click[100] = 1;
    const Case cases[] = {
        {std::vector<double>(48000, 0.0), 48000, room::BandSet::octaves(), "got a silent signal"},
        {click, 48000, room::BandSet::octaves(), "ms of response for the 125 Hz band, got 98 ms"},
        {std::vector<double>(8000, 0.5), 8000, room::BandSet::octaves(), "--bands: the 4000 Hz band reaches 5623 Hz"},
    };
    for (const Case &c : cases) {
        try {
            room::analyse_response(c.samples, c.sample_rate, c.set);
            ADD_FAILURE() << "no error for " << c.message;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(ResponseOnset, IsTheFirstSampleWithin20DecibelsOfThePeak) {
    std::vector<double> samples = {0.01, -0.05, 0.2, -0.09, 1.0, -0.5, 0.3};
    EXPECT_EQ(room::response_onset(samples), 2u); // 0.2² is 14 dB below 1; 0.09² is 21 dB below
    samples[2] = 0.099;
    EXPECT_EQ(room::response_onset(samples), 4u);
    EXPECT_EQ(room::response_onset(std::vector<double>(5, 0.0)), 5u);
}

} // namespace
