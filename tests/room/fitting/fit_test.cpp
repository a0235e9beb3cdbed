/*
 * Differentiable room acoustics: the wavefront tracer's gradients against
 * central differences with common random numbers, and fits of absorption to
 * a reverberation time.
 */
#include <cmath>
#include <memory>
#include <iostream>

#include "room/analysis/decay_analysis.h"
#include "room/fitting/material_fit.h"
#include "room/geometry/mesh_builders.h"
#include "room/geometry/mesh_room.h"
#include "room/acoustics/reverberation_formulas.h"
#include "room/geometry/shoebox.h"
#include "room_fixture.h"

namespace room_test {
namespace {

namespace wavefront = room::wavefront;

constexpr size_t band = 2; // 500 Hz; the materials are the same in every band

const room::Shoebox &small_box() {
    static const room::Shoebox box({6, 5, 3});
    return box;
}

/// The small room of these tests, every surface of `shape` of one material.
room::RoomScene small_room(const room::RoomShape &shape, double absorption, double scattering,
                           double lobe_width = 0.001) {
    return uniform_scene(shape, uniform_material(absorption, scattering, lobe_width), {1.5, 2, 1.4}, {4.2, 3.1, 1.6},
                         0.6);
}

wavefront::WallValues uniform(double absorption, double scattering) {
    return wavefront::WallValues::uniform(room::Shoebox::wall_names.size(), absorption, scattering);
}

wavefront::FitSettings fit_settings(uint64_t rays, double max_time,
                                    wavefront::FitQuantity quantity = wavefront::FitQuantity::absorption) {
    wavefront::FitSettings s;
    s.trace.rays = rays;
    s.trace.max_time = max_time;
    s.quantity = quantity;
    return s;
}

enum class Loss { t30, decay_curve };

struct GradientCase {
    Loss loss;
    wavefront::FitQuantity quantity;
    size_t wall;
    double absorption, scattering, lobe_width;
};

void PrintTo(const GradientCase &c, std::ostream *os) {
    *os << (c.loss == Loss::t30 ? "T30" : "decay curve") << " loss, d/d "
        << (c.quantity == wavefront::FitQuantity::absorption ? "absorption" : "scattering") << " of wall " << c.wall
        << " at absorption " << c.absorption << ", scattering " << c.scattering;
}

class FitGradient : public RoomTest, public ::testing::WithParamInterface<GradientCase> {};

// The same rays at every value (common random numbers) make the estimate a
// smooth function of the absorptions, so the reverse-mode derivative must
// match the central difference of the very same estimate closely: 1 % allows
// for the second-order term of the step, a fit range that moves by a bin and
// float rounding of the echogram. (Not so for scattering: there the same
// random numbers pick the other lobe for some rays as the value moves, and
// the derivative of the expectation carries the lobe choice's score term,
// which no single set of rays shows.)
TEST_P(FitGradient, AgreesWithCentralDifferencesOfTheSameRays) {
    const GradientCase c = GetParam();
    room::RoomScene r = small_room(small_box(), c.absorption, c.scattering, c.lobe_width);
    wavefront::FitSettings s = fit_settings(3000, 0.6, c.quantity);
    wavefront::WallValues at = uniform(c.absorption, c.scattering);
    wavefront::FitTarget target;
    if (c.loss == Loss::t30) {
        target.t30 = 0.3;
    } else {
        wavefront::Evaluation other =
            wavefront::evaluate_fit(manager(), r, band, uniform(0.35, c.scattering), {0.3, {}}, s);
        target.decay_db = room::schroeder_decay(other.echogram, room::arrival_bin(other.echogram));
    }
    wavefront::Evaluation e = wavefront::evaluate_fit(manager(), r, band, at, target, s);
    auto values = [&](wavefront::WallValues &v) -> double & {
        return c.quantity == wavefront::FitQuantity::absorption ? v.absorption[c.wall] : v.scattering[c.wall];
    };
    // The T30 fit's range moves by whole bins, a step in the estimate that the
    // derivative rightly ignores: difference within one smooth piece, on the
    // side or sides where the range is the same as here.
    auto range = [&](const wavefront::Evaluation &ev) {
        room::DecayFit f = room::analyse_decay(ev.echogram, s.trace.bin_width).t30_fit;
        return std::make_pair(f.from_time, f.to_time);
    };
    double difference = NAN;
    for (double h = 2e-3; h > 1e-5 && std::isnan(difference); h /= 2) {
        wavefront::WallValues up = at, down = at;
        values(up) += h, values(down) -= h;
        wavefront::Evaluation above = wavefront::evaluate_fit(manager(), r, band, up, target, s);
        wavefront::Evaluation below = wavefront::evaluate_fit(manager(), r, band, down, target, s);
        bool same_above = c.loss == Loss::decay_curve || range(above) == range(e);
        bool same_below = c.loss == Loss::decay_curve || range(below) == range(e);
        if (same_above && same_below)
            difference = (above.loss - below.loss) / (2 * h);
        else if (same_above)
            difference = (above.loss - e.loss) / h;
        else if (same_below)
            difference = (e.loss - below.loss) / h;
    }
    double gradient = values(e.gradient);
    std::cout << "gradient " << gradient << ", difference " << difference << "\n";
    ASSERT_NE(difference, 0);
    EXPECT_NEAR(gradient, difference, 0.01 * std::fabs(difference));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitGradient,
    ::testing::Values(GradientCase{Loss::t30, wavefront::FitQuantity::absorption, 4, 0.25, 1.0, 0.001},
                      GradientCase{Loss::t30, wavefront::FitQuantity::absorption, 0, 0.25, 0.5, 0.05},
                      GradientCase{Loss::decay_curve, wavefront::FitQuantity::absorption, 2, 0.25, 1.0, 0.001},
                      GradientCase{Loss::decay_curve, wavefront::FitQuantity::absorption, 5, 0.15, 0.3, 0.02}));

class Fit : public RoomTest {};

/// Mean and standard error of `values`.
std::pair<double, double> mean_and_error(const std::vector<double> &values) {
    double mean = 0, square = 0;
    for (double v : values)
        mean += v, square += v * v;
    double n = double(values.size());
    mean /= n;
    return {mean, std::sqrt(std::max(0.0, square / n - mean * mean) / (n - 1))};
}

// The scattering value picks the lobe, so a set of rays is not a smooth
// function of it; the derivative carries the lobe choice's score term and is
// right only on average. Over independent seeds, the mean reverse-mode
// derivative of the energy that arrives with the floor's and the ceiling's
// mirror reflections (a linear functional of the echogram, whose expectation
// is smooth and falls as scattering takes energy out of the mirror paths)
// must agree with the mean central difference, within four standard errors
// of their difference.
TEST_F(Fit, ScatteringGradientIsRightOnAverage) {
    const double scattering = 0.5, h = 0.1;
    room::RoomScene r = small_room(small_box(), 0.2, scattering, 0.02);
    const size_t first = 10, last = 15, seeds = 100; // both mirror paths are 4.18 m long: 12.2 ms
    auto early_energy = [&](const std::vector<double> &echogram) {
        double sum = 0;
        for (size_t b = first; b < last && b < echogram.size(); ++b)
            sum += echogram[b];
        return sum;
    };
    auto walls_at = [](double s, bool gradient) {
        wavefront::MaterialVariables walls;
        for (size_t w = 0; w < room::Shoebox::wall_names.size(); ++w) {
            walls.absorption.push_back(wavefront::Float(0.2f));
            walls.scattering.push_back(wavefront::Float(float(s)));
            if (gradient)
                walls.scattering.back().enable_grad();
        }
        return walls;
    };
    std::vector<double> derivatives, differences;
    for (uint64_t seed = 1; seed <= seeds; ++seed) {
        room::TraceSettings settings = wavefront::differentiable_trace();
        settings.rays = 20000;
        settings.seed = seed;
        settings.max_time = 0.03;
        wavefront::MaterialVariables walls = walls_at(scattering, true);
        wavefront::WavefrontTrace t = wavefront::trace(manager(), r, band, walls, settings);
        std::vector<double> ones(t.echogram.size(), 0.0);
        for (size_t b = first; b < last && b < ones.size(); ++b)
            ones[b] = 1;
        t.backpropagate(ones);
        double derivative = 0;
        for (const auto &v : walls.scattering)
            derivative += v.grad().read(0);
        derivatives.push_back(derivative);
        double up = early_energy(wavefront::trace(manager(), r, band, walls_at(scattering + h, false), settings).echogram);
        double down =
            early_energy(wavefront::trace(manager(), r, band, walls_at(scattering - h, false), settings).echogram);
        differences.push_back((up - down) / (2 * h));
    }
    auto [derivative, derivative_error] = mean_and_error(derivatives);
    auto [difference, difference_error] = mean_and_error(differences);
    std::cout << "d mirror-path energy / d scattering: reverse mode " << derivative << " +- " << derivative_error
              << ", central difference " << difference << " +- " << difference_error << "\n";
    EXPECT_GT(std::fabs(difference), 4 * difference_error) << "the test needs an effect to measure";
    EXPECT_NEAR(derivative, difference, 4 * std::hypot(derivative_error, difference_error));
}

TEST_F(Fit, RecoversTheAbsorptionThatMadeTheTargetT30) {
    wavefront::FitSettings s = fit_settings(3000, 0.5);
    wavefront::Evaluation made =
        wavefront::evaluate_fit(manager(), small_room(small_box(), 0.25, 1.0), band, uniform(0.25, 1.0), {1.0, {}}, s);
    wavefront::FitResult fit =
        wavefront::fit_materials(manager(), small_room(small_box(), 0.5, 1.0), band, {made.t30, {}}, s);
    std::cout << "target T30 " << made.t30 << " s; fitted absorption " << fit.values.absorption[0] << " in "
              << fit.iterations << " steps\n";
    ASSERT_TRUE(fit.converged);
    for (double a : fit.values.absorption)
        EXPECT_NEAR(a, 0.25, 0.02 * 0.25);
    EXPECT_NEAR(fit.t30, made.t30, 0.005 * made.t30);
}

// In a diffuse room, the absorption that gives a T30 is the one Kuttruff's
// formula gives for it, with the free-path variance the scalar tracer
// measures: his formula is within about 1.3 % of the simulated decay at
// these absorptions, and the wavefront estimate spreads by under 1 %.
TEST_F(Fit, FitsTheAbsorptionKuttruffsFormulaGivesInADiffuseRoom) {
    const room::Shoebox &box = small_box();
    room::RoomScene scene = small_room(box, 0.2, 1.0);
    room::TraceResult measured = room::trace(manager(), scene, settings(2000, 0.2));
    double gamma2 = paths(measured, 0).free_path_relative_variance;
    room::RoomFigures figures{box.volume(), box.surface_area(), 0};
    const double target = 0.45;
    double expected = room::kuttruff_absorption(figures, target, gamma2);

    wavefront::FitResult fit =
        wavefront::fit_materials(manager(), small_room(box, 0.4, 1.0), band, {target, {}}, fit_settings(6000, 0.45));
    std::cout << "gamma2 " << gamma2 << "; Kuttruff's absorption " << expected << ", fitted "
              << fit.values.absorption[0] << " (" << 100 * (fit.values.absorption[0] / expected - 1) << " %) in "
              << fit.iterations << " steps\n";
    ASSERT_TRUE(fit.converged);
    EXPECT_NEAR(fit.values.absorption[0], expected, 0.03 * expected);
}

// Air takes its share of the decay: at 4 kHz the fitted absorption is the
// one Kuttruff's formula gives with air's attenuation in it, as closely as
// without air (3 %), and clearly less than the one it gives without.
TEST_F(Fit, WithAirFitsTheAbsorptionKuttruffsFormulaGivesWithAir) {
    const room::Shoebox &box = small_box();
    room::RoomScene scene = small_room(box, 0.2, 1.0);
    scene.air = room::AirCondition{20, 20};
    const size_t high = 5;
    room::TraceResult measured = room::trace(manager(), scene, settings(2000, 0.2));
    double gamma2 = paths(measured, high).free_path_relative_variance;
    const double target = 0.45, m = scene.air_coefficients()[high];
    double expected = room::kuttruff_absorption({box.volume(), box.surface_area(), 0, m}, target, gamma2);
    double without = room::kuttruff_absorption({box.volume(), box.surface_area(), 0}, target, gamma2);
    ASSERT_LT(expected, 0.9 * without) << "air must matter for this test";

    room::RoomScene start = small_room(box, 0.4, 1.0);
    start.air = scene.air;
    wavefront::FitResult fit = wavefront::fit_materials(manager(), start, high, {target, {}}, fit_settings(6000, 0.45));
    std::cout << "m " << m << " /m; Kuttruff's absorption with air " << expected << ", without " << without
              << ", fitted " << fit.values.absorption[0] << "\n";
    ASSERT_TRUE(fit.converged);
    EXPECT_NEAR(fit.values.absorption[0], expected, 0.03 * expected);
}

// A mesh is intersected on the host from the read-back wavefront, a shoebox
// in array arithmetic; the same box both ways must fit the same absorption
// (the same rays, up to rounding of the hit points).
TEST_F(Fit, AMeshRoomFitsLikeTheShoeboxItDescribes) {
    room::MeshRoom shape(room::box_mesh({6, 5, 3}, 2), "box");
    wavefront::FitSettings s = fit_settings(3000, 0.5);
    wavefront::FitResult from_box = wavefront::fit_materials(manager(), small_room(small_box(), 0.4, 1.0), band,
                                                             {0.45, {}}, s);
    wavefront::FitResult from_mesh = wavefront::fit_materials(manager(), small_room(shape, 0.4, 1.0), band,
                                                              {0.45, {}}, s);
    ASSERT_TRUE(from_box.converged);
    ASSERT_TRUE(from_mesh.converged);
    std::cout << "fitted absorption: shoebox " << from_box.values.absorption[0] << ", mesh "
              << from_mesh.values.absorption[0] << "\n";
    EXPECT_NEAR(from_mesh.values.absorption[0], from_box.values.absorption[0], 0.01 * from_box.values.absorption[0]);
}

// An L-shaped room, whose groups are its floor, ceiling and walls: the
// derivative of the decay-curve loss with respect to one group's absorption
// against the difference of the same rays.
TEST_F(Fit, GradientsInAMeshRoomAgreeWithDifferencesOfTheSameRays) {
    room::MeshRoom shape(room::prism_mesh({{3, 4}, {3, 8}, {0, 8}, {0, 0}, {6, 0}, {6, 4}}, 3.0), "l-shaped");
    room::RoomScene r = small_room(shape, 0.2, 0.6, 0.02);
    r.sources[0].position = {1.5, 1.5, 1.4}, r.receivers[0].position = {1.5, 6.5, 1.6};
    const size_t materials = shape.material_names().size();
    wavefront::FitSettings s = fit_settings(3000, 0.4);
    wavefront::FitTarget target;
    for (int i = 0; i < 300; ++i)
        target.decay_db.push_back(-0.15 * i);
    wavefront::WallValues at = wavefront::WallValues::uniform(materials, 0.2, 0.6);
    wavefront::Evaluation e = wavefront::evaluate_fit(manager(), r, band, at, target, s);
    const double h = 5e-4;
    for (size_t group = 0; group < materials; ++group) {
        wavefront::WallValues up = at, down = at;
        up.absorption[group] += h, down.absorption[group] -= h;
        double difference = (wavefront::evaluate_fit(manager(), r, band, up, target, s).loss -
                             wavefront::evaluate_fit(manager(), r, band, down, target, s).loss) /
                            (2 * h);
        ASSERT_NE(difference, 0) << shape.material_names()[group];
        EXPECT_NEAR(e.gradient.absorption[group], difference, 0.01 * std::fabs(difference))
            << shape.material_names()[group];
    }
}

// One instance of the model serves every wall; a material has one value;
// one source is heard at one receiver. A directional source is traced as
// the scalar tracer traces it.
TEST_F(Fit, TheWavefrontRefusesScenesItCannotTrace) {
    room::TraceSettings settings = wavefront::differentiable_trace();
    settings.rays = 100;
    settings.max_time = 0.05;
    room::RoomScene two_widths = small_room(small_box(), 0.2, 0.5);
    two_widths.materials[3].specular_lobe_width[band] = 0.1;
    const room::RoomScene plain = small_room(small_box(), 0.2, 0.5);
    wavefront::MaterialVariables five = wavefront::band_variables(plain, band);
    five.absorption.pop_back(), five.scattering.pop_back();
    wavefront::MaterialVariables per_lane = wavefront::band_variables(plain, band);
    per_lane.absorption[2] = wavefront::Float::full(0.2f, 3);
    room::RoomScene two_receivers = plain;
    two_receivers.receivers.push_back(room::Receiver({3, 3, 1.5}, 0.6));
    room::RoomScene directional = plain;
    directional.sources[0].directivity = std::make_shared<room::Directivity>(
        std::vector<double>{0, 180}, std::vector<std::vector<double>>(plain.bands.size(), {0, -10}), "test");
    for (const auto &[scene, variables] : {std::pair{two_widths, wavefront::band_variables(two_widths, band)},
                                          std::pair{plain, five}, std::pair{plain, per_lane},
                                          std::pair{two_receivers, wavefront::band_variables(plain, band)}})
        EXPECT_THROW(wavefront::trace(manager(), scene, band, variables, settings), std::invalid_argument);
    EXPECT_NO_THROW(wavefront::trace(manager(), plain, band, wavefront::band_variables(plain, band), settings));
    EXPECT_NO_THROW(
        wavefront::trace(manager(), directional, band, wavefront::band_variables(directional, band), settings));
    // The trace plan's limits hold: echograms beyond the memory there is fail before any ray is traced.
    room::TraceSettings long_trace = settings;
    long_trace.max_time = 1e9;
    try {
        wavefront::trace(manager(), plain, band, wavefront::band_variables(plain, band), long_trace);
        ADD_FAILURE() << "a trace of 1e9 s was traced";
    } catch (const std::invalid_argument &e) {
        EXPECT_NE(std::string(e.what()).find("--max-time: a trace of 1e+09 s needs about"), std::string::npos)
            << e.what();
    }
}

TEST(KuttruffAbsorption, InvertsKuttruffsTime) {
    room::RoomFigures figures{280, 276, 0.3};
    double t = room::kuttruff_time(figures, 0.37);
    EXPECT_NEAR(room::kuttruff_absorption(figures, t, 0.37), 0.3, 1e-9);
    EXPECT_TRUE(std::isnan(room::kuttruff_absorption(figures, -1, 0.37)));
    EXPECT_TRUE(std::isnan(room::kuttruff_absorption(figures, 1e-6, 0.37))) << "shorter than any absorption gives";
}

} // namespace
} // namespace room_test
