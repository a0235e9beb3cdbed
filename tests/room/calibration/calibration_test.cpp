/*
 * Calibration: the tracer's derivatives of the fitted parameters against
 * central differences, a fit whose answer the data determine, and the
 * ground truth of an L-shaped room fitted from other starting values.
 */
#include <cmath>
#include <iostream>
#include <sstream>

#include "calibration_fixture.h"
#include "room/acoustics/materials_file.h"
#include "room/analysis/decay_analysis.h"
#include "room/calibration/calibration.h"
#include "room/calibration/calibration_report.h"
#include "room/calibration/suggested_measurements.h"
#include "room/geometry/shoebox.h"

namespace room_test {
namespace {

namespace cal = room::calibration;
using room::DecayParameter;

constexpr size_t band = 3; // 1 kHz

/// d parameter / d value at `values` from the tracer, and the parameter itself.
std::pair<double, double> traced_derivative(const room::RoomScene &scene, const cal::WallValues &values,
                                            const cal::Pair &pair, DecayParameter p, cal::Quantity q, size_t material,
                                            const room::TraceSettings &s) {
    double value = NAN;
    cal::PairGradients g = cal::trace_pairs(manager(), scene, band, values, cal::FitQuantity::both, {pair}, s,
                                            [&](size_t, const std::vector<double> &echogram) {
                                                room::ParameterGradient pg =
                                                    room::parameter_gradient(echogram, s.bin_width, p);
                                                value = pg.value;
                                                return std::vector<std::vector<double>>{pg.d_bin};
                                            });
    const cal::WallValues &d = g.at(0).at(0);
    return {q == cal::Quantity::absorption ? d.absorption[material] : d.scattering[material], value};
}

/// The parameter and the range of its regression (none for ratios), at `values`, from the same rays.
std::pair<double, std::pair<size_t, size_t>> traced_value(const room::RoomScene &scene, const cal::WallValues &values,
                                                          const cal::Pair &pair, DecayParameter p,
                                                          const room::TraceSettings &s) {
    std::pair<double, std::pair<size_t, size_t>> out;
    cal::trace_pairs(manager(), scene, band, values, cal::FitQuantity::absorption, {pair}, s,
                     [&](size_t, const std::vector<double> &echogram) {
                         out.first = room::parameter_gradient(echogram, s.bin_width, p).value;
                         room::DecayParameters d = room::analyse_decay(echogram, s.bin_width);
                         const room::DecayFit &fit = p == DecayParameter::edt ? d.edt_fit : d.t20_fit;
                         out.second = {fit.first, fit.last};
                         return std::vector<std::vector<double>>{};
                     });
    return out;
}

room::RoomScene l_room_scene(const room::RoomShape &shape) {
    room::RoomScene scene;
    scene.shape = &shape;
    scene.materials = truth_materials(shape);
    scene.sources = {room::Source(truth_sources()[0])};
    scene.receivers = {room::Receiver(truth_receivers()[0])};
    return scene;
}

struct DerivativeCase {
    DecayParameter parameter;
    size_t material; ///< of the L-shaped room: floor, ceiling, walls, windows, panel
};

void PrintTo(const DerivativeCase &c, std::ostream *os) {
    *os << "d " << room::parameter_name(c.parameter) << " / d absorption of material " << c.material;
}

class CalibrationDerivative : public RoomTest, public ::testing::WithParamInterface<DerivativeCase> {};

// With the same rays at every value, the parameters are smooth functions of
// the absorptions, so the reverse-mode derivative must match the central
// difference of the very same estimate: 1 % allows for the step's second
// order, float rounding of the echogram, and a decay regression whose range
// moves by a bin (differenced on the side where it does not).
TEST_P(CalibrationDerivative, AgreesWithCentralDifferencesOfTheSameRays) {
    const DerivativeCase c = GetParam();
    auto shape = l_shaped_room();
    room::RoomScene scene = l_room_scene(*shape);
    room::TraceSettings s = room::wavefront::differentiable_trace();
    s.rays = 3000, s.max_time = 0.6;
    const cal::Pair pair{truth_sources()[1], truth_receivers()[2]};
    const cal::WallValues at = cal::WallValues::of(scene, band);
    auto [derivative, value] = traced_derivative(scene, at, pair, c.parameter, cal::Quantity::absorption, c.material, s);
    auto here = traced_value(scene, at, pair, c.parameter, s);
    ASSERT_EQ(here.first, value);
    const bool ratio = c.parameter != DecayParameter::edt && c.parameter != DecayParameter::t20;
    double difference = NAN;
    for (double h = 2e-3; h > 1e-5 && std::isnan(difference); h /= 2) {
        cal::WallValues up = at, down = at;
        up.absorption[c.material] += h, down.absorption[c.material] -= h;
        auto above = traced_value(scene, up, pair, c.parameter, s), below = traced_value(scene, down, pair, c.parameter, s);
        bool same_above = ratio || above.second == here.second, same_below = ratio || below.second == here.second;
        if (same_above && same_below)
            difference = (above.first - below.first) / (2 * h);
        else if (same_above)
            difference = (above.first - value) / h;
        else if (same_below)
            difference = (value - below.first) / h;
    }
    std::cout << "derivative " << derivative << ", difference " << difference << "\n";
    ASSERT_NE(difference, 0);
    EXPECT_NEAR(derivative, difference, 0.01 * std::fabs(difference));
}

INSTANTIATE_TEST_SUITE_P(Parameters, CalibrationDerivative,
                         ::testing::Values(DerivativeCase{DecayParameter::edt, 2}, DerivativeCase{DecayParameter::c80, 0},
                                           DerivativeCase{DecayParameter::d50, 1},
                                           DerivativeCase{DecayParameter::t20, 3}));

class Calibration : public RoomTest {};

// A source's paths scored at two receivers at once give each receiver the
// echogram and the gradients of a trace of its own (the same rays), up to
// the order of float sums.
TEST_F(Calibration, ReceiversScoredFromTheSamePathsAreTheirOwnTraces) {
    auto shape = l_shaped_room();
    room::RoomScene both = l_room_scene(*shape);
    both.receivers = {room::Receiver(truth_receivers()[1]), room::Receiver(truth_receivers()[3])};
    room::TraceSettings s = room::wavefront::differentiable_trace();
    s.rays = 2000, s.max_time = 0.4;
    auto variables = [&] {
        room::wavefront::MaterialVariables v = room::wavefront::band_variables(both, band);
        for (room::wavefront::Float &a : v.absorption)
            a.enable_grad();
        return v;
    };
    room::wavefront::MaterialVariables together = variables();
    room::wavefront::WavefrontTrace t = room::wavefront::trace_receivers(manager(), both, band, together, s);
    ASSERT_EQ(t.echograms.size(), 2u);
    EXPECT_EQ(t.echogram, t.echograms[0]);
    for (size_t r = 0; r < 2; ++r) {
        room::RoomScene one = both;
        one.receivers = {both.receivers[r]};
        room::wavefront::MaterialVariables alone = variables();
        room::wavefront::WavefrontTrace single = room::wavefront::trace(manager(), one, band, alone, s);
        ASSERT_EQ(single.echogram.size(), t.echograms[r].size());
        double total = 0;
        for (double e : single.echogram)
            total += e;
        for (size_t b = 0; b < single.echogram.size(); ++b)
            ASSERT_NEAR(t.echograms[r][b], single.echogram[b], 1e-6 * total) << "receiver " << r << ", bin " << b;
        std::vector<double> seed = room::parameter_gradient(single.echogram, s.bin_width, DecayParameter::c80).d_bin;
        std::vector<std::vector<double>> seeds(2, std::vector<double>(seed.size(), 0.0));
        seeds[r] = seed;
        for (room::wavefront::Float &a : together.absorption)
            a.clear_grad();
        t.backpropagate_receivers(seeds);
        single.backpropagate(seed);
        for (size_t m = 0; m < alone.absorption.size(); ++m) {
            double expected = alone.absorption[m].grad().read(0);
            EXPECT_NEAR(together.absorption[m].grad().read(0), expected, 1e-4 * std::fabs(expected) + 1e-6)
                << "receiver " << r << ", material " << m;
        }
    }
}

std::pair<double, double> mean_and_error(const std::vector<double> &values) {
    double mean = 0, square = 0, n = double(values.size());
    for (double v : values)
        mean += v / n;
    for (double v : values)
        square += (v - mean) * (v - mean);
    return {mean, std::sqrt(square / (n - 1) / n)};
}

// Scattering picks the lobe, so one set of rays is no smooth function of it
// and the derivative (with the lobe choice's score term) is right only on
// average: over independent seeds, the mean reverse-mode derivative of D50
// and of C80 with respect to every wall's scattering at once must agree with
// the mean central difference within four standard errors of their
// difference.
TEST_F(Calibration, ScatteringDerivativesAreRightOnAverage) {
    static const room::Shoebox box({6, 4, 2.5});
    room::RoomScene scene = uniform_scene(box, uniform_material(0.25, 0.4, 0.02), {1.2, 1, 1.3}, {4.8, 2.9, 1.1}, 0);
    const cal::Pair pair{scene.sources[0].position, scene.receivers[0].position};
    const std::vector<DecayParameter> parameters = {DecayParameter::d50, DecayParameter::c80};
    const double h = 0.15;
    std::vector<std::vector<double>> derivatives(2), differences(2);
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        room::TraceSettings s = room::wavefront::differentiable_trace();
        s.rays = 2000, s.seed = seed, s.max_time = 0.4;
        cal::WallValues at = cal::WallValues::of(scene, band), up = at, down = at;
        for (size_t wall = 0; wall < 6; ++wall)
            up.scattering[wall] += h, down.scattering[wall] -= h;
        std::vector<double> above(2), below(2);
        auto values_into = [&](std::vector<double> &out) {
            return [&](size_t, const std::vector<double> &echogram) {
                std::vector<std::vector<double>> seeds;
                for (size_t k = 0; k < 2; ++k) {
                    room::ParameterGradient g = room::parameter_gradient(echogram, s.bin_width, parameters[k]);
                    out[k] = g.value;
                    seeds.push_back(g.d_bin);
                }
                return seeds;
            };
        };
        std::vector<double> here(2);
        cal::PairGradients g =
            cal::trace_pairs(manager(), scene, band, at, cal::FitQuantity::scattering, {pair}, s, values_into(here));
        cal::trace_pairs(manager(), scene, band, up, cal::FitQuantity::absorption, {pair}, s, values_into(above));
        cal::trace_pairs(manager(), scene, band, down, cal::FitQuantity::absorption, {pair}, s, values_into(below));
        for (size_t k = 0; k < 2; ++k) {
            double derivative = 0;
            for (double d : g[0][k].scattering)
                derivative += d;
            derivatives[k].push_back(derivative);
            differences[k].push_back((above[k] - below[k]) / (2 * h));
        }
    }
    for (size_t k = 0; k < 2; ++k) {
        auto [derivative, derivative_error] = mean_and_error(derivatives[k]);
        auto [difference, difference_error] = mean_and_error(differences[k]);
        std::cout << room::parameter_name(parameters[k]) << ": d/d scattering " << derivative << " +- "
                  << derivative_error << ", central difference " << difference << " +- " << difference_error << "\n";
        EXPECT_NEAR(derivative, difference, 4 * std::hypot(derivative_error, difference_error));
        if (parameters[k] == DecayParameter::d50) {
            EXPECT_GT(std::fabs(difference), 3 * difference_error) << "the test needs an effect to measure";
        }
    }
}

/// A closed box whose walls, floor and ceiling are one material, "surfaces", but for a "door" of 1.3 % of
/// the area in the x = 0 wall.
std::unique_ptr<room::MeshRoom> room_with_a_door() {
    room::TriangleMesh mesh = room::box_mesh({6, 5, 3}, 3);
    mesh.groups = {"surfaces", "door"};
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        room::Vec3 c{0, 0, 0};
        for (uint32_t v : mesh.triangles[t])
            c = c + mesh.vertices[v] * (1.0 / 3);
        bool door = std::fabs(c.x) < 1e-9 && c.y < 5.0 / 3 && c.z < 1;
        mesh.group_of[t] = door ? 1 : 0;
    }
    return std::make_unique<room::MeshRoom>(mesh, "room with a door");
}

