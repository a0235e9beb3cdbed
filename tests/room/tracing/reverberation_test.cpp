#include <cmath>
#include <iomanip>
#include <iostream>

#include "room/analysis/room_report.h"
#include "room/geometry/shoebox.h"
#include "room_fixture.h"

namespace {

using room_test::RoomTest;

struct Absorption {
    double absorption;
    uint64_t rays;
};

void PrintTo(const Absorption &a, std::ostream *os) { *os << "absorption " << a.absorption << ", " << a.rays << " rays"; }

class DiffuseShoebox : public RoomTest, public ::testing::WithParamInterface<Absorption> {};

// T30 of a diffuse 10 × 7 × 4 m room against Kuttruff's correction of Eyring's formula, with the
// free-path variance the tracer measures. Measured over seeds with a 1 m receiver, T30 spreads by
// 0.15 % (one standard deviation) at absorption 0.1 and 20000 rays, and by 0.85 % at 0.5 and 20000
// rays; shorter decays take more rays here, so that the spread stays below 0.4 %, and the 3 % allowed
// is the formula's own approximation (about −1.3 % at 0.5) plus more than 4 standard deviations.
TEST_P(DiffuseShoebox, T30FollowsKuttruff) {
    auto [absorption, rays] = GetParam();
    room::Shoebox box({10, 7, 4});
    room::RoomScene scene = room_test::uniform_scene(box, room_test::uniform_material(absorption, 1.0),
                                                     {2, 3, 1.5}, {7, 4, 1.7}, 1.0);
    room::TraceSettings settings = room_test::settings(rays, 0);
    room::RoomReport report = room::make_report(scene, room::trace(room_test::manager(), scene, settings));
    const room::BandPrediction &band = report.bands[3];
    const double t30 = room_test::measured(report, 3).t30.value;
    const double sabine = band.sabine.value, eyring = band.eyring.value, kuttruff = band.kuttruff.value;
    auto deviation = [&](double predicted) { return (t30 - predicted) / predicted; };
    std::cout << std::fixed << std::setprecision(3) << "absorption " << absorption << ": T30 " << t30
              << " s; Sabine " << sabine << " (" << std::showpos << 100 * deviation(sabine)
              << " %), Eyring " << std::noshowpos << eyring << " (" << std::showpos
              << 100 * deviation(eyring) << " %), Kuttruff " << std::noshowpos << kuttruff << " ("
              << std::showpos << 100 * deviation(kuttruff) << " %)" << std::noshowpos << ", gamma2 "
              << band.paths.free_path_relative_variance << std::defaultfloat << "\n";
    RecordProperty("t30", std::to_string(t30));
    RecordProperty("deviation_from_sabine", std::to_string(deviation(sabine)));
    RecordProperty("deviation_from_eyring", std::to_string(deviation(eyring)));
    RecordProperty("deviation_from_kuttruff", std::to_string(deviation(kuttruff)));
    EXPECT_NEAR(t30, kuttruff, 0.03 * kuttruff);
    // Plain Eyring is too short in a diffuse room.
    EXPECT_GT(t30, eyring);
}

INSTANTIATE_TEST_SUITE_P(Absorptions, DiffuseShoebox,
                         ::testing::Values(Absorption{0.1, 20000}, Absorption{0.3, 60000}, Absorption{0.5, 120000}));

TEST_F(RoomTest, ResultsDependOnTheSeedAloneNotOnTheThreads) {
    room::Shoebox box({10, 7, 4});
    room::Material material = room_test::uniform_material(0.2, 0.5, 0.05);
    room::RoomScene scene = room_test::uniform_scene(box, material, {2, 3, 1.5}, {7, 4, 1.7}, 0.8);
    scene.air = room::AirCondition{20, 50};
    auto run = [&](uint64_t seed, unsigned threads) {
        return room::trace(room_test::manager(), scene, room_test::settings(3000, 0.6, seed, threads));
    };
    room::TraceResult one = run(5, 1), three = run(5, 3), other_seed = run(6, 2);
    for (size_t band = 0; band < scene.bands.size(); ++band) {
        using room_test::echogram, room_test::paths;
        EXPECT_EQ(echogram(one, band).echogram, echogram(three, band).echogram);
        EXPECT_EQ(echogram(one, band).hits, echogram(three, band).hits);
        EXPECT_EQ(echogram(one, band).batches, echogram(three, band).batches);
        EXPECT_EQ(paths(one, band).mean_free_path, paths(three, band).mean_free_path);
        EXPECT_EQ(paths(one, band).mean_bounce_weight, paths(three, band).mean_bounce_weight);
        EXPECT_NE(echogram(one, band).echogram, echogram(other_seed, band).echogram);
    }
}

TEST_F(RoomTest, BandsWithTheirOwnMaterialsDecayAtTheirOwnRates) {
    room::Shoebox box({10, 7, 4});
    room::Material material = room_test::uniform_material(0.0, 1.0);
    material.absorption = {0.05, 0.1, 0.2, 0.3, 0.4, 0.5};
    room::RoomScene scene = room_test::uniform_scene(box, material, {2, 3, 1.5}, {7, 4, 1.7}, 1.0);
    room::RoomReport report =
        room::make_report(scene, room::trace(room_test::manager(), scene, room_test::settings(5000, 0)));
    for (size_t band = 0; band < scene.bands.size(); ++band)
        EXPECT_NEAR(room_test::measured(report, band).t30.value, report.bands[band].kuttruff.value,
                    0.05 * report.bands[band].kuttruff.value)
            << scene.bands.name(band);
}

TEST_F(RoomTest, AirAbsorptionShortensTheHighBands) {
    // ISO 9613-1's table at 20 °C and 50 % relative humidity, dB/km per band.
    room::AirCondition air{20, 50};
    const double table[] = {0.44, 1.31, 2.73, 4.66, 9.86, 29.7};
    const room::BandSet octaves = room::BandSet::octaves();
    for (size_t band = 0; band < octaves.size(); ++band)
        EXPECT_NEAR(room::air_attenuation_db_per_metre(octaves.centre(band), air) * 1e3, table[band],
                    0.01 * table[band] + 0.005)
            << octaves.name(band);

    room::Shoebox box({10, 7, 4});
    room::RoomScene scene = room_test::uniform_scene(box, room_test::uniform_material(0.05, 1.0), {2, 3, 1.5},
                                                     {7, 4, 1.7}, 1.0);
    scene.air = air;
    room::RoomReport report =
        room::make_report(scene, room::trace(room_test::manager(), scene, room_test::settings(5000, 0)));
    EXPECT_LT(room_test::measured(report, 5).t30.value, 0.8 * room_test::measured(report, 0).t30.value);
    EXPECT_NEAR(room_test::measured(report, 5).t30.value, report.bands[5].kuttruff.value,
                0.05 * report.bands[5].kuttruff.value);
}

} // namespace
