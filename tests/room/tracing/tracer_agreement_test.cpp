/*
 * The two tracers simulate one physics: the scalar tracer and the
 * differentiable wavefront tracer trace the same rooms, and every band's
 * echogram energy (all of it, and per 50 ms of the first 300 ms) and every
 * decay parameter agree within their Monte Carlo errors.
 *
 * The errors come from each tracer's own spread: the scalar tracer's 16
 * batches of rays, the wavefront's traces of as many seeds, each by the
 * delete-one jackknife. Two estimates of one expectation differ by
 * |a − b| ≤ k · sqrt(se_a² + se_b²) but for chance; with errors from 16
 * batches the ratio follows roughly Student's t with 15 or more degrees of
 * freedom, which puts about 2e-4 of it beyond k = 5: over the family of
 * about 300 comparisons here, a false alarm 1 time in 20. A bias of the
 * size the tracers once disagreed by (a receiver sphere that crosses a wall,
 * the crossing time an entry point) is tens of errors.
 *
 * A few seconds a room, minutes under the sanitizers: the normal build runs
 * it; the pieces it puts together (the plan, the emission and the scoring on
 * lanes) run under them in wavefront_test, fit_test and trace_length_test.
 * Where the two tracers hear the direct sound is tested exactly, in every
 * build.
 */
#include <cmath>
#include <iostream>
#include <memory>
#include <string>

#include "calibration/calibration_fixture.h"
#include "room/acoustics/directivity.h"
#include "room/analysis/batch_statistics.h"
#include "room/analysis/decay_analysis.h"
#include "room/geometry/shoebox.h"
#include "room/wavefront/wavefront_tracer.h"
#include "room_fixture.h"

