#include <cmath>

#include "room/geometry/shoebox.h"
#include "room_fixture.h"

namespace {

using room_test::RoomTest;

struct DirectCase {
    room::Vec3 source, receiver;
    double radius;
    bool air;
};

void PrintTo(const DirectCase &c, std::ostream *os) {
    *os << "source (" << c.source.x << ", " << c.source.y << ", " << c.source.z << "), receiver (" << c.receiver.x
        << ", " << c.receiver.y << ", " << c.receiver.z << "), radius " << c.radius << (c.air ? ", air" : "");
}

class DirectSound : public RoomTest, public ::testing::WithParamInterface<DirectCase> {};

// A share p = r²/(4d²) of the rays crosses the receiver directly; the hit count is binomial, so the
// measured energy has the relative standard error sqrt((1 − p)/(N p)). Allowed: 4 of them.
TEST_P(DirectSound, EnergyIsOneOverFourPiDistanceSquared) {
    auto [source, receiver, radius, with_air] = GetParam();
    room::Shoebox box({10, 7, 4});
    // Walls that absorb everything leave only the direct sound.
    room::RoomScene scene = room_test::uniform_scene(box, room_test::uniform_material(1.0, 1.0), source, receiver, radius);
    if (with_air)
        scene.air = room::AirCondition{20, 10};
    constexpr uint64_t rays = 200000;
    room::TraceResult result = room::trace(room_test::manager(), scene, room_test::settings(rays, 0.1));
    double d = length(receiver - source);
    double p = radius * radius / (4 * d * d);
    double relative_error = std::sqrt((1 - p) / (double(rays) * p));
    room::BandValues air = scene.air_coefficients();
    for (size_t band = 0; band < scene.bands.size(); ++band) {
        const room::BandEchogram &t = room_test::echogram(result, band);
        double expected = std::exp(-air[band] * d) / (4 * M_PI * d * d);
        EXPECT_NEAR(t.direct_energy, expected, 4 * relative_error * expected) << scene.bands.name(band);
        double total = 0;
        for (double e : t.echogram)
            total += e;
        EXPECT_DOUBLE_EQ(total, t.direct_energy) << "energy arrived other than directly";
        // It arrives in the bin of d / c.
        size_t bin = size_t(d / scene.speed_of_sound / result.bin_width);
        double near = 0;
        for (size_t b = bin > 2 ? bin - 2 : 0; b <= bin + 2; ++b)
            near += t.echogram[b];
        EXPECT_DOUBLE_EQ(near, total);
    }
    if (with_air) {
        EXPECT_LT(room_test::echogram(result, 5).direct_energy, room_test::echogram(result, 0).direct_energy);
    }
}

INSTANTIATE_TEST_SUITE_P(Distances, DirectSound,
                         ::testing::Values(DirectCase{{2, 3, 1.5}, {7, 4, 1.7}, 0.5, false},
                                           DirectCase{{4, 3, 2}, {6, 3, 2}, 0.3, false},
                                           DirectCase{{5, 3.5, 2}, {5, 4.5, 2}, 0.1, false},
                                           DirectCase{{1, 1, 1}, {9, 6, 3}, 0.8, true}));

} // namespace
