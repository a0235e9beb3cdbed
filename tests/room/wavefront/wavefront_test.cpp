/*
 * The wavefront tracer's passes: the replayed gradients against the
 * recorded reverse pass, air's derivative against central differences of
 * the same rays, the memory a trace holds for its backward pass, results
 * against the thread count and the evaluator, and the direct sound with air.
 */
#include <cmath>
#include <iomanip>
#include <iostream>
#include <string>

#include "room/analysis/decay_analysis.h"
#include "room/geometry/mesh_builders.h"
#include "room/geometry/mesh_room.h"
#include "room/geometry/shoebox.h"
#include "room/analysis/decay_derivatives.h"
#include "room/fitting/material_fit.h"
#include "restores_evaluator.h"
#include "room_fixture.h"

namespace room_test {
namespace {

namespace wavefront = room::wavefront;

constexpr size_t band = 2; // 500 Hz

const room::RoomShape &box() {
    static const room::Shoebox shape({6, 5, 3});
    return shape;
}

const room::RoomShape &l_shaped() {
    static const room::MeshRoom shape(room::prism_mesh({{3, 4}, {3, 8}, {0, 8}, {0, 0}, {6, 0}, {6, 4}}, 3.0),
                                      "l-shaped");
    return shape;
}

room::RoomScene scene_in(const room::RoomShape &shape, double absorption, double scattering, double lobe_width) {
    room::RoomScene s = uniform_scene(shape, uniform_material(absorption, scattering, lobe_width), {1.5, 1.5, 1.4},
                                      {4.2, 3.1, 1.6}, 0.6);
    // Each surface its own values, so that every gradient differs.
    for (size_t m = 0; m < s.materials.size(); ++m) {
        s.materials[m].absorption = room::all_bands(absorption + 0.03 * double(m));
        s.materials[m].scattering = room::all_bands(scattering - 0.05 * double(m));
    }
    return s;
}

/// A decay falling 60 dB in 0.4 s, from the arrival on.
wavefront::FitTarget falling_decay() {
    wavefront::FitTarget target;
    for (int i = 0; i < 400; ++i)
        target.decay_db.push_back(-0.15 * i);
    return target;
}

struct ReplayCase {
    const char *room;
    const room::RoomShape &(*shape)();
    double absorption, scattering, lobe_width;
    bool air;
};

void PrintTo(const ReplayCase &c, std::ostream *os) {
    *os << c.room << ", lobe width " << c.lobe_width << (c.air ? ", air" : "");
}

class Replay : public RoomTest, public ::testing::WithParamInterface<ReplayCase> {};

struct Derivatives {
    std::vector<double> echogram, absorption, scattering;
    double air = 0;
};

/// A decay-curve loss's derivatives with respect to every material's values and air's attenuation.
Derivatives derivatives(const room::RoomScene &scene, wavefront::Backward backward) {
    room::TraceSettings settings = wavefront::differentiable_trace();
    settings.rays = 3000;
    settings.max_time = 0.4;
    wavefront::MaterialVariables variables = wavefront::band_variables(scene, band);
    for (wavefront::Float &v : variables.absorption)
        v.enable_grad();
    for (wavefront::Float &v : variables.scattering)
        v.enable_grad();
    variables.air.enable_grad();
    wavefront::WavefrontTrace t = wavefront::trace(manager(), scene, band, variables, settings, backward);
    t.backpropagate(room::decay_curve_loss(t.echogram, falling_decay().decay_db).d_bin);
    Derivatives d{t.echogram, {}, {}, variables.air.grad().read(0)};
    for (size_t m = 0; m < variables.absorption.size(); ++m) {
        d.absorption.push_back(variables.absorption[m].grad().read(0));
        d.scattering.push_back(variables.scattering[m].grad().read(0));
    }
    return d;
}

// The replay sums the same derivatives as the recorded reverse pass, in
// another order and with each path's owed contribution made by
// subtraction: they agree to float rounding over paths of about a hundred
// bounces, 100 · 2^-24 ≈ 1e-5 of the largest derivative (air's, of its
// own). The echograms are the same forward pass, to the bit.
TEST_P(Replay, GivesTheGradientsOfTheRecordedReversePass) {
    const ReplayCase c = GetParam();
    room::RoomScene scene = scene_in(c.shape(), c.absorption, c.scattering, c.lobe_width);
    if (c.air)
        scene.air = room::AirCondition{20, 30};
    Derivatives replayed = derivatives(scene, wavefront::Backward::replay);
    Derivatives recorded = derivatives(scene, wavefront::Backward::recorded);
    EXPECT_EQ(replayed.echogram, recorded.echogram);
    double largest = 0;
    for (size_t m = 0; m < scene.materials.size(); ++m)
        largest = std::max({largest, std::fabs(recorded.absorption[m]), std::fabs(recorded.scattering[m])});
    ASSERT_GT(largest, 0);
    for (size_t m = 0; m < scene.materials.size(); ++m) {
        std::cout << std::setprecision(9) << scene.materials[m].name << ": absorption " << replayed.absorption[m]
                  << " (recorded " << recorded.absorption[m] << "), scattering " << replayed.scattering[m]
                  << " (recorded " << recorded.scattering[m] << ")\n";
        EXPECT_NEAR(replayed.absorption[m], recorded.absorption[m], 1e-5 * largest);
        EXPECT_NEAR(replayed.scattering[m], recorded.scattering[m], 1e-5 * largest);
    }
    std::cout << "air: " << replayed.air << " (recorded " << recorded.air << ")\n";
    ASSERT_NE(recorded.air, 0);
    EXPECT_NEAR(replayed.air, recorded.air, 1e-5 * std::fabs(recorded.air));
}

INSTANTIATE_TEST_SUITE_P(Rooms, Replay,
                         ::testing::Values(ReplayCase{"shoebox", box, 0.15, 0.6, 0.05, true},
                                           ReplayCase{"shoebox", box, 0.2, 0.9, 0.001, false},
                                           ReplayCase{"L-shaped mesh", l_shaped, 0.15, 0.6, 0.02, true}));

/// A trace of `scene`'s one source at all its receivers with every material's values and air differentiated.
struct ReceiversTrace {
    wavefront::MaterialVariables variables;
    wavefront::WavefrontTrace trace;
};

ReceiversTrace trace_all(const room::RoomScene &scene, wavefront::Backward backward) {
    room::TraceSettings settings = wavefront::differentiable_trace();
    settings.rays = 3000;
    settings.max_time = 0.4;
    ReceiversTrace t{wavefront::band_variables(scene, band), {}};
    for (wavefront::Float &v : t.variables.absorption)
        v.enable_grad();
    for (wavefront::Float &v : t.variables.scattering)
        v.enable_grad();
    t.variables.air.enable_grad();
    t.trace = wavefront::trace_receivers(manager(), scene, band, t.variables, settings, backward);
    return t;
}

/// Every variable's gradient: absorption, then scattering, then air.
std::vector<double> gradients(const wavefront::MaterialVariables &v) {
    std::vector<double> g;
    for (const wavefront::Float &a : v.absorption)
        g.push_back(a.grad().read(0));
    for (const wavefront::Float &s : v.scattering)
        g.push_back(s.grad().read(0));
    g.push_back(v.air.grad().read(0));
    return g;
}

std::vector<double> flat(const wavefront::MaterialGradients &g) {
    std::vector<double> all = g.absorption;
    all.insert(all.end(), g.scattering.begin(), g.scattering.end());
    all.push_back(g.air);
    return all;
}

/// Both within `relative` of the largest of `expected`.
void expect_near_all(const std::vector<double> &actual, const std::vector<double> &expected, double relative,
                     const std::string &what) {
    ASSERT_EQ(actual.size(), expected.size());
    double largest = 0;
    for (double e : expected)
        largest = std::max(largest, std::fabs(e));
    ASSERT_GT(largest, 0) << what;
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(actual[i], expected[i], relative * largest) << what << ", derivative " << i;
}

// One replay for several losses (channels) gives each the derivatives of a
// backward pass of its own over the same rays: channels of one receiver,
// of the other, of both, and one that owes nothing. Each per-segment sum
// is rounded to float once, and paths run about a hundred bounces:
// 100 · 2^-24 ≈ 1e-5 of the channel's largest derivative. The recorded
// reference, one reverse pass per channel, agrees to the same rounding (as
// for one channel), and neither touches the variables' gradients.
TEST_F(RoomTest, OneReplayGivesEveryChannelTheGradientsOfItsOwnBackwardPass) {
    room::RoomScene scene = scene_in(l_shaped(), 0.15, 0.6, 0.02);
    scene.air = room::AirCondition{20, 30};
    scene.receivers.emplace_back(room::Vec3{1.5, 6.5, 1.2});
    ReceiversTrace replayed = trace_all(scene, wavefront::Backward::replay);
    const std::vector<std::vector<double>> &echograms = replayed.trace.echograms;
    ASSERT_EQ(echograms.size(), 2u);
    const std::vector<double> decay = room::decay_curve_loss(echograms[0], falling_decay().decay_db).d_bin;
    const std::vector<double> c80 = room::parameter_gradient(echograms[1], 1e-3, room::DecayParameter::c80).d_bin;
    const std::vector<double> none(decay.size(), 0.0);
    const std::vector<wavefront::BinDerivatives> channels = {{decay, none}, {none, c80}, {decay, c80}, {none, none}};

    replayed.trace.backpropagate_receivers({none, c80});
    const std::vector<double> before = gradients(replayed.variables);
    std::vector<wavefront::MaterialGradients> together = replayed.trace.jacobian_receivers(channels);
    EXPECT_EQ(gradients(replayed.variables), before) << "the variables' gradients are left as they were";
    ASSERT_EQ(together.size(), channels.size());
    for (size_t c = 0; c + 1 < channels.size(); ++c) {
        for (wavefront::Float &v : replayed.variables.absorption)
            v.clear_grad();
        for (wavefront::Float &v : replayed.variables.scattering)
            v.clear_grad();
        replayed.variables.air.clear_grad();
        replayed.trace.backpropagate_receivers(channels[c]);
        expect_near_all(flat(together[c]), gradients(replayed.variables), 1e-5, "channel " + std::to_string(c));
    }
    for (double g : flat(together.back()))
        EXPECT_EQ(g, 0) << "a channel that owes nothing";

    ReceiversTrace recorded = trace_all(scene, wavefront::Backward::recorded);
    EXPECT_EQ(recorded.trace.echograms, echograms);
    recorded.trace.backpropagate_receivers({none, c80});
    std::vector<wavefront::MaterialGradients> reference = recorded.trace.jacobian_receivers(channels);
    expect_near_all(gradients(recorded.variables), before, 1e-5, "the recorded variables' gradients");
    for (size_t c = 0; c + 1 < channels.size(); ++c)
        expect_near_all(flat(together[c]), flat(reference[c]), 1e-5, "recorded, channel " + std::to_string(c));
}

// Air scales each crossing by exp(−m · length) and changes no path, so the
// loss of the same rays is smooth in m: the derivative must match the
// central difference to the step's second-order term, well within 0.5 %.
TEST_F(RoomTest, AirsGradientAgreesWithCentralDifferencesOfTheSameRays) {
    room::RoomScene scene = scene_in(box(), 0.1, 0.5, 0.02);
    scene.air = room::AirCondition{20, 30};
    const size_t high = 5; // 4 kHz, where air matters
    const double m = scene.air_coefficients()[high];
    room::TraceSettings settings = wavefront::differentiable_trace();
    settings.rays = 3000;
    settings.max_time = 0.5;
    const std::vector<double> target = falling_decay().decay_db;
    auto loss_at = [&](double air, bool derivative) {
        wavefront::MaterialVariables variables = wavefront::band_variables(scene, high);
        variables.air = wavefront::Float(float(air));
        if (derivative)
            variables.air.enable_grad();
        wavefront::WavefrontTrace t = wavefront::trace(manager(), scene, high, variables, settings);
        room::ParameterGradient loss = room::decay_curve_loss(t.echogram, target);
        if (!derivative)
            return std::pair{loss.value, 0.0};
        t.backpropagate(loss.d_bin);
        return std::pair{loss.value, double(variables.air.grad().read(0))};
    };
    auto [loss, gradient] = loss_at(m, true);
    const double h = 0.02 * m;
    double difference = (loss_at(m + h, false).first - loss_at(m - h, false).first) / (2 * h);
    std::cout << "air " << m << " /m: loss " << loss << ", gradient " << gradient << ", difference " << difference
              << "\n";
    ASSERT_NE(difference, 0);
    EXPECT_NEAR(gradient, difference, 0.005 * std::fabs(difference));
}

// With air, the walls' gradients still follow the differences of the same rays (as without, to 1 %).
TEST_F(RoomTest, WallGradientsWithAirAgreeWithCentralDifferencesOfTheSameRays) {
    room::RoomScene scene = scene_in(box(), 0.1, 0.8, 0.02);
    scene.air = room::AirCondition{20, 30};
    wavefront::FitSettings s;
    s.trace.rays = 3000;
    s.trace.max_time = 0.4;
    s.shared = false;
    wavefront::WallValues at = wavefront::WallValues::of(scene, band);
    wavefront::Evaluation e = wavefront::evaluate_fit(manager(), scene, band, at, falling_decay(), s);
    for (size_t wall : {size_t(1), size_t(4)}) {
        const double h = 5e-4;
        wavefront::WallValues up = at, down = at;
        up.absorption[wall] += h, down.absorption[wall] -= h;
        double difference = (wavefront::evaluate_fit(manager(), scene, band, up, falling_decay(), s).loss -
                             wavefront::evaluate_fit(manager(), scene, band, down, falling_decay(), s).loss) /
                            (2 * h);
        ASSERT_NE(difference, 0);
        EXPECT_NEAR(e.gradient.absorption[wall], difference, 0.01 * std::fabs(difference)) << "wall " << wall;
    }
}

// Between its passes a trace keeps the receiver's crossings, not the
// bounces: the array memory it holds does not grow with the paths' length,
// while a recorded trace's does.
TEST_F(RoomTest, AReplayedTraceHoldsNoArrayMemoryBetweenItsPasses) {
    room::RoomScene scene = scene_in(box(), 0.2, 0.5, 0.02);
    auto held = [&](double max_time, wavefront::Backward backward) {
        room::TraceSettings settings = wavefront::differentiable_trace();
        settings.rays = 4000;
        settings.max_time = max_time;
            wavefront::MaterialVariables variables = wavefront::band_variables(scene, band);
        for (wavefront::Float &v : variables.absorption)
            v.enable_grad();
        size_t before = jit_stats().memory_bytes;
        wavefront::WavefrontTrace t = wavefront::trace(manager(), scene, band, variables, settings, backward);
        return jit_stats().memory_bytes - before;
    };
    EXPECT_EQ(held(0.1, wavefront::Backward::replay), 0u);
    EXPECT_EQ(held(0.3, wavefront::Backward::replay), 0u);
    size_t short_paths = held(0.1, wavefront::Backward::recorded), long_paths = held(0.3, wavefront::Backward::recorded);
    EXPECT_GT(long_paths, 2 * short_paths) << "the recorded pass keeps every bounce";
}

TEST_F(RoomTest, AReplayedFitLeavesNoVariableBehind) {
    room::RoomScene scene = scene_in(box(), 0.3, 0.7, 0.02);
    JitStats before = jit_stats();
    wavefront::FitSettings s;
    s.trace.rays = 2000;
    s.trace.max_time = 0.4;
    s.quantity = wavefront::FitQuantity::both;
    s.max_iterations = 3;
    wavefront::FitResult fit = wavefront::fit_materials(manager(), scene, band, {0.5, {}}, s);
    EXPECT_EQ(fit.iterations, 3u);
    JitStats after = jit_stats();
    EXPECT_EQ(after.live_variables, before.live_variables);
    EXPECT_EQ(after.live_grad_nodes, before.live_grad_nodes);
    EXPECT_EQ(after.memory_bytes, before.memory_bytes);
}

using Evaluations = test_support::RestoresEvaluator<RoomTest>;

/// The echogram and every gradient, as one vector.
std::vector<double> everything(const room::RoomScene &scene) {
    wavefront::FitSettings s;
    s.trace.rays = 5000;
    s.trace.max_time = 0.2;
    s.quantity = wavefront::FitQuantity::both;
    s.shared = false;
    wavefront::Evaluation e =
        wavefront::evaluate_fit(manager(), scene, band, wavefront::WallValues::of(scene, band), falling_decay(), s);
    std::vector<double> all = e.echogram;
    all.insert(all.end(), e.gradient.absorption.begin(), e.gradient.absorption.end());
    all.insert(all.end(), e.gradient.scattering.begin(), e.gradient.scattering.end());
    return all;
}

TEST_F(Evaluations, ResultsDoNotDependOnTheThreadCountOrTheEvaluator) {
    for (const room::RoomShape *shape : {&box(), &l_shaped()}) {
        room::RoomScene scene = scene_in(*shape, 0.2, 0.6, 0.02);
        scene.air = room::AirCondition{20, 40};
        jit_set_thread_count(1);
        std::vector<double> alone = everything(scene);
        for (size_t threads : {3, 16}) {
            jit_set_thread_count(threads);
            EXPECT_EQ(everything(scene), alone) << shape->describe() << ", " << threads << " threads";
        }
        if (jit_has_evaluator(JitEvaluator_LLVM)) {
            jit_set_evaluator(JitEvaluator_LLVM);
            std::vector<double> native = everything(scene);
            jit_set_evaluator(JitEvaluator_Interpreter);
            EXPECT_EQ(everything(scene), native) << shape->describe() << ": interpreter against native code";
        }
    }
}

// Walls that absorb everything leave the direct sound, exp(−m d) / (4π d²):
// a share p = r² / (4 d²) of the rays crosses the receiver, a binomial
// count, so the energy has the relative standard error sqrt((1 − p) / (N p));
// allowed: 4 of them. The same rays arrive in every band, each after a path
// between d − r and d + r, which bounds the ratio of two bands' energies.
TEST_F(RoomTest, TheDirectSoundLosesWhatAirAbsorbs) {
    room::Shoebox room_box({10, 7, 4});
    const double r = 0.8;
    room::RoomScene scene = uniform_scene(room_box, uniform_material(1.0, 1.0), {1, 1, 1}, {9, 6, 3}, r);
    scene.air = room::AirCondition{20, 10};
    const uint64_t rays = 400000;
    const double d = scene.distance(0, 0);
    const double p = r * r / (4 * d * d), relative_error = std::sqrt((1 - p) / (double(rays) * p));
    room::TraceSettings settings = wavefront::differentiable_trace();
    settings.rays = rays;
    settings.max_time = 0.1;
    auto arriving = [&](size_t b) {
        wavefront::WavefrontTrace t =
            wavefront::trace(manager(), scene, b, wavefront::band_variables(scene, b), settings);
        double total = 0;
        for (double e : t.echogram)
            total += e;
        return total;
    };
    const room::BandValues air = scene.air_coefficients();
    double low = arriving(0), high = arriving(5);
    double expected = std::exp(-air[0] * d) / (4 * M_PI * d * d);
    EXPECT_NEAR(low, expected, 4 * relative_error * expected);
    const double extra = air[5] - air[0];
    ASSERT_GT(extra * d, 0.05) << "air must matter at 4 kHz for this test";
    EXPECT_GE(high / low, std::exp(-extra * (d + r)));
    EXPECT_LE(high / low, std::exp(-extra * (d - r)));
}

} // namespace
} // namespace room_test
