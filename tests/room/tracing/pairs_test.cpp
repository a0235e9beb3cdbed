/*
 * Several sources and receivers in one trace, the batches of rays and the
 * standard errors they give, and bands that share their rays.
 */
#include <cmath>
#include <numeric>

#include "room/acoustics/reverberation_formulas.h"
#include "room/analysis/batch_statistics.h"
#include "room/analysis/room_report.h"
#include "room/geometry/shoebox.h"
#include "room_fixture.h"

namespace {

using room_test::RoomTest;

room::RoomScene layout(const room::RoomShape &shape, const room::BandSet &bands) {
    room::Material material = room::Material::uniform(bands, 0.2, 0.6, 0.05);
    room::RoomScene scene = room_test::uniform_scene(shape, material, {2, 3, 1.5}, {7, 4, 1.7}, 0.6);
    scene.bands = bands;
    scene.sources.push_back(room::Source({8, 2, 2.5}));
    scene.receivers.push_back(room::Receiver({4, 5, 1.2}, 0.4));
    scene.receivers.push_back(room::Receiver({1.5, 1.5, 3}, 0.5));
    scene.air = room::AirCondition{20, 50};
    return scene;
}

// One trace of two sources heard at three receivers gives every pair exactly what a trace of that source
// and that receiver alone gives with the same seed: the rays do not depend on what else is in the scene.
TEST_F(RoomTest, SeveralPairsInOneTraceEqualSeparateTraces) {
    room::Shoebox box({10, 7, 4});
    room::RoomScene scene = layout(box, room::BandSet::octaves());
    room::TraceResult all = room::trace(room_test::manager(), scene, room_test::settings(2000, 0.5, 3, 3));
    ASSERT_EQ(all.pairs.size(), 6u);
    for (size_t s = 0; s < 2; ++s)
        for (size_t r = 0; r < 3; ++r) {
            room::RoomScene single = scene;
            single.sources = {scene.sources[s]};
            single.receivers = {scene.receivers[r]};
            room::TraceResult one = room::trace(room_test::manager(), single, room_test::settings(2000, 0.5, 3, 2));
            const room::PairTrace &pair = all.pair(s, r);
            EXPECT_EQ(pair.source, s);
            EXPECT_EQ(pair.receiver, r);
            for (size_t band = 0; band < scene.bands.size(); ++band) {
                const room::BandEchogram &a = pair.bands[band], &b = room_test::echogram(one, band);
                EXPECT_EQ(a.echogram, b.echogram) << "source " << s << ", receiver " << r << ", band " << band;
                EXPECT_EQ(a.hits, b.hits);
                EXPECT_EQ(a.batches, b.batches);
                EXPECT_EQ(a.direct_energy, b.direct_energy);
                EXPECT_EQ(all.paths[s][band].mean_free_path, room_test::paths(one, band).mean_free_path);
            }
        }
}

TEST_F(RoomTest, BatchesSplitTheRaysAndSumToTheEchogram) {
    room::Shoebox box({10, 7, 4});
    room::RoomScene scene = layout(box, room::BandSet::parse("1000"));
    room::TraceResult result = room::trace(room_test::manager(), scene, room_test::settings(1000, 0.3));
    EXPECT_EQ(result.plan.batches, room::ray_batches);
    for (const room::PairTrace &pair : result.pairs) {
        const room::BandEchogram &band = pair.bands[0];
        ASSERT_EQ(band.batches.size(), room::ray_batches);
        size_t batches_with_energy = 0;
        for (size_t bin = 0; bin < band.echogram.size(); ++bin) {
            double sum = 0;
            for (const std::vector<double> &batch : band.batches)
                sum += batch[bin];
            EXPECT_NEAR(sum, band.echogram[bin], 1e-12 * band.echogram[bin]);
        }
        for (const std::vector<double> &batch : band.batches)
            batches_with_energy += std::accumulate(batch.begin(), batch.end(), 0.0) > 0;
        EXPECT_EQ(batches_with_energy, room::ray_batches) << "each batch has rays of its own";
    }
}

// For a mean, the jackknife's error is the textbook one, s / sqrt(n).
TEST(BatchStatistics, TheJackknifeOfAMeanIsItsStandardError) {
    const std::vector<double> values = {1.3, 0.2, 2.9, 1.1, -0.7, 0.4, 1.8, 2.2};
    const double n = double(values.size());
    double mean = std::accumulate(values.begin(), values.end(), 0.0) / n, squares = 0;
    for (double v : values)
        squares += (v - mean) * (v - mean);
    double expected = std::sqrt(squares / (n - 1) / n);
    std::vector<double> leave_one_out;
    for (double v : values)
        leave_one_out.push_back((mean * n - v) / (n - 1));
    EXPECT_NEAR(room::jackknife_standard_error(leave_one_out), expected, 1e-12);
    EXPECT_TRUE(std::isnan(room::jackknife_standard_error({1.0})));
    EXPECT_TRUE(std::isnan(room::jackknife_standard_error({1.0, NAN, 2.0})));
}

// The standard errors that one run reports from its batches must match the spread of its figures over
// independent seeds. With 24 seeds the spread is known to about 15 % (1/sqrt(2·23)) and each run's error
// to about 18 % (16 batches), their mean to under 5 %; [0.6, 1.5] is about three of those either side.
TEST_F(RoomTest, StandardErrorsMatchTheSpreadOverSeeds) {
    room::Shoebox box({6, 5, 3});
    room::RoomScene scene = room_test::uniform_scene(box, room_test::uniform_material(0.3, 1.0), {1.5, 2, 1.4},
                                                     {4.2, 3.1, 1.6}, 0.5);
    scene.bands = room::BandSet::parse("1000");
    scene.materials = std::vector<room::Material>(6, room::Material::uniform(scene.bands, 0.3, 1.0));
    constexpr int seeds = 24;
    struct Spread {
        double sum = 0, squares = 0, reported = 0;
    } figures[3];
    for (int seed = 1; seed <= seeds; ++seed) {
        room::RoomReport report =
            room::make_report(scene, room::trace(room_test::manager(), scene, room_test::settings(3000, 0, seed, 4)));
        const room::EchogramParameters &p = room_test::measured(report, 0);
        const room::Figure *f[3] = {&p.t30, &p.edt, &p.c80};
        for (int k = 0; k < 3; ++k) {
            ASSERT_TRUE(f[k]->available()) << f[k]->reason;
            figures[k].sum += f[k]->value, figures[k].squares += f[k]->value * f[k]->value;
            figures[k].reported += f[k]->standard_error * f[k]->standard_error / seeds;
        }
    }
    const char *names[] = {"T30", "EDT", "C80"};
    for (int k = 0; k < 3; ++k) {
        double mean = figures[k].sum / seeds;
        double spread = std::sqrt((figures[k].squares / seeds - mean * mean) * seeds / (seeds - 1));
        double ratio = std::sqrt(figures[k].reported) / spread;
        RecordProperty(std::string(names[k]) + "_reported_over_spread", std::to_string(ratio));
        EXPECT_GT(ratio, 0.6) << names[k] << ": reported " << std::sqrt(figures[k].reported) << ", spread " << spread;
        EXPECT_LT(ratio, 1.5) << names[k] << ": reported " << std::sqrt(figures[k].reported) << ", spread " << spread;
    }
}

// A third octave's echogram is that of a source emitting 1 J in the third; the octave's is 1 J in the
// octave. For a flat spectrum the octave's energy is the sum of its thirds' weighted by their shares of
// its bandwidth. With the octave's materials in its thirds (each third given its octave's absorption), the
// thirds share the octave's rays, so without air the sum is exact; with air each third is attenuated at its
// own frequency: a path of length L = c t carries e^(−(m_third − m_octave) L) of what it carries in the
// octave, which the octave's own echogram turns into the thirds' energy to the bins' width (< 1e-4).
TEST_F(RoomTest, ThirdOctaveBandsSumToTheirOctavesEnergyInADiffuseRoom) {
    room::Shoebox box({10, 7, 4});
    const std::vector<double> absorption = {0.1, 0.15, 0.2, 0.25, 0.3, 0.35};
    auto run = [&](const room::BandSet &bands, bool air) {
        room::RoomScene scene = room_test::uniform_scene(box, room_test::uniform_material(0.1, 1.0), {2, 3, 1.5},
                                                         {7, 4, 1.7}, 1.0);
        scene.bands = bands;
        room::BandValues own; // the octave's value in each of its thirds
        for (size_t b = 0; b < bands.size(); ++b)
            own.push_back(absorption[bands.width() == room::BandSet::Width::third ? b / 3 : b]);
        for (room::Material &m : scene.materials)
            m = room::Material{m.name, own, room::all_bands(1.0, bands), room::all_bands(0.001, bands)};
        if (air)
            scene.air = room::AirCondition{20, 50};
        return std::pair{scene, room::trace(room_test::manager(), scene, room_test::settings(4000, 3.0, 7, 4))};
    };
    auto energy = [](const std::vector<double> &e) { return std::accumulate(e.begin(), e.end(), 0.0); };
    for (bool air : {false, true}) {
        auto [octave_scene, octaves] = run(room::BandSet::octaves(), air);
        auto [third_scene, thirds] = run(room::BandSet::thirds(), air);
        room::BandValues m_octave = octave_scene.air_coefficients(), m_third = third_scene.air_coefficients();
        const double c = octave_scene.speed_of_sound, bin = octaves.bin_width;
        double largest_effect = 0;
        for (size_t o = 0; o < 6; ++o) {
            const std::vector<double> &octave = room_test::echogram(octaves, o).echogram;
            double width = octave_scene.bands.upper_edge(o) - octave_scene.bands.lower_edge(o);
            double weighted = 0, expected = 0;
            for (size_t t = 3 * o; t < 3 * o + 3; ++t) {
                double share = (third_scene.bands.upper_edge(t) - third_scene.bands.lower_edge(t)) / width;
                weighted += share * energy(room_test::echogram(thirds, t).echogram);
                for (size_t k = 0; k < octave.size(); ++k)
                    expected += share * octave[k] * std::exp(-(m_third[t] - m_octave[o]) * c * (double(k) + 0.5) * bin);
            }
            double ratio = weighted / energy(octave);
            largest_effect = std::max(largest_effect, std::fabs(ratio - 1));
            EXPECT_NEAR(ratio, expected / energy(octave), air ? 1e-4 : 1e-12)
                << octave_scene.bands.name(o) << (air ? " with air" : "");
        }
        if (air) {
            EXPECT_GT(largest_effect, 0.005) << "air should tell the thirds of 4 kHz apart";
        }
    }
}

} // namespace

