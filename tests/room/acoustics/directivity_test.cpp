/*
 * Directional sources: the directivity factor's normalisation, the
 * directions drawn by importance (on lanes as for one ray), and what the
 * tracer makes of them, the direct sound at every angle and the power
 * radiated into a room.
 */
#include <cmath>
#include <numeric>

#include "room/acoustics/directivity.h"
#include "room/geometry/local_frame.h"
#include "room/geometry/shoebox.h"
#include "room/tracing/source_emission.h"
#include "room/wavefront/wavefront_tracer.h"
#include "room_fixture.h"

namespace {

using room_test::RoomTest;

// Gains g = a + cos θ are linear in cos θ, as the table's interpolation is, so with a mean of a over the
// sphere the directivity factor is Q = (a + cos θ) / a exactly, at the table's angles and between them.
room::Directivity linear_directivity(double a, size_t bands = 1) {
    std::vector<double> angles = {0, 45, 90, 150, 180}, gains;
    for (double angle : angles)
        gains.push_back(10 * std::log10(a + std::cos(angle * M_PI / 180)));
    return room::Directivity(angles, std::vector(bands, gains), "test");
}

TEST(Directivity, FactorIsTheGainOverItsMeanOnTheSphere) {
    for (double a : {1.2, 1.5, 4.0}) {
        room::Directivity d = linear_directivity(a);
        for (double u = -1; u <= 1; u += 0.05)
            EXPECT_NEAR(d.factor(0, u), (a + u) / a, 1e-12) << "a " << a << ", cos " << u;
    }
    // A table in steps: the mean of the factor over the sphere, ½ ∫ Q d(cos θ), is 1.
    room::Directivity steps({0, 30, 60, 90, 180}, {{0, -2, -7, -12, -20}}, "test");
    double mean = 0;
    const int n = 200000;
    for (int i = 0; i < n; ++i)
        mean += steps.factor(0, -1 + (i + 0.5) * 2.0 / n) / n;
    EXPECT_NEAR(mean, 1.0, 1e-6);
}

// Only the gains' differences count: a table of one gain is uniform however loud, and one of 4000 dB at the
// front and -4000 dB elsewhere (beyond what a double holds as energy) is the front's alone: its energy falls
// linearly in cos θ to nothing at 10°, a mean over the sphere of ¼ (1 − cos 10°) of the front's.
TEST(Directivity, GainsBeyondWhatADoubleHoldsAreRelative) {
    for (double db : {-4000.0, 4000.0, 0.0}) {
        room::Directivity uniform({0, 90, 180}, {{db, db, db}}, "test");
        for (double u : {-1.0, 0.0, 0.5, 1.0})
            EXPECT_DOUBLE_EQ(uniform.factor(0, u), 1.0) << db << " dB";
    }
    room::Directivity front({0, 10, 180}, {{4000, -4000, -4000}}, "test");
    double front_mean = 0.25 * (1 - std::cos(10 * M_PI / 180));
    EXPECT_NEAR(front.factor(0, 1), 1 / front_mean, 1e-9 / front_mean);
    EXPECT_EQ(front.factor(0, 0), 0.0);
}

// Directions drawn from the emission follow Q / 4π about the front axis: a chi-square over 20 bins of
// cos θ, each expecting N ½ ∫ Q, at a level of 0.001 (43.8 for 19 degrees of freedom).
TEST(SourceEmission, DrawsDirectionsByTheDirectivity) {
    room::Source source({0, 0, 0});
    source.directivity = std::make_shared<room::Directivity>(linear_directivity(1.3));
    source.front = {0, 2, 2};
    room::SourceEmission emission(source, {0});
    room::Vec3 front = normalize(source.front);
    constexpr int n = 200000, bins = 20;
    std::vector<double> counts(bins, 0.0);
    double weight;
    for (int i = 0; i < n; ++i) {
        room::RayRandom random(11, 0, uint64_t(i));
        room::Vec3 d = emission.draw(random, &weight);
        ASSERT_NEAR(length(d), 1, 1e-12);
        ASSERT_NEAR(weight, 1.0, 1e-12) << "one band is drawn exactly by its own factor";
        counts[std::min(bins - 1, int((dot(d, front) + 1) / 2 * bins))] += 1;
    }
    double chi2 = 0;
    for (int b = 0; b < bins; ++b) {
        double u0 = -1 + 2.0 * b / bins, u1 = u0 + 2.0 / bins;
        double expected = n * 0.5 * ((u1 - u0) * 1.3 + (u1 * u1 - u0 * u0) / 2) / 1.3; // ½ ∫ (a + u)/a du
        chi2 += (counts[b] - expected) * (counts[b] - expected) / expected;
    }
    EXPECT_LT(chi2, 43.8);
}

// Bands that share rays draw by their mean factor and weight each band by its own over it: the weights
// keep every band's mean energy (1) and its angular moments, ½ ∫ u Q du = 1 / (3a) for Q = (a + u)/a.
TEST(SourceEmission, WeightsEachBandOfSharedRaysByItsOwnFactor) {
    std::vector<double> angles = {0, 45, 90, 150, 180};
    std::vector<std::vector<double>> gains(2);
    const double a[2] = {1.1, 3.0};
    for (int b = 0; b < 2; ++b)
        for (double angle : angles)
            gains[b].push_back(10 * std::log10(a[b] + std::cos(angle * M_PI / 180)));
    room::Source source({0, 0, 0});
    source.directivity = std::make_shared<room::Directivity>(angles, gains, "test");
    room::SourceEmission emission(source, {0, 1});
    constexpr int n = 400000;
    double sum[2] = {0, 0}, square[2] = {0, 0}, moment[2] = {0, 0}, moment_square[2] = {0, 0};
    for (int i = 0; i < n; ++i) {
        room::RayRandom random(5, 0, uint64_t(i));
        double weights[2];
        room::Vec3 d = emission.draw(random, weights);
        for (int b = 0; b < 2; ++b) {
            sum[b] += weights[b], square[b] += weights[b] * weights[b];
            moment[b] += weights[b] * d.x, moment_square[b] += weights[b] * d.x * weights[b] * d.x;
        }
    }
    for (int b = 0; b < 2; ++b) {
        double mean = sum[b] / n, error = std::sqrt((square[b] / n - mean * mean) / n);
        double first = moment[b] / n, first_error = std::sqrt((moment_square[b] / n - first * first) / n);
        EXPECT_NEAR(mean, 1.0, 5 * error) << "band " << b;
        EXPECT_NEAR(first, 1 / (3 * a[b]), 5 * first_error) << "band " << b;
    }
}

// The wavefront draws its rays from the same emission on lanes: from the same numbers it gives the
// directions and weights of the double one, to float rounding (the inverse of a quadratic in float:
// 1e-5 of a unit vector, and near the axis sin θ = sqrt(1 − cos² θ) turns cos θ's rounding, 2^-24, into
// 2^-24 / sin θ; 1e-5 of a weight), for an omnidirectional source, one band and two bands that share
// rays. The numbers sweep every segment of the table, its ends included.
TEST(SourceEmission, OnLanesDrawsWhatOneRayDraws) {
    using Float = room::wavefront::Float;
    std::vector<double> angles = {0, 45, 90, 150, 180};
    std::vector<std::vector<double>> gains(2);
    for (double angle : angles) {
        gains[0].push_back(10 * std::log10(1.1 + std::cos(angle * M_PI / 180)));
        gains[1].push_back(-0.05 * angle);
    }
    room::Source directional({0, 0, 0});
    directional.directivity = std::make_shared<room::Directivity>(angles, gains, "test");
    directional.front = {1, -2, 0.5};
    const std::pair<room::Source, std::vector<size_t>> cases[] = {
        {room::Source({0, 0, 0}), {0}}, {directional, {1}}, {directional, {0, 1}}};
    constexpr size_t n = 4001;
    std::vector<float> u1(n), u2(n);
    for (size_t i = 0; i < n; ++i)
        u1[i] = float(i) / float(n - 1) * (1 - 0x1p-24f), u2[i] = float((i * 7919) % n) / float(n);
    for (const auto &[source, bands] : cases) {
        room::SourceEmission<double> one(source, bands);
        room::SourceEmission<Float> lanes(source, bands);
        Float weights[2];
        room::vector_of<Float> d = lanes.draw(Float::from_vector(u1), Float::from_vector(u2), weights);
        std::vector<float> x = d[0].to_vector(), y = d[1].to_vector(), z = d[2].to_vector();
        std::vector<std::vector<float>> w;
        for (size_t k = 0; k < bands.size(); ++k)
            w.push_back((weights[k] + Float::full(0.f, n)).to_vector());
        for (size_t i = 0; i < n; ++i) {
            double expected[2];
            room::Vec3 e = one.draw(double(u1[i]), double(u2[i]), expected);
            double axis = source.directivity ? dot(e, normalize(source.front)) : e.z;
            double tolerance = 1e-5 + 0x1p-24 / std::sqrt(std::max(1e-12, 1 - axis * axis));
            ASSERT_NEAR(x[i], e.x, tolerance) << bands.size() << " bands, lane " << i;
            ASSERT_NEAR(y[i], e.y, tolerance) << bands.size() << " bands, lane " << i;
            ASSERT_NEAR(z[i], e.z, tolerance) << bands.size() << " bands, lane " << i;
            for (size_t k = 0; k < bands.size(); ++k)
                ASSERT_NEAR(w[k][i], expected[k], 1e-5 * expected[k]) << "band " << k << ", lane " << i;
        }
    }
}

// Walls that absorb everything leave the direct sound: at a receiver of radius r at distance d, the
// energy per unit area is ∫ Q dΩ / (4π π r²) over the cone the sphere subtends, integrated here in the
// receiver's frame. The crossings are binomial: allowed 4 standard errors.
TEST_F(RoomTest, DirectSoundFollowsTheDirectivityAtEveryAngle) {
    room::Shoebox box({10, 10, 10});
    const double a = 1.25, d = 3, r = 0.6;
    room::RoomScene scene = room_test::uniform_scene(box, room_test::uniform_material(1.0, 1.0), {5, 5, 5}, {8, 5, 5}, r);
    scene.bands = room::BandSet::parse("1000");
    scene.materials = std::vector<room::Material>(6, room::Material::uniform(scene.bands, 1.0, 1.0));
    scene.sources[0].directivity = std::make_shared<room::Directivity>(linear_directivity(a));
    scene.receivers.clear();
    const double angles[] = {0, 60, 120, 180};
    for (double angle : angles) {
        double t = angle * M_PI / 180;
        scene.receivers.push_back(room::Receiver({5 + d * std::cos(t), 5 + d * std::sin(t), 5}, r));
    }
    constexpr uint64_t rays = 400000;
    room::TraceResult result = room::trace(room_test::manager(), scene, room_test::settings(rays, 0.05));
    const double cone = std::asin(r / d);
    for (size_t k = 0; k < std::size(angles); ++k) {
        // cos θ from the front axis of a direction at angle β from the receiver's axis, around it by φ.
        double t = angles[k] * M_PI / 180, integral = 0;
        const int steps = 400;
        for (int i = 0; i < steps; ++i)
            for (int j = 0; j < steps; ++j) {
                double beta = cone * (i + 0.5) / steps, phi = 2 * M_PI * (j + 0.5) / steps;
                double u = std::cos(t) * std::cos(beta) - std::sin(t) * std::sin(beta) * std::cos(phi);
                integral += (a + u) / a * std::sin(beta) * (cone / steps) * (2 * M_PI / steps);
            }
        double expected = integral / (4 * M_PI * M_PI * r * r);
        double p = integral / (4 * M_PI);
        double error = std::sqrt((1 - p) / (double(rays) * p)) * expected;
        EXPECT_NEAR(result.pair(0, k).bands[0].direct_energy, expected, 4 * error) << angles[k] << " degrees";
        RecordProperty("direct_" + std::to_string(int(angles[k])), std::to_string(result.pair(0, k).bands[0].direct_energy / expected));
    }
}

// The source's power does not depend on its directivity: once mixed, a lossless room holds an energy
// density of 1/V for 1 J, and a sphere collects c Δt / V per bin, as for an omnidirectional source
// (0.5 % standard error over the half second averaged; 2 % allowed).
TEST_F(RoomTest, ADirectionalSourceRadiatesItsWholePower) {
    room::Shoebox box({10, 7, 4});
    room::RoomScene scene = room_test::uniform_scene(box, room_test::uniform_material(0.0, 1.0), {2, 3, 1.5},
                                                     {7, 4, 1.7}, 1.0);
    scene.bands = room::BandSet::parse("1000");
    scene.materials = std::vector<room::Material>(6, room::Material::uniform(scene.bands, 0.0, 1.0));
    scene.sources[0].directivity = std::make_shared<room::Directivity>(
        std::vector<double>{0, 30, 90, 180}, std::vector<std::vector<double>>{{6, 3, -6, -20}}, "test");
    scene.sources[0].front = {-1, 0, 0}; // at the near wall
    room::TraceResult result = room::trace(room_test::manager(), scene, room_test::settings(20000, 1.0));
    const std::vector<double> &echogram = room_test::echogram(result, 0).echogram;
    double late = std::accumulate(echogram.begin() + 500, echogram.begin() + 1000, 0.0) / 500;
    double expected = scene.speed_of_sound * result.bin_width / box.volume();
    EXPECT_NEAR(late, expected, 0.02 * expected);
}

} // namespace
