#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>

#include "room/tracing/random.h"
#include "room/geometry/shoebox.h"
#include "room/acoustics/surface_models.h"
#include "room_fixture.h"

namespace {

using room_test::RoomTest;

TEST_F(RoomTest, DiffuseWallsWithoutAbsorptionKeepEveryBouncesEnergy) {
    room::Shoebox box({10, 7, 4});
    room::RoomScene scene =
        room_test::uniform_scene(box, room_test::uniform_material(0.0, 1.0), {2, 3, 1.5}, {7, 4, 1.7}, 1.0);
    room::TraceResult result = room::trace(room_test::manager(), scene, room_test::settings(1000, 1.0));
    for (const room::PathStatistics &band : result.paths[0]) {
        EXPECT_GT(band.bounces, 50000u);
        EXPECT_NEAR(band.min_bounce_weight, 1.0, 1e-6);
        EXPECT_NEAR(band.max_bounce_weight, 1.0, 1e-6);
    }
}

TEST_F(RoomTest, ALosslessRoomHoldsItsEnergyDensity) {
    // Once mixed, 1 J in a lossless room of volume V is a field of energy density 1/V; a sphere then
    // collects the fluence c·Δt/V per bin. 20000 rays and r = 1 m give ~77 crossings per 1 ms bin,
    // ~38000 over the 0.5 s averaged: a standard error of 0.5 %, a quarter of the 2 % allowed.
    room::Shoebox box({10, 7, 4});
    room::RoomScene scene =
        room_test::uniform_scene(box, room_test::uniform_material(0.0, 1.0), {2, 3, 1.5}, {7, 4, 1.7}, 1.0);
    room::TraceResult result = room::trace(room_test::manager(), scene, room_test::settings(20000, 1.0));
    const std::vector<double> &echogram = room_test::echogram(result, 0).echogram;
    double late = 0;
    for (size_t bin = 500; bin < 1000; ++bin)
        late += echogram[bin];
    late /= 500;
    double expected = scene.speed_of_sound * result.bin_width / box.volume();
    EXPECT_NEAR(late, expected, 0.02 * expected);
}

// The specular lobe loses energy of its own at grazing incidence: the masking term, and directions
// drawn below the surface, which get weight 0. Measured here per bounce and reported.
TEST_F(RoomTest, SpecularLossPerBounceAgainstIncidenceAngle) {
    const double widths[] = {0.001, 0.1, 0.3};
    const double angles[] = {0, 30, 60, 75, 85, 89};
    std::vector<room::Material> materials;
    for (double width : widths)
        materials.push_back(room_test::uniform_material(0.0, 0.0, width));
    room::SurfaceModels models(room_test::manager(), materials);
    std::cout << "specular loss per bounce (1 - mean weight), absorption 0, scattering 0\n angle";
    for (double width : widths)
        std::cout << "   width " << width;
    std::cout << "\n";
    std::vector<std::vector<double>> loss(std::size(widths));
    for (double angle : angles) {
        double theta = angle * M_PI / 180;
        room::Vec3 wi{std::sin(theta), 0, std::cos(theta)};
        std::cout << std::setw(6) << angle;
        for (size_t w = 0; w < std::size(widths); ++w) {
            room::RayRandom random(7, w, uint64_t(angle));
            double sum = 0, largest = 0;
            constexpr int samples = 20000;
            for (int i = 0; i < samples; ++i) {
                room::Bounce b = models.scatter(w, 0, wi, random.next_float(), random.next_float(), random.next_float());
                sum += b.weight;
                largest = std::max(largest, b.weight);
            }
            // Single-precision weights of the rough lobe come out up to ~6e-5 above 1.
            EXPECT_LE(largest, 1.0 + 1e-4) << "a bounce gained energy at " << angle << " degrees";
            loss[w].push_back(1 - sum / samples);
            std::cout << std::setw(13) << std::setprecision(4) << loss[w].back();
        }
        std::cout << "\n";
    }
    // Nothing is lost at normal incidence, nor by the narrow lobe at any angle; the loss at oblique
    // incidence grows with the lobe width, to several per cent.
    for (size_t w = 0; w < std::size(widths); ++w)
        EXPECT_LT(loss[w][0], 1e-3);
    for (double l : loss[0])
        EXPECT_LT(l, 1e-4);
    size_t at_75 = 3;
    EXPECT_LT(loss[0][at_75], loss[1][at_75]);
    EXPECT_LT(loss[1][at_75], loss[2][at_75]);
    EXPECT_GT(*std::max_element(loss[2].begin(), loss[2].end()), 0.05);
}

} // namespace