namespace {

/// The energy of bins [from, to) and its standard error from the spread of the batches' energies there.
std::pair<double, double> window_energy(const room::BandEchogram &band, size_t from, size_t to) {
    std::vector<double> parts;
    for (const std::vector<double> &batch : band.batches)
        parts.push_back(std::accumulate(batch.begin() + long(from), batch.begin() + long(to), 0.0));
    double n = double(parts.size()), total = std::accumulate(parts.begin(), parts.end(), 0.0), spread = 0;
    for (double e : parts)
        spread += (e - total / n) * (e - total / n);
    return {total, std::sqrt(n / (n - 1) * spread)};
}

/// Expects each band of `scene` to hear on the paths it shares as `settings` asks what it hears on paths of its
/// own, within the Monte Carlo error: the energy of four windows of the echogram, EDT, T20 and C80.
void expect_shared_paths_hear_the_bands_own(const room::RoomScene &scene, room::TraceSettings settings) {
    room::TraceResult shared = room::trace(room_test::manager(), scene, settings);
    settings.band_paths = room::BandPaths::by_material;
    room::TraceResult separate = room::trace(room_test::manager(), scene, settings);
    room::RoomReport a = room::make_report(scene, shared), b = room::make_report(scene, separate);
    for (size_t band = 0; band < scene.bands.size(); ++band) {
        const std::string name =
            scene.bands.name(band) + ", image sources to order " + std::to_string(settings.image_source_order);
        for (auto [from, to] : {std::pair<size_t, size_t>{0, 30}, {30, 100}, {100, 300}, {300, 1000}}) {
            auto [ea, sa] = window_energy(room_test::echogram(shared, band), from, to);
            auto [eb, sb] = window_energy(room_test::echogram(separate, band), from, to);
            EXPECT_NEAR(ea, eb, 5 * std::hypot(sa, sb)) << name << ", bins " << from << " to " << to;
        }
        const room::EchogramParameters &pa = room_test::measured(a, band), &pb = room_test::measured(b, band);
        for (auto [fa, fb] : {std::pair{&pa.edt, &pb.edt}, {&pa.t20, &pb.t20}, {&pa.c80, &pb.c80}}) {
            ASSERT_TRUE(fa->available() && fb->available()) << name;
            EXPECT_NEAR(fa->value, fb->value, 5 * std::hypot(fa->standard_error, fb->standard_error)) << name;
        }
    }
}

// Bands of their own absorption, scattering and lobe width, on one path that splits where they draw apart,
// against each band on paths of its own (the model's own draws): by the tracer alone, and with the paths that
// image sources of order 2 give left out (each split path keeps the lobes its bands took); and bands of one
// scattering apart in absorption on one path by default. 3 × 6 bands × 7 figures compared at 5 standard
// errors of the difference (t with 15 degrees of freedom puts 1.6e-4 beyond: a false alarm about 1 in 50).
TEST_F(RoomTest, BandsOnOnePathHearWhatTheyHearOnPathsOfTheirOwn) {
    room::Shoebox box({6, 5, 3});
    room::Material material = room_test::uniform_material(0, 0);
    material.absorption = {0.15, 0.3, 0.15, 0.1, 0.4, 0.2};
    material.scattering = {0.0, 1.0, 0.5, 0.1, 0.8, 0.3};
    material.specular_lobe_width = {0.05, 0.05, 0.3, 0.05, 0.01, 0.3};
    room::RoomScene scene = room_test::uniform_scene(box, material, {1.5, 2, 1.2}, {4.5, 3, 1.6}, 0.5);
    scene.air = room::AirCondition{20, 50};
    room::TraceSettings settings = room_test::settings(16000, 1.0, 3, 3);
    settings.band_paths = room::BandPaths::together;
    for (size_t order : {0, 2}) {
        settings.image_source_order = order;
        expect_shared_paths_hear_the_bands_own(scene, settings);
    }
    settings.band_paths = room::BandPaths::by_scattering;
    // Bands that differ in absorption alone draw alike at every wall: by default one path serves them all.
    material.scattering = room::all_bands(0.4);
    material.specular_lobe_width = room::all_bands(0.05);
    scene = room_test::uniform_scene(box, material, {1.5, 2, 1.2}, {4.5, 3, 1.6}, 0.5);
    scene.size_scattering = false; // the faces' sizes would scatter each band by its frequency
    settings.image_source_order = 0;
    expect_shared_paths_hear_the_bands_own(scene, settings);
    room::TraceResult one_path = room::trace(room_test::manager(), scene, settings);
    for (size_t band = 1; band < scene.bands.size(); ++band)
        EXPECT_EQ(room_test::paths(one_path, band).bounces, room_test::paths(one_path, 0).bounces)
            << scene.bands.name(band);
}

} // namespace
