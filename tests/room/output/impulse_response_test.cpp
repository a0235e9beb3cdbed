#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numeric>
#include <sndfile.h>
#include <unistd.h>

#include "room/analysis/band_filter_bank.h"
#include "room/analysis/decay_analysis.h"
#include "room/analysis/response_analysis.h"
#include "room/analysis/response_onset.h"
#include "room/output/impulse_response.h"

namespace {

const room::BandSet octaves = room::BandSet::octaves();
const std::vector<room::FrequencyBand> analysis = room::analysis_bands(octaves);
constexpr size_t per_ms = 48; // samples per 1 ms bin at 48 kHz

/// Band echograms that decay exponentially, each band at its own rate, after 15 ms of silence; with `only`,
/// every other band is silent.
room::PairTrace decaying_trace(const std::vector<double> &t60, double duration, int only = -1) {
    room::PairTrace trace;
    for (size_t band = 0; band < octaves.size(); ++band) {
        room::BandEchogram t;
        for (size_t bin = 0; bin < size_t(duration * 1e3); ++bin) {
            double time = double(bin) * 1e-3;
            bool sounds = bin >= 15 && (only < 0 || size_t(only) == band);
            t.echogram.push_back(sounds ? 1e-3 * std::exp(-6 * std::log(10.0) * time / t60[band]) : 0.0);
        }
        trace.bands.push_back(t);
    }
    return trace;
}

room::PairTrace synthetic_trace(double duration) { return decaying_trace({2.0, 1.8, 1.5, 1.2, 0.9, 0.5}, duration); }

double signal_energy(const std::vector<float> &samples, double gain, size_t from, size_t to) {
    double sum = 0;
    for (size_t n = from; n < to; ++n)
        sum += double(samples[n]) * samples[n];
    return sum / (gain * gain);
}

double echogram_energy(const room::PairTrace &trace) {
    double sum = 0;
    for (const room::BandEchogram &band : trace.bands)
        sum += std::accumulate(band.echogram.begin(), band.echogram.end(), 0.0);
    return sum;
}

TEST(ImpulseResponse, HasTheEchogramsLengthAndEnergy) {
    room::PairTrace trace = synthetic_trace(1.5);
    room::ImpulseResponse response = room::synthesise_impulse_response(trace, octaves, 1e-3, 280, 343, 1);
    ASSERT_EQ(response.samples.size(), 1500u * per_ms);
    EXPECT_EQ(response.sample_rate, 48000);
    for (size_t n = 0; n < 15 * per_ms; ++n)
        ASSERT_EQ(response.samples[n], 0.f) << "sound before the direct sound";
    // The response starts at once, as a measured one does: ISO 3382-1's onset is the direct sound's bin.
    std::vector<double> samples(response.samples.begin(), response.samples.end());
    EXPECT_LT(room::response_onset(samples), 15 * per_ms + per_ms / 2);
    // The whole response carries the echograms' energy (the strength G), to the rounding of floats.
    double total = echogram_energy(trace);
    EXPECT_NEAR(signal_energy(response.samples, response.gain, 0, response.samples.size()), total, 1e-6 * total);
    float peak = 0;
    for (float s : response.samples)
        peak = std::max(peak, std::fabs(s));
    EXPECT_NEAR(peak, 0.9f, 1e-6f);
}

// At 44.1 kHz a 1 ms bin holds 44.1 samples: bin k starts at sample round(44.1 k), so the response lasts as
// long as the echogram, its direct sound sounds in its own bin and nothing before, and it holds the
// echograms' energy.
TEST(ImpulseResponse, KeepsTimeAndEnergyAtRatesOfFractionalSamplesPerBin) {
    room::PairTrace trace = synthetic_trace(1.0);
    for (double rate : {44100.0, 22050.0}) {
        room::ImpulseResponse response = room::synthesise_impulse_response(trace, octaves, 1e-3, 280, 343, 1, rate);
        auto edge = [&](size_t bin) { return size_t(std::llround(double(bin) * rate / 1000)); };
        ASSERT_EQ(response.samples.size(), edge(1000)) << rate;
        for (size_t n = 0; n < edge(15); ++n)
            ASSERT_EQ(response.samples[n], 0.f) << rate << " Hz: sound before the direct sound, at sample " << n;
        float direct = 0;
        for (size_t n = edge(15); n < edge(16); ++n)
            direct = std::max(direct, std::fabs(response.samples[n]));
        EXPECT_GT(direct, 0.f) << rate << " Hz: no direct sound in its bin";
        double total = echogram_energy(trace);
        EXPECT_NEAR(signal_energy(response.samples, response.gain, 0, response.samples.size()), total, 1e-6 * total)
            << rate;
    }
}

TEST(ImpulseResponse, BandsSumToTheTotal) {
    room::PairResponses responses = room::synthesise_impulse_responses(synthetic_trace(0.5), octaves, 1e-3, 280, 343,
                                                                       5, room::WavLevel::normalised, true);
    ASSERT_EQ(responses.bands.size(), octaves.size());
    for (size_t n = 0; n < responses.total.samples.size(); ++n) {
        double sum = 0;
        for (const room::ImpulseResponse &band : responses.bands)
            sum += band.samples[n];
        // Six floats below 1 in magnitude round to within 6 · 2⁻²⁴ of their exact sum.
        ASSERT_NEAR(sum, responses.total.samples[n], 1e-6) << "sample " << n;
    }
}

// Each band fluctuates about its echogram as band-limited noise does, so its energy is the echogram's on
// average over independent responses. A window of T seconds of noise B Hz wide holds about 2BT independent
// samples, so its energy scatters by √(2 / 2BT); the mean of 32 responses lies within 4 standard errors.
TEST(ImpulseResponse, EveryStretchHoldsItsEchogramsEnergyOnAverage) {
    room::PairTrace trace = synthetic_trace(1.0);
    constexpr int seeds = 32;
    const size_t windows[][2] = {{20, 120}, {120, 220}, {400, 500}}; // ms
    std::vector<std::vector<double>> sums(octaves.size(), std::vector<double>(std::size(windows), 0.0));
    for (int seed = 1; seed <= seeds; ++seed) {
        room::PairResponses responses = room::synthesise_impulse_responses(
            trace, octaves, 1e-3, 280, 343, uint64_t(seed), room::WavLevel::normalised, true);
        for (size_t band = 0; band < octaves.size(); ++band)
            for (size_t w = 0; w < std::size(windows); ++w) {
                const room::ImpulseResponse &own = responses.bands[band];
                sums[band][w] += signal_energy(own.samples, own.gain, windows[w][0] * per_ms, windows[w][1] * per_ms);
            }
    }
    for (size_t band = 0; band < octaves.size(); ++band) {
        double bandwidth = analysis[band].upper - analysis[band].lower;
        for (size_t w = 0; w < std::size(windows); ++w) {
            double duration = double(windows[w][1] - windows[w][0]) * 1e-3;
            double tolerance = 4 * std::sqrt(1 / (seeds * bandwidth * duration));
            const std::vector<double> &echogram = trace.bands[band].echogram;
            double expected = std::accumulate(echogram.begin() + long(windows[w][0]),
                                              echogram.begin() + long(windows[w][1]), 0.0);
            EXPECT_NEAR(sums[band][w] / seeds / expected, 1.0, tolerance)
                << octaves.name(band) << ", " << windows[w][0] << " to " << windows[w][1] << " ms";
        }
    }
}

// One band's late sound stays in its band. The 500 Hz octave alone decays for 1.5 s; analysed back, after
// 200 ms the octaves two and more away hold only what the class-1 analysis filters' skirts let through of a
// 500 Hz band (about 2e-4 of it), so under 1e-3. Scaling filtered noise to each 1 ms bin's energy instead
// modulates it at 1 kHz and puts 1 to 5 per cent of it at 125 Hz, 2 kHz and 4 kHz.
TEST(ImpulseResponse, EachBandsSoundStaysInItsBand) {
    room::PairTrace trace = decaying_trace(std::vector<double>(octaves.size(), 1.5), 2.0, 2);
    room::ImpulseResponse response = room::synthesise_impulse_response(trace, octaves, 1e-3, 280, 343, 1);
    std::vector<double> samples(response.samples.begin(), response.samples.end());
    room::BandFilterBank bank(samples, response.sample_rate, analysis[0]);
    auto late_energy = [&](size_t band) {
        std::vector<double> envelope = bank.band_energy(analysis[band]);
        return std::accumulate(envelope.begin() + 200 * per_ms, envelope.end(), 0.0);
    };
    double own = late_energy(2);
    for (size_t band : {0u, 4u, 5u})
        EXPECT_LT(late_energy(band), 1e-3 * own) << octaves.name(band);
}

/// The share of band `from`'s sound, spread evenly over its octave, that the analysis filter of `to` passes.
double analysis_share(size_t to, size_t from) {
    const room::FrequencyBand &source = analysis[from];
    constexpr int steps = 4000;
    double sum = 0;
    for (int k = 0; k < steps; ++k) {
        double f = source.lower + (source.upper - source.lower) * (k + 0.5) / steps;
        sum += std::pow(room::band_gain(analysis[to], f), 2);
    }
    return sum / steps;
}

// In a room whose octaves decay at realistic different rates, every band's T30 reads back as octave analysis
// of ideal band-limited noise reads it. The analysis filters mix neighbouring octaves (8 per cent of the band
// below, 5 of the one above, from their gains), which lengthens the short high bands' decays: the expected
// T30 is that of the echograms so mixed. A response's T30 scatters about it as band-limited noise's does, by
// ISO 3382-2's 0.88 T √((1 + 1.52 / BT) / NBT) for the mean of N decays; the mean of 4 lies within 3 of
// those. Scaling noise to each 1 ms bin's energy instead read 4 kHz 25 per cent long.
TEST(ImpulseResponse, EveryBandsT30ReadsBackAsOctaveAnalysisAllows) {
    const std::vector<double> t60 = {1.6, 1.5, 1.4, 1.25, 1.1, 0.9};
    room::PairTrace trace = decaying_trace(t60, 2.5);
    constexpr int seeds = 4;
    std::vector<double> measured(octaves.size(), 0.0);
    for (int seed = 1; seed <= seeds; ++seed) {
        room::ImpulseResponse response = room::synthesise_impulse_response(trace, octaves, 1e-3, 280, 343, uint64_t(seed));
        room::ResponseAnalysis a =
            room::analyse_response(std::vector<double>(response.samples.begin(), response.samples.end()),
                                   response.sample_rate, octaves);
        for (size_t band = 0; band < octaves.size(); ++band) {
            ASSERT_TRUE(a.bands[band].t30.time.known()) << a.bands[band].t30.time.missing;
            measured[band] += a.bands[band].t30.time.value / seeds;
        }
    }
    for (size_t band = 0; band < octaves.size(); ++band) {
        std::vector<double> mixed(trace.bands[band].echogram.size(), 0.0);
        for (size_t from = 0; from < octaves.size(); ++from) {
            double share = analysis_share(band, from);
            for (size_t bin = 0; bin < mixed.size(); ++bin)
                mixed[bin] += share * trace.bands[from].echogram[bin];
        }
        double expected = room::analyse_decay(mixed, 1e-3).t30;
        double bt = (analysis[band].upper - analysis[band].lower) * t60[band];
        double scatter = 0.88 * t60[band] * std::sqrt((1 + 1.52 / bt) / (seeds * bt));
        EXPECT_NEAR(measured[band], expected, 3 * scatter)
            << octaves.name(band) << ": T60 " << t60[band] << " s, mixed by the analysis " << expected << " s";
    }
}

// At a low sample rate the highest octave reaches past what the rate carries: it sounds up to 0.45 of the
// rate, with all its energy; a band wholly above that cannot sound at all, and says so.
TEST(ImpulseResponse, ALowSampleRateKeepsTheBandsItCanCarry) {
    room::PairTrace trace = synthetic_trace(0.5);
    for (double rate : {8000.0, 11025.0}) {
        room::ImpulseResponse response =
            room::synthesise_impulse_response(trace, octaves, 1e-3, 280, 343, 1, rate);
        double total = echogram_energy(trace), sum = 0;
        for (float s : response.samples) {
            ASSERT_TRUE(std::isfinite(s)) << rate << " Hz";
            sum += double(s) * s;
        }
        EXPECT_NEAR(sum / (response.gain * response.gain), total, 1e-6 * total) << rate << " Hz";
    }
    room::BandSet eight = room::BandSet::octaves(63, 8000);
    trace.bands.insert(trace.bands.begin(), trace.bands[0]);
    trace.bands.push_back(trace.bands.back());
    EXPECT_THROW(room::synthesise_impulse_response(trace, eight, 1e-3, 280, 343, 1, 11025), std::invalid_argument);
}

TEST(ImpulseResponse, WavFileHoldsTheSamples) {
    room::ImpulseResponse response = room::synthesise_impulse_response(synthetic_trace(0.4), octaves, 1e-3, 280, 343, 3);
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("room_test_" + std::to_string(::getpid()) + ".wav");
    room::write_wav(path, response);
    SF_INFO info{};
    SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 1);
    ASSERT_EQ(info.frames, sf_count_t(response.samples.size()));
    std::vector<float> read(response.samples.size());
    EXPECT_EQ(sf_read_float(file, read.data(), info.frames), info.frames);
    sf_close(file);
    std::filesystem::remove(path);
    for (size_t n = 0; n < read.size(); ++n)
        ASSERT_NEAR(read[n], response.samples[n], 2e-7f) << "sample " << n;