TEST_F(Calibration, RecoversAnAbsorptionTheDataDetermineAndHoldsASmallGroup) {
    auto shape = room_with_a_door();
    room::RoomScene truth;
    truth.shape = shape.get();
    truth.materials = {uniform_material(0.15, 0.5, 0.05), uniform_material(0.6, 0.5, 0.05)};
    truth.materials[0].name = "surfaces", truth.materials[1].name = "door";
    cal::Measurements m;
    m.bands = {band};
    truth.sources = {room::Source({1.5, 2.5, 1.4})};
    truth.receivers = {room::Receiver({4.5, 3.5, 1.2}), room::Receiver({2.5, 1.0, 1.7})};
    room::TraceResult t = room::trace(manager(), truth, settings(100000, 0, 5, 0));
    for (size_t r = 0; r < truth.receivers.size(); ++r) {
        cal::MeasuredPair pair{truth.sources[0].position, truth.receivers[r].position, {}, ""};
        for (DecayParameter p : {DecayParameter::edt, DecayParameter::t20, DecayParameter::c80, DecayParameter::d50})
            pair.values[p] = {room::parameter_gradient(t.pair(0, r).bands[band].echogram, t.bin_width, p).value};
        m.pairs.push_back(pair);
    }
    room::RoomScene start = truth;
    start.materials[0].absorption = room::all_bands(0.3);
    cal::CalibrationSettings s;
    s.trace.rays = 3000;
    s.check = settings(20000, 0, 3, 0);
    cal::Calibration c = cal::calibrate(manager(), start, m, s);

    ASSERT_EQ(c.bands.size(), 1u);
    const std::vector<cal::Unknown> &u = c.bands[0].unknowns;
    ASSERT_EQ(u.size(), 2u);
    EXPECT_TRUE(c.bands[0].converged);
    EXPECT_NEAR(u[0].value, 0.15, 0.02);
    EXPECT_TRUE(u[0].identifiable);
    EXPECT_TRUE(u[0].held.empty());
    EXPECT_LT(u[0].standard_error, 0.02);
    EXPECT_EQ(u[1].value, 0.6) << "the door, under 5 % of the area, stays where it started";
    EXPECT_EQ(u[1].held, "under 5 % of the area");
    EXPECT_EQ(c.materials[0].absorption[band], u[0].value);
    EXPECT_EQ(c.materials[0].absorption[0], 0.3) << "bands not fitted keep their start";
    // The fit matches its own estimate of 3000 rays; the truth and the check differ from it by their
    // Monte Carlo errors, which scale as 1/√rays from the check's.
    for (const cal::Comparison &row : c.comparisons) {
        double fit_error = row.after.standard_error * std::sqrt(double(s.check.rays) / double(s.trace.rays));
        EXPECT_GT(std::fabs(row.error_before()), 1.0) << room::parameter_name(row.parameter);
        EXPECT_LT(std::fabs(row.error_after()), 0.5 + 3 * fit_error / row.jnd)
            << room::parameter_name(row.parameter) << " of pair " << *row.pair << ": measured " << row.measured
            << ", after " << row.after.value << " +- " << row.after.standard_error << ", fit " << row.fit;
        EXPECT_GT(row.after.standard_error, 0);
    }
    // The report, as JSON and as tables, says the same.
    nlohmann::json report = cal::calibration_json(c, {"surfaces", "door"});
    EXPECT_EQ(report["bands"][0]["unknowns"][1]["held"], "under 5 % of the area");
    EXPECT_EQ(report["bands"][0]["unknowns"][0]["identifiable"], true);
    EXPECT_EQ(report["comparisons"].size(), c.comparisons.size());
    EXPECT_EQ(report["comparisons"][0]["rays_for_0.2_jnd"], c.comparisons[0].rays_for_fifth_jnd);
    EXPECT_EQ(report["mean_abs_error_jnd"]["fitted"]["T20"]["after"].get<double>(),
              cal::mean_absolute_error(c.comparisons, DecayParameter::t20, true, false));
    EXPECT_FALSE(report["mean_abs_error_jnd"].contains("held_out"));
    std::ostringstream table;
    cal::print_calibration(table, c, {"surfaces", "door"});
    EXPECT_NE(table.str().find("door  absorption   0.600 ->   0.600"), std::string::npos) << table.str();
    EXPECT_NE(table.str().find("held: under 5 % of the area"), std::string::npos) << table.str();
    EXPECT_EQ(table.str().find("held-out pairs"), std::string::npos) << table.str();
    // What the tool writes, read back, is what the fit found.
    std::vector<room::Material> read = room::parse_materials(room::materials_text(c.materials), "fitted", {"surfaces", "door"});
    for (size_t k = 0; k < read.size(); ++k) {
        EXPECT_EQ(read[k].absorption, c.materials[k].absorption);
        EXPECT_EQ(read[k].scattering, c.materials[k].scattering);
        EXPECT_EQ(read[k].specular_lobe_width, c.materials[k].specular_lobe_width);
    }
}