namespace room_test {
namespace {

namespace wavefront = room::wavefront;

#ifndef ACOUSTIC_SANITIZED_BUILD

constexpr double bin_width = 1e-3, max_time = 0.6;
constexpr size_t batches = 16;               // of either tracer
constexpr uint64_t scalar_rays = 48000;      // 3000 per batch
constexpr uint64_t wavefront_rays = 3000;    // per seed: the same rays per batch
constexpr double k = 5;

const room::RoomShape &box() {
    static const room::Shoebox shape({6, 5, 3});
    return shape;
}

const room::RoomShape &l_shaped() {
    static const std::unique_ptr<room::MeshRoom> shape = l_shaped_room();
    return *shape;
}

/// Every surface its own absorption and scattering, rising with the band, one lobe width per band.
std::vector<room::Material> materials_of(const room::RoomShape &shape) {
    std::vector<room::Material> materials;
    size_t m = 0;
    for (const std::string &name : shape.material_names()) {
        room::Material material = uniform_material(0, 0, 0.05);
        material.name = name;
        for (size_t band = 0; band < 6; ++band) {
            material.absorption[band] = 0.18 + 0.03 * double(band) + 0.02 * double(m % 3);
            material.scattering[band] = 0.15 + 0.12 * double(band) + 0.05 * double(m % 2);
        }
        materials.push_back(material);
        ++m;
    }
    return materials;
}

struct AgreementCase {
    const char *name;
    const room::RoomShape &(*shape)();
    room::Vec3 source, receiver;
    bool directional, air;
};

void PrintTo(const AgreementCase &c, std::ostream *os) { *os << c.name; }

room::RoomScene scene_of(const AgreementCase &c) {
    room::RoomScene scene;
    scene.shape = &c.shape();
    scene.materials = materials_of(*scene.shape);
    scene.sources = {room::Source(c.source)};
    scene.receivers = {room::Receiver(c.receiver)};
    if (c.directional) {
        scene.sources[0].directivity = std::make_shared<room::Directivity>(
            room::load_directivity(ACOUSTIC_EXAMPLES_DIR "/speaker.json", scene.bands));
        scene.sources[0].front = room::normalize(c.receiver - c.source + room::Vec3{0, 1.5, 0});
    }
    if (c.air)
        scene.set_air(room::AirCondition{20, 30});
    return scene;
}

/// One band's echogram as a whole and as batches that sum to it.
struct Batches {
    std::vector<double> echogram;
    std::vector<std::vector<double>> batches;
};

/// A figure of an echogram, with its jackknife error over the batches.
struct Estimate {
    double value, standard_error;
};

template <class Figure> Estimate estimate(const Batches &b, Figure &&figure) {
    std::vector<double> replicates;
    for (size_t i = 0; i < b.batches.size(); ++i)
        replicates.push_back(figure(room::without_batch(b.echogram, b.batches, i)));
    return {figure(b.echogram), room::jackknife_standard_error(replicates)};
}

double energy_between(const std::vector<double> &echogram, double from, double to) {
    double sum = 0;
    for (size_t bin = size_t(std::lround(from / bin_width)); bin < size_t(std::lround(to / bin_width)); ++bin)
        sum += echogram.at(bin);
    return sum;
}

std::vector<Batches> scalar_trace(const room::RoomScene &scene) {
    room::TraceResult t = room::trace(manager(), scene, settings(scalar_rays, max_time, 3, 3));
    std::vector<Batches> bands;
    for (const room::BandEchogram &band : t.pairs.at(0).bands)
        bands.push_back({band.echogram, band.batches});
    return bands;
}

/// Per band, one trace per seed; the echogram their mean.
std::vector<Batches> wavefront_trace(const room::RoomScene &scene) {
    std::vector<Batches> bands;
    for (size_t band = 0; band < scene.bands.size(); ++band) {
        Batches b;
        for (uint64_t seed = 1; seed <= batches; ++seed) {
            room::TraceSettings s;
            s.rays = wavefront_rays;
            s.max_time = max_time;
            s.seed = seed;
            std::vector<double> e =
                wavefront::trace(manager(), scene, band, wavefront::band_variables(scene, band), s).echogram;
            for (double &x : e)
                x /= double(batches);
            b.echogram.resize(e.size(), 0.0);
            for (size_t bin = 0; bin < e.size(); ++bin)
                b.echogram[bin] += e[bin];
            b.batches.push_back(std::move(e));
        }
        bands.push_back(std::move(b));
    }
    return bands;
}

class TracersAgree : public RoomTest, public ::testing::WithParamInterface<AgreementCase> {};

TEST_P(TracersAgree, InEveryBandsEnergyAndParameters) {
    const room::RoomScene scene = scene_of(GetParam());
    const std::vector<Batches> scalar = scalar_trace(scene), lanes = wavefront_trace(scene);
    ASSERT_EQ(lanes.size(), scalar.size());
    using Figure = std::function<double(const std::vector<double> &)>;
    std::vector<std::pair<std::string, Figure>> figures = {
        {"energy", [](const std::vector<double> &e) { return energy_between(e, 0, max_time); }}};
    for (double from = 0; from < 0.3 - 1e-9; from += 0.05)
        figures.push_back({"energy " + std::to_string(int(std::lround(from * 1000))) + "-" +
                               std::to_string(int(std::lround(from * 1000)) + 50) + " ms",
                           [from](const std::vector<double> &e) { return energy_between(e, from, from + 0.05); }});
    auto decay = [](double room::DecayParameters::*p) {
        return [p](const std::vector<double> &e) { return room::analyse_decay(e, bin_width).*p; };
    };
    figures.insert(figures.end(), {{"EDT", decay(&room::DecayParameters::edt)},
                                   {"T20", decay(&room::DecayParameters::t20)},
                                   {"T30", decay(&room::DecayParameters::t30)},
                                   {"C80", decay(&room::DecayParameters::c80)},
                                   {"D50", decay(&room::DecayParameters::d50)},
                                   {"Ts", decay(&room::DecayParameters::ts)}});
    double worst = 0;
    for (size_t band = 0; band < scalar.size(); ++band)
        for (const auto &[name, figure] : figures) {
            Estimate a = estimate(scalar[band], figure), b = estimate(lanes[band], figure);
            double error = std::hypot(a.standard_error, b.standard_error);
            ASSERT_TRUE(std::isfinite(a.value) && std::isfinite(b.value) && error > 0)
                << scene.bands.name(band) << " " << name;
            worst = std::max(worst, std::fabs(a.value - b.value) / error);
            EXPECT_LE(std::fabs(a.value - b.value), k * error)
                << scene.bands.name(band) << " " << name << ": scalar " << a.value << " ± " << a.standard_error
                << ", wavefront " << b.value << " ± " << b.standard_error;
        }
    std::cout << GetParam().name << ": the largest difference is " << worst << " errors\n";
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, TracersAgree,
    ::testing::Values(AgreementCase{"shoebox", box, {1.5, 1.5, 1.4}, {4.2, 3.1, 1.6}, false, true},
                      AgreementCase{"L-shaped mesh", l_shaped, {1.0, 1.0, 1.5}, {1.5, 4.0, 1.2}, false, false},
                      AgreementCase{"receiver 0.3 m from a wall", box, {1.5, 1.5, 1.4}, {5.7, 2.5, 1.5}, false,
                                    false},
                      AgreementCase{"directional source", box, {1.5, 1.5, 1.4}, {4.2, 3.1, 1.6}, true, false}));

#endif

// Walls that absorb everything leave the direct sound alone, and both tracers score a crossing where the
// ray passes closest to the receiver's centre: a ray that passes at b from it, at distance d from the
// source, is heard after sqrt(d² − b²) ≤ d, so every crossing lands between the bins of
// sqrt(d² − r²) / c and d / c, and the last of them holds energy. (Scored where a ray enters the sphere,
// the direct sound would start (d − r) / c, 2 ms early here.)
TEST_F(RoomTest, BothTracersHearTheDirectSoundWhenItsWaveFrontPassesTheReceiver) {
    room::Shoebox room_box({10, 7, 4});
    const double r = 0.8;
    room::RoomScene scene = uniform_scene(room_box, uniform_material(1.0, 1.0), {1, 1, 1}, {9, 6, 3}, r);
    const double d = scene.distance(0, 0), c = scene.speed_of_sound, bin = 1e-3;
    const size_t first = size_t(std::sqrt(d * d - r * r) / c / bin), last = size_t(d / c / bin);
    ASSERT_LT(size_t((d - r) / c / bin) + 1, first) << "the test must tell the two apart";
    auto heard_bins = [&](const std::vector<double> &echogram, const char *tracer) {
        for (size_t b = 0; b < echogram.size(); ++b)
            if (b < first || b > last) {
                EXPECT_EQ(echogram[b], 0) << tracer << ", bin " << b;
            }
        EXPECT_GT(echogram.at(last), 0) << tracer;
    };
    heard_bins(room::trace(manager(), scene, settings(20000, 0.05)).pairs.at(0).bands.at(2).echogram, "scalar");
    room::TraceSettings s;
    s.rays = 20000;
    s.max_time = 0.05;
    heard_bins(wavefront::trace(manager(), scene, 2, wavefront::band_variables(scene, 2), s).echogram, "wavefront");
}

} // namespace
} // namespace room_test
