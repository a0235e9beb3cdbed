#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numeric>

#include "signal/real_fft.h"
#include "room/early/hybrid_trace.h"
#include "room/geometry/shoebox.h"
#include "room/geometry/spherical_harmonics.h"
#include "room/output/spatial_response.h"
#include "room_fixture.h"

namespace {

using namespace room_test;

constexpr double rate = 48000;

struct Traced {
    room::Shoebox box{{10, 7, 4}};
    room::RoomScene scene;
    room::TraceResult trace;
};

/// A trace with the directions kept, image sources to order 2 and the tracer for the rest.
std::unique_ptr<Traced> traced(const room::Material &material, room::Vec3 source, room::Vec3 receiver,
                               uint64_t rays, double max_time, size_t spatial_order = 3) {
    auto t = std::make_unique<Traced>();
    t->scene = uniform_scene(t->box, material, source, receiver, 0.3);
    room::TraceSettings s = settings(rays, max_time);
    s.spatial_order = spatial_order;
    room::EarlyPart early = room::early_part(manager(), t->scene, 2, 2, room::InputNames());
    t->trace = room::hybrid_trace(manager(), t->scene, s, std::move(early));
    return t;
}

room::SpatialSettings spatial(const Traced &t, room::ListenerFrame listener = {}) {
    return {t.box.volume(), t.scene.speed_of_sound, 1, room::WavLevel::absolute, listener, rate};
}

std::vector<double> channel(const room::ImpulseResponse &r, size_t c) {
    std::vector<double> x;
    for (size_t n = c; n < r.samples.size(); n += r.channels)
        x.push_back(r.samples[n]);
    return x;
}

double dot(const std::vector<double> &a, const std::vector<double> &b) {
    return std::inner_product(a.begin(), a.end(), b.begin(), 0.0);
}

double echogram_energy(const room::PairTrace &pair) {
    double sum = 0;
    for (const room::BandEchogram &band : pair.bands)
        sum += std::accumulate(band.echogram.begin(), band.echogram.end(), 0.0);
    return sum;
}

using SpatialResponse = RoomTest;

TEST_F(SpatialResponse, TheTracerKeepsEachCrossingsDirectionAndCostsMonoRunsNothing) {
    room::Material walls = uniform_material(0.3, 0.5, 0.05);
    room::Vec3 source{2, 3, 1.5}, receiver{7, 4, 1.7};
    room::Shoebox box({10, 7, 4});
    room::RoomScene scene = uniform_scene(box, walls, source, receiver, 0.3);
    room::TraceSettings s = settings(20000, 0.3);
    room::TraceResult mono = room::trace(manager(), scene, s);
    s.spatial_order = 3;
    room::TraceResult spatial = room::trace(manager(), scene, s);
    for (size_t b = 0; b < mono.bands.size(); ++b) {
        const room::BandEchogram &m = echogram(mono, b), &d = echogram(spatial, b);
        EXPECT_TRUE(m.harmonics.empty());
        EXPECT_EQ(m.echogram, d.echogram) << "the same rays, whether or not their directions are kept";
        ASSERT_EQ(d.harmonics.size(), 16 * d.echogram.size());
        for (size_t bin = 0; bin < d.echogram.size(); ++bin) {
            // Y_0 = 1: the first harmonic is the energy itself; no direction has more than it.
            EXPECT_NEAR(d.harmonics[16 * bin], d.echogram[bin], 1e-12 * d.echogram[bin] + 1e-300);
            for (size_t h = 1; h < 16; ++h)
                ASSERT_LE(std::fabs(d.harmonics[16 * bin + h]), d.echogram[bin] * (1 + 1e-12));
        }
        // The direct bin's sound came from the source: its crossings' directions lie within asin(r/d) of it.
        size_t bin = size_t(room::length(source - receiver) / scene.speed_of_sound / s.bin_width);
        room::Vec3 mean{d.harmonics[16 * bin + 3], d.harmonics[16 * bin + 1], d.harmonics[16 * bin + 2]};
        double angle = std::acos(room::dot(room::normalize(mean), room::normalize(source - receiver)));
        EXPECT_LT(angle, std::asin(0.3 / room::length(source - receiver))) << "band " << b;
    }
}

struct DirectCase {
    room::Vec3 source;
    room::Vec3 front, up;
};

TEST_F(SpatialResponse, AmbisonicsEncodesTheDirectSoundAtItsDirectionAtEveryOrder) {
    // Walls of absorption 1: the direct sound alone, from the image source of order 0.
    const room::Vec3 receiver{5, 3.5, 2};
    for (const DirectCase &c : {DirectCase{{8, 5, 3}, {1, 0, 0}, {0, 0, 1}}, DirectCase{{1.5, 1, 1}, {1, 0, 0}, {0, 0, 1}},
                                DirectCase{{6, 6, 1.2}, {0, 1, 0}, {0, 0, 1}}, DirectCase{{3, 3, 3.5}, {1, 1, 0}, {-1, 1, 1}}}) {
        auto t = traced(uniform_material(1, 0), c.source, receiver, 2000, 0.1);
        const room::PairTrace &pair = t->trace.pairs[0];
        room::ListenerFrame listener(c.front, c.up);
        room::Vec3 expected = listener.to_listener(room::normalize(c.source - receiver));
        auto y = room::real_spherical_harmonics(expected);
        for (size_t order = 1; order <= 3; ++order) {
            room::ImpulseResponse r = room::synthesise_ambisonic_response(pair, t->trace.bands, t->trace.bin_width,
                                                                          order, spatial(*t, listener));
            ASSERT_EQ(r.channels, (order + 1) * (order + 1));
            std::vector<double> w = channel(r, 0);
            double ww = dot(w, w);
            // The W channel holds the omnidirectional echogram's energy (Y_0 = 1).
            EXPECT_NEAR(ww / (r.gain * r.gain), echogram_energy(pair), 1e-5 * echogram_energy(pair));
            std::vector<double> ratio;
            for (size_t k = 0; k < r.channels; ++k) {
                std::vector<double> x = channel(r, k);
                ratio.push_back(dot(x, w) / ww);
                // The same pulse in every channel, scaled by Y_k of the direction (float samples).
                for (size_t n = 0; n < x.size(); ++n)
                    ASSERT_NEAR(x[n], y[k] * w[n], 2e-6 * std::fabs(w[n]) + 1e-9) << "channel " << k;
                EXPECT_NEAR(ratio[k], y[k], 1e-6) << "channel " << k << " of order " << order;
            }
            room::Vec3 found = room::normalize({ratio[3], ratio[1], ratio[2]});
            EXPECT_LT(std::acos(std::min(1.0, room::dot(found, expected))) * 180 / M_PI, 1.0);
        }
    }
}

TEST_F(SpatialResponse, TheOmnidirectionalChannelHoldsTheEchogramsEnergyAndTheLateSoundComesFromAround) {
    auto t = traced(uniform_material(0.2, 0.7, 0.05), {2, 3, 1.5}, {7, 4, 1.7}, 20000, 0.6);
    const room::PairTrace &pair = t->trace.pairs[0];
    room::SpatialSettings s = spatial(*t);
    room::ImpulseResponse mono = room::synthesise_response(pair, t->trace.bands, t->trace.bin_width, {}, nullptr, s);
    room::ImpulseResponse ambisonic = room::synthesise_ambisonic_response(pair, t->trace.bands, t->trace.bin_width, 3, s);
    std::vector<double> w = channel(ambisonic, 0), m(mono.samples.begin(), mono.samples.end());
    ASSERT_EQ(w.size(), m.size());
    EXPECT_DOUBLE_EQ(ambisonic.gain, mono.gain);
    EXPECT_NEAR(dot(w, w) / (ambisonic.gain * ambisonic.gain), echogram_energy(pair), 1e-5 * echogram_energy(pair));
    // W and the mono response are the same sound but for the late part's randomness. Band-limited noise's
    // energy over T varies by 1/√(B T); six bands of like energy over 100 ms give (1/6) √(Σ 1/(B_b T)) ≈ 8 %,
    // 0.34 dB: within 1.5 dB (above 4 σ) in every 100 ms after the first.
    size_t window = size_t(0.1 * rate);
    for (size_t start = window; start + window <= w.size(); start += window) {
        double ew = 0, em = 0;
        for (size_t n = start; n < start + window; ++n)
            ew += w[n] * w[n], em += m[n] * m[n];
        EXPECT_NEAR(10 * std::log10(ew / em), 0, 1.5) << "window at " << double(start) / rate << " s";
    }
    // After 200 ms the sound has been scattered all round: in a diffuse field each harmonic of degree n has
    // 1/(2n + 1) of W's energy (SN3D); a late part from one direction would give degree 1 together 1.
    size_t late = size_t(0.2 * rate);
    double late_w = 0, degree_one = 0;
    for (size_t n = late; n < w.size(); ++n)
        late_w += w[n] * w[n];
    for (size_t k = 1; k <= 3; ++k) {
        std::vector<double> x = channel(ambisonic, k);
        for (size_t n = late; n < x.size(); ++n)
            degree_one += x[n] * x[n];
    }
    EXPECT_NEAR(degree_one / late_w, 1.0, 0.25) << "three harmonics of degree 1, 1/3 of W's each when diffuse";
}

/// The interaural time difference by cross-correlation (positive when the left ear leads), refined by a
/// parabola through the peak; and the level difference, left over right, in the 4 kHz octave.
struct Interaural {
    double itd, ild_4k_db;
};

Interaural interaural(const room::ImpulseResponse &r) {
    std::vector<double> left = channel(r, 0), right = channel(r, 1);
    const long most = long(0.0015 * rate);
    std::vector<double> correlation;
    for (long lag = -most; lag <= most; ++lag) {
        double sum = 0;
        for (long n = 0; n < long(left.size()); ++n)
            if (n + lag >= 0 && n + lag < long(right.size()))
                sum += left[size_t(n)] * right[size_t(n + lag)];
        correlation.push_back(sum);
    }
    size_t peak = size_t(std::max_element(correlation.begin(), correlation.end()) - correlation.begin());
    double offset = 0;
    if (peak > 0 && peak + 1 < correlation.size()) {
        double a = correlation[peak - 1], b = correlation[peak], c = correlation[peak + 1];
        offset = 0.5 * (a - c) / (a - 2 * b + c);
    }
    double itd = (double(peak) - double(most) + offset) / rate;
    room::RealFft fft(room::smooth_size(left.size()));
    auto band_energy = [&](const std::vector<double> &x) {
        std::vector<std::complex<double>> spectrum = fft.forward(x);
        double sum = 0;
        for (size_t k = 0; k < spectrum.size(); ++k) {
            double f = double(k) * rate / double(fft.size());
            if (f >= 4000 / std::sqrt(2.0) && f < 4000 * std::sqrt(2.0))
                sum += std::norm(spectrum[k]);
        }
        return sum;
    };
    return {itd, 10 * std::log10(band_energy(left) / band_energy(right))};
}

TEST_F(SpatialResponse, BinauralThroughKemarHearsTheSideFirstAndLouder) {
    room::HrtfSet kemar(room::default_hrtf_path, rate);
    const room::Vec3 receiver{5, 3.5, 1.7};
    struct Case {
        room::Vec3 source, front;
        bool to_the_left;
    };
    for (const Case &c : {Case{{5, 5.5, 1.7}, {1, 0, 0}, true}, Case{{7, 3.5, 1.7}, {0, -1, 0}, true},
                          Case{{7.5, 3.5, 1.7}, {1, 0, 0}, false}}) {
        auto t = traced(uniform_material(1, 0), c.source, receiver, 2000, 0.1);
        room::ImpulseResponse r = room::synthesise_binaural_response(t->trace.pairs[0], t->trace.bands,
                                                                     t->trace.bin_width, kemar,
                                                                     spatial(*t, {c.front, {0, 0, 1}}));
        ASSERT_EQ(r.channels, 2u);
        Interaural found = interaural(r);
        if (c.to_the_left) {
            // A head of about 18 cm: Woodworth's formula gives 0.65 ms at 90°; KEMAR measures about 0.7.
            EXPECT_GT(found.itd, 0.55e-3);
            EXPECT_LT(found.itd, 0.8e-3);
            EXPECT_GT(found.ild_4k_db, 6);
        } else {
            EXPECT_LT(std::fabs(found.itd), 50e-6);
            EXPECT_LT(std::fabs(found.ild_4k_db), 3);
        }
    }
}

TEST_F(SpatialResponse, BadFormatsAndSetsAreRefusedNamingThem) {
    EXPECT_EQ(room::parse_response_format("ambisonics:2", "format").ambisonic_order, 2u);
    EXPECT_TRUE(room::parse_response_format("binaural", "format").binaural);
    EXPECT_FALSE(room::parse_response_format("mono", "format").spatial());
    for (const char *bad : {"ambisonics:0", "ambisonics:4", "ambisonics:", "ambisonics:x", "stereo"})
        EXPECT_THROW(room::parse_response_format(bad, "format"), std::invalid_argument) << bad;
    try {
        room::parse_response_format("ambisonics:4", "format");
    } catch (const std::invalid_argument &e) {
        EXPECT_STREQ(e.what(), "format: expected an ambisonic order from 1 to 3, got 4");
    }
    auto t = traced(uniform_material(1, 0), {8, 5, 3}, {5, 3.5, 2}, 1000, 0.05, 0);
    EXPECT_THROW(room::synthesise_ambisonic_response(t->trace.pairs[0], t->trace.bands, t->trace.bin_width, 1,
                                                     spatial(*t)),
                 std::invalid_argument)
        << "a trace without directions";
    EXPECT_THROW(room::HrtfSet("/nonexistent.sofa", rate), std::invalid_argument);
}

} // namespace