// Three values whose data give their sum (row 60, 60, 60 in JND per unit) and the first alone (60, 0, 0), under
// a prior of 100: the first is identified, the other two only through their sum. Holding either identifies
// the other; by hand, with the second held the curvature over (first, third) is [[7300, 3600], [3600, 3700]],
// whose inverse's diagonal is (3700, 7300) / (7300·3700 − 3600²).
TEST(SuggestedMeasurements, TheFewestValuesToHoldIdentifyTheRest) {
    const cal::Curvature h = {{7300, 3600, 3600}, {3600, 3700, 3600}, {3600, 3600, 3700}};
    auto identifiable = [](double variance) { return variance <= 1e-3; };
    auto [held, variances] = cal::values_to_hold(h, identifiable);
    ASSERT_EQ(held, std::vector<size_t>{1});
    double det = 7300.0 * 3700 - 3600.0 * 3600;
    EXPECT_NEAR(variances[0], 3700 / det, 1e-12);
    EXPECT_TRUE(std::isnan(variances[1]));
    EXPECT_NEAR(variances[2], 7300 / det, 1e-12);
    // A prior alone identifies nothing, and holding all but one leaves that one as loose as before.
    EXPECT_TRUE(cal::values_to_hold({{100, 0}, {0, 100}}, identifiable).first.empty());
}

