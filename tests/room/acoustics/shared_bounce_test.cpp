/*
 * One reflection drawn for several bands at once: each band must get what
 * the model's own draw for that band alone gives from the same random
 * numbers, whatever its absorption, scattering and lobe width, and bands
 * that draw the same lobe of the same width must share one direction.
 */
#include <algorithm>
#include <array>
#include <cmath>

#include "room/acoustics/surface_models.h"
#include "room/tracing/random.h"
#include "room_fixture.h"

namespace {

using room_test::RoomTest;

// Six bands: purely specular, purely diffuse, lobes of three widths, absorption from 0 to 0.5, two pairs of
// bands of one scattering and lobe width apart in absorption, at four incidences, 20000 draws each. The
// directions agree to float rounding; the weights to a few float roundings of the model's value over its
// density (here in double from the model's float lobes).
TEST_F(RoomTest, ABounceSharedByBandsGivesEachBandItsOwnDraw) {
    room::Material material = room_test::uniform_material(0, 0);
    material.absorption = {0.1, 0.3, 0.2, 0.5, 0.0, 0.05};
    material.scattering = {0.2, 1.0, 0.5, 0.2, 0.0, 0.5};
    material.specular_lobe_width = {0.05, 0.05, 0.3, 0.05, 0.01, 0.3};
    room::SurfaceModels models(room_test::manager(), {material});
    const std::array<size_t, 6> bands = {0, 1, 2, 3, 4, 5};
    // The model compares u1 with its float scattering, the shared draw with the double: a u1 between the
    // two (one in 2^24 draws) may choose another lobe.
    auto between = [&](float u1, size_t k) {
        double s = material.scattering[k];
        return (double(u1) <= s) != (u1 <= float(s));
    };
    // A band's lobe: the diffuse one (−1) or the specular one of its width.
    auto decision = [&](float u1, size_t k) {
        return double(u1) <= material.scattering[k] ? -1.0 : material.specular_lobe_width[k];
    };
    size_t shared_directions = 0, draws = 0;
    for (double angle : {0.0, 30.0, 60.0, 85.0}) {
        double theta = angle * M_PI / 180;
        room::Vec3 wi{std::sin(theta), 0, std::cos(theta)};
        room::RayRandom random(11, 3, uint64_t(angle));
        std::array<double, 6> weights;
        for (size_t i = 0; i < 20000; ++i, ++draws) {
            float u1 = random.next_float(), u2 = random.next_float(), u3 = random.next_float();
            room::SharedBounce b =
                models.scatter_bands(0, bands.data(), bands.size(), material.scattering.data(), wi, u1, u2, u3,
                                     weights.data());
            ASSERT_GE(b.directions, 1u);
            shared_directions += b.directions;
            for (size_t k = 0; k < bands.size(); ++k) {
                if (between(u1, k))
                    continue;
                room::Bounce own = models.scatter(0, k, wi, u1, u2, u3);
                const room::Bounce &mine = b.bounces[b.direction_of[k]];
                ASSERT_EQ(mine.lobe, own.lobe) << "band " << k << ", u1 " << u1;
                EXPECT_NEAR(mine.direction.x, own.direction.x, 1e-6);
                EXPECT_NEAR(mine.direction.y, own.direction.y, 1e-6);
                EXPECT_NEAR(mine.direction.z, own.direction.z, 1e-6);
                EXPECT_NEAR(weights[k], own.weight, 1e-5 * std::max(1.0, own.weight))
                    << "band " << k << " at " << angle << "°, u " << u1 << ", " << u2 << ", " << u3;
                EXPECT_LE(weights[k], mine.weight) << "a direction's weight is its bands' largest";
                for (size_t j = 0; j < k; ++j) {
                    if (decision(u1, j) == decision(u1, k)) {
                        EXPECT_EQ(b.direction_of[j], b.direction_of[k]) << "bands " << j << " and " << k;
                    }
                }
            }
        }
    }
    // With these six bands about three directions a bounce: the bands stay together where they can.
    EXPECT_LT(double(shared_directions) / double(draws), 4.0);
}

} // namespace