    EXPECT_THROW(room::write_wav("/nonexistent-folder/x.wav", response), std::runtime_error);
}

} // namespace

namespace {

/// Third-octave echograms, each band decaying at its own T60 (0: silent), equal energies per bin at the start.
room::PairTrace third_octave_trace(const std::vector<double> &t60, double duration) {
    room::PairTrace trace;
    for (double t : t60) {
        room::BandEchogram band;
        for (size_t bin = 0; bin < size_t(duration * 1e3); ++bin) {
            double time = double(bin) * 1e-3;
            band.echogram.push_back(bin >= 15 && t > 0 ? 1e-3 * std::exp(-6 * std::log(10.0) * time / t) : 0.0);
        }
        trace.bands.push_back(band);
    }
    return trace;
}

/// The analysed 1 kHz third of a response whose 1 kHz third decays in 0.4 s and whose 1.25 kHz third in `t60`.
room::BandAnalysis one_kilohertz_beside(double t60) {
    const room::BandSet thirds = room::BandSet::thirds();
    std::vector<double> times(thirds.size(), 0.0);
    times[*thirds.find(1000)] = 0.4, times[*thirds.find(1250)] = t60;
    room::ImpulseResponse response =
        room::synthesise_impulse_response(third_octave_trace(times, 4.0), thirds, 1e-3, 280, 343, 5);
    room::ResponseAnalysis analysis = room::analyse_response(
        std::vector<double>(response.samples.begin(), response.samples.end()), 48000, thirds);
    return analysis.bands[*thirds.find(1000)];
}

// A neighbour that rings on after a band has died leaks through the band's filter skirt: beside a 1.25 kHz
// third of 2.5 s, the 1 kHz third of 0.4 s reads several times too long (the neighbour is most of its late
// sound), and the analysis says its T20 and T30 cannot be trusted. Beside a neighbour of 0.44 s (1.1 times)
// its T30 is within the 5 % a response of its own scatters, and unmarked.
TEST(ImpulseResponse, ABandBesideAMuchSlowerNeighbourIsMarked) {
    room::BandAnalysis slow = one_kilohertz_beside(2.5), near = one_kilohertz_beside(0.44);
    ASSERT_TRUE(slow.t30.time.known() && near.t30.time.known()) << slow.t30.time.missing << near.t30.time.missing;
    EXPECT_GT(slow.t30.time.value, 0.4 * 1.5) << "the leak should bend the decay";
    for (const std::string &doubt : {slow.t20.doubt, slow.t30.doubt})
        EXPECT_NE(doubt.find("measures its neighbour: the 1.25 kHz band (T 2.5 s,"), std::string::npos) << doubt;
    EXPECT_NEAR(near.t30.time.value, 0.4, 0.4 * 0.05);
    EXPECT_EQ(near.t30.doubt, "");
    EXPECT_EQ(near.t20.doubt, "");
}

// Image sources' arrivals sound as discrete pulses: each holds its band energies and sits at its own time to a fraction of a sample (two equal arrivals 12000.3 samples apart sound alike, their
// energy centroids as far apart); the noise between them carries only what the arrivals leave.
TEST(ImpulseResponse, EveryEarlyArrivalIsAPulseAtItsExactTime) {
    const double first = 0.0125, second = first + 12000.3 / 48000, rate = 48000;
    room::PairTrace trace;
    trace.bands.assign(octaves.size(), room::BandEchogram{});
    const std::vector<double> energies = {2e-3, 1e-3, 3e-3, 2e-3, 1e-3, 5e-4};
    for (double time : {first, second}) {
        room::EarlyArrival arrival;
        arrival.time = time;
        arrival.energy = energies;
        trace.early.push_back(arrival);
    }
    for (size_t b = 0; b < octaves.size(); ++b) {
        trace.bands[b].echogram.assign(500, 0.0);
        for (double time : {first, second})
            trace.bands[b].echogram[size_t(time / 1e-3)] += energies[b];
    }
    room::PairResponses responses =
        room::synthesise_impulse_responses(trace, octaves, 1e-3, 280, 343, 1, room::WavLevel::absolute, false, rate);
    const std::vector<float> &samples = responses.total.samples;
    double gain = responses.total.gain, wanted = std::accumulate(energies.begin(), energies.end(), 0.0);
    // Half way between the arrivals, well past the lowest band's ringing.
    size_t split = size_t((first + second) / 2 * rate);
    auto centroid = [&](size_t from, size_t to) {
        double sum = 0, moment = 0;
        for (size_t n = from; n < to; ++n)
            sum += double(samples[n]) * samples[n], moment += double(n) * samples[n] * samples[n];
        return moment / sum;
    };
    EXPECT_NEAR(signal_energy(samples, gain, 0, split), wanted, 0.02 * wanted);
    EXPECT_NEAR(signal_energy(samples, gain, split, samples.size()), wanted, 0.02 * wanted);
    EXPECT_NEAR(centroid(split, samples.size()) - centroid(0, split), 12000.3, 0.01);
    for (size_t n = 0; n + 1 < size_t(first * rate); ++n)
        ASSERT_EQ(samples[n], 0.f) << "sound before the first arrival";
}

} // namespace