TEST_F(Calibration, RefusesSettingsItCannotRun) {
    auto shape = room_with_a_door();
    room::RoomScene start;
    start.shape = shape.get();
    start.materials = {uniform_material(0.3, 0.5), uniform_material(0.3, 0.5)};
    start.materials[0].name = "surfaces", start.materials[1].name = "door";
    cal::Measurements m;
    m.bands = {band};
    m.pairs.push_back({{1, 1, 1}, {3, 3, 1}, {{DecayParameter::t20, {0.5}}}, ""});
    auto message = [&](cal::CalibrationSettings s) {
        try {
            cal::calibrate(manager(), start, m, s);
        } catch (const std::invalid_argument &e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    cal::CalibrationSettings s;
    s.bands = {0};
    EXPECT_EQ(message(s), "--band: 125 Hz is not among the measured bands");
    s = {};
    s.holdout = {1};
    EXPECT_EQ(message(s), "--holdout: expected pair numbers from 1 to 1, got 2");
    s.holdout = {0};
    EXPECT_EQ(message(s), "--holdout: at least one pair must be left to fit");
    s = {};
    s.prior_weight = -1;
    EXPECT_EQ(message(s), "--prior-weight: expected a number of 0 or more");
}

#ifndef ACOUSTIC_SANITIZED_BUILD
// The ground truth: 3 sources × 4 receivers in the L-shaped room, 1 kHz, two
// pairs held out. Long (a dozen traces of the differentiable tracer per
// step), so it runs in the normal build only.
class GroundTruth : public RoomTest {
protected:
    static const room::RoomShape &shape() {
        static const std::unique_ptr<room::MeshRoom> room = l_shaped_room();
        return *room;
    }
    static const cal::Measurements &measurements() {
        static const cal::Measurements m =
            truth_measurements(shape(), {band}, 50000,
                               {DecayParameter::edt, DecayParameter::t20, DecayParameter::c80, DecayParameter::d50});
        return m;
    }
    /// The room with every absorption at 0.3, and with `scattering` every scattering at 0.5, to fit from.
    static room::RoomScene start_scene(bool scattering) {
        room::RoomScene start;
        start.shape = &shape();
        start.materials = truth_materials(shape());
        for (room::Material &m : start.materials) {
            m.absorption = room::all_bands(0.3);
            if (scattering)
                m.scattering = room::all_bands(0.5);
        }
        return start;
    }
    static cal::CalibrationSettings calibration_settings(cal::FitQuantity fit) {
        cal::CalibrationSettings s;
        s.fit = fit;
        s.holdout = {4, 9};
        s.trace.rays = 4000;
        s.check = settings(20000, 0, 3, 0);
        return s;
    }
    static double area_weighted_absorption(const std::vector<room::Material> &materials) {
        std::vector<double> areas = shape().material_areas();
        double sum = 0;
        for (size_t m = 0; m < areas.size(); ++m)
            sum += areas[m] * materials[m].absorption[band];
        return sum / shape().surface_area();
    }

    /// What every fit must show: the mean absorption the decay times fix, every identifiable value near the
    /// truth, every parameter of every pair (held out too) near its measurement, and the scalar tracer's
    /// simulation of the fitted materials beside the fit's own figures within their standard errors.
    static void expect_recovered(const cal::Calibration &c, const cal::CalibrationSettings &s, double absorption_error,
                                 double scattering_error) {
        const std::vector<room::Material> truth = truth_materials(shape());
        EXPECT_NEAR(area_weighted_absorption(c.materials), area_weighted_absorption(truth), 0.01);
        for (const cal::Unknown &u : c.bands.at(0).unknowns) {
            bool absorption = u.quantity == cal::Quantity::absorption;
            double true_value = absorption ? truth[u.material].absorption[band] : truth[u.material].scattering[band];
            std::cout << truth[u.material].name << " " << cal::quantity_name(u.quantity) << ": " << u.start << " -> "
                      << u.value << " +- " << u.standard_error << " (truth " << true_value << ")"
                      << (u.identifiable ? ", identifiable" : "") << "\n";
            if (u.identifiable) {
                EXPECT_NEAR(u.value, true_value, absorption ? absorption_error : scattering_error)
                    << truth[u.material].name << " " << cal::quantity_name(u.quantity);
            }
        }
        // The fit matches its own estimate from 4000 rays: truth and check differ from it by its Monte Carlo
        // error, which scales as 1/√rays from the check's.
        auto fit_error = [&](const cal::Comparison &row) {
            return row.after.standard_error * std::sqrt(double(s.check.rays) / double(s.trace.rays));
        };
        for (const cal::Comparison &row : c.comparisons) {
            std::string what = std::string(room::parameter_name(row.parameter)) + " of pair " +
                               (row.pair ? std::to_string(*row.pair + 1) : "mean");
            EXPECT_LT(std::fabs(row.error_after()), 0.5 + 3 * fit_error(row) / row.jnd) << what;
            if (!row.held_out) {
                EXPECT_NEAR(row.fit, row.after.value, 4 * std::hypot(row.after.standard_error, fit_error(row))) << what;
            }
        }
        // On average over the pairs, within 0.5 JND beyond the fit's mean Monte Carlo error.
        for (bool held_out : {false, true})
            for (DecayParameter p : {DecayParameter::edt, DecayParameter::t20, DecayParameter::c80, DecayParameter::d50}) {
                double noise = 0, rows = 0;
                for (const cal::Comparison &row : c.comparisons)
                    if (row.parameter == p && row.held_out == held_out)
                        noise += fit_error(row) / row.jnd, rows += 1;
                double before = cal::mean_absolute_error(c.comparisons, p, false, held_out);
                double after = cal::mean_absolute_error(c.comparisons, p, true, held_out);
                EXPECT_LT(after, 0.5 + noise / rows) << room::parameter_name(p) << (held_out ? " held out" : "");
                EXPECT_LT(after, before) << room::parameter_name(p) << (held_out ? " held out" : "");
            }
    }
};

TEST_F(GroundTruth, FittingAbsorptionRecoversWhatTheDataDetermine) {
    room::RoomScene start = start_scene(false);
    cal::CalibrationSettings s = calibration_settings(cal::FitQuantity::absorption);
    expect_recovered(cal::calibrate(manager(), start, measurements(), s), s, 0.02, 0);
}

TEST_F(GroundTruth, FittingBothRecoversWhatTheDataDetermine) {
    room::RoomScene start = start_scene(true);
    cal::CalibrationSettings s = calibration_settings(cal::FitQuantity::both);
    expect_recovered(cal::calibrate(manager(), start, measurements(), s), s, 0.03, 0.15);
}

// Under a weak prior the data give nearly all of every value's precision, even of values they pin only to
// a few tenths (in this room each group's absorption alone is seen poorly): those must still be reported as
// not identifiable, and no value called identifiable may be loose.
TEST_F(GroundTruth, AWeakPriorMakesNoLooselySeenValueIdentifiable) {
    room::RoomScene start = start_scene(false);
    cal::CalibrationSettings s = calibration_settings(cal::FitQuantity::absorption);
    s.prior_weight = 0.01;
    cal::Calibration c = cal::calibrate(manager(), start, measurements(), s);
    size_t loose = 0;
    for (const cal::Unknown &u : c.bands.at(0).unknowns) {
        const std::string &name = start.materials[u.material].name;
        if (u.standard_error > 0.1) {
            ++loose;
            EXPECT_FALSE(u.identifiable) << name << ": ± " << u.standard_error;
        }
        if (u.identifiable) {
            EXPECT_LE(u.standard_error, 0.0317) << name;
        }
    }
    EXPECT_GT(loose, 0u) << "every value pinned to a tenth: the case shows nothing";
}
#endif

} // namespace
} // namespace room_test
