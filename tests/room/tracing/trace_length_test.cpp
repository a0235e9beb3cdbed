/*
 * How long a trace runs and what it needs: the length that follows the
 * room, the errors of a plan that cannot work, the receivers' spheres, and
 * a long decay traced to its end.
 */
#include <cmath>
#include <limits>

#include "room/acoustics/reverberation_formulas.h"
#include "room/analysis/room_report.h"
#include "room/geometry/shoebox.h"
#include "room_fixture.h"

namespace {

using room_test::RoomTest;

room::RoomScene hall(const room::Shoebox &box, double absorption) {
    return room_test::uniform_scene(box, room_test::uniform_material(absorption, 1.0), {2, 3, 1.5}, {7, 4, 1.7}, 0.5);
}

// 1.5 Sabine T60 of the longest band after the latest direct sound, T = 24 ln 10 V / (c (S α + 4 m V)).
TEST(TracePlan, TheLengthFollowsTheLongestDecay) {
    room::Shoebox box({10, 7, 4});
    room::RoomScene scene = hall(box, 0.1);
    scene.materials[0].absorption = {0.02, 0.1, 0.1, 0.1, 0.1, 0.1};
    scene.receivers.push_back(room::Receiver({9, 6, 3}, 0.5));
    double alpha = (0.02 * 28 + 0.1 * 248) / 276.0;
    double sabine = 24 * std::log(10.0) * 280 / (343 * 276 * alpha);
    double farthest = std::sqrt(7.0 * 7 + 3 * 3 + 1.5 * 1.5) / 343;
    room::TracePlan plan = room::plan_trace(scene, room_test::settings(1000, 0));
    EXPECT_TRUE(plan.automatic);
    EXPECT_EQ(plan.longest_band, 0u);
    EXPECT_NEAR(plan.predicted_t60, sabine, 1e-9 * sabine);
    EXPECT_NEAR(plan.max_time, farthest + 1.5 * sabine, 1e-9);
    EXPECT_EQ(plan.bins, size_t(std::ceil(plan.max_time / 1e-3)));
    EXPECT_GT(plan.memory_bytes, plan.bins * 6 * 2 * 16 * 16) << "at least the batch sums of two pairs";
    EXPECT_EQ(room::plan_trace(scene, room_test::settings(1000, 2.5)).max_time, 2.5);
}

TEST(TracePlan, PlansThatCannotWorkFailWithTheReason) {
    room::Shoebox box({10, 7, 4});
    struct Case {
        const char *name;
        room::RoomScene scene;
        room::TraceSettings settings;
        const char *message;
    };
    room::RoomScene lossless = hall(box, 0.0), tight = hall(box, 0.1), close = hall(box, 0.1);
    tight.receivers[0].radius = 2;
    close.receivers[0] = room::Receiver({2.3, 3, 1.5}, 0.5);
    const Case cases[] = {
        {"no decay", lossless, room_test::settings(100, 0),
         "--max-time: the room does not decay at 125 Hz (no absorption and no air)"},
        {"an infinite time", tight, room_test::settings(100, std::numeric_limits<double>::infinity()),
         "--max-time: expected a finite number of seconds"},
        {"a negative time", tight, room_test::settings(100, -1), "--max-time: expected a finite number of seconds"},
        {"not a number", tight, room_test::settings(100, NAN), "--max-time: expected a finite number of seconds"},
        {"more memory than there is", hall(box, 0.1), room_test::settings(100, 1e6),
         "--max-time: a trace of 1e+06 s needs about"},
        {"too many bins", hall(box, 0.1), room_test::settings(100, 1e12), "--max-time: 1e+12 s in bins of 0.001 s"},
        {"no rays", hall(box, 0.1), room_test::settings(0, 1), "--rays: expected a positive number of rays"},
        {"a sphere through the floor", tight, room_test::settings(100, 1),
         "receiver 1: its sphere of radius 2 m does not fit in the room, 1.7 m from the nearest surface"},
        {"a sphere around the source", close, room_test::settings(100, 1),
         "receiver 1: its sphere of radius 0.5 m holds source 1, 0.3 m away"},
    };
    for (const Case &c : cases) {
        try {
            room::plan_trace(c.scene, c.settings);
            ADD_FAILURE() << c.name << " was planned";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.name << ": " << e.what();
        }
    }
}

// The default sphere is as large as the rays call for, but stays 0.9 of the way to the nearest surface or
// source; a given one is taken as it is.
TEST(TracePlan, DefaultSpheresShrinkToFit) {
    room::Shoebox box({10, 7, 4});
    room::RoomScene scene = hall(box, 0.1);
    scene.receivers = {room::Receiver({5, 3.5, 0.3}), room::Receiver({2, 3, 1.9}), room::Receiver({5, 3.5, 2})};
    room::TracePlan plan = room::plan_trace(scene, room_test::settings(1000, 1));
    double natural = room::default_receiver_radius(280, 1000, 343, 1e-3);
    ASSERT_GT(natural, 0.5);
    EXPECT_NEAR(plan.receiver_radii[0], 0.9 * 0.3, 1e-12);
    EXPECT_NEAR(plan.receiver_radii[1], 0.9 * 0.4, 1e-12);
    EXPECT_NEAR(plan.receiver_radii[2], natural, 1e-12);
}

// A large, hard, barely scattering hall (the 125 Hz band of 20 × 15 × 8 m at absorption 0.02) decays over
// more than 16 s. Its automatic trace must reach T30 as a trace twice as long does: the same rays, so the
// two differ only by what the shorter leaves out. Cut at 10 s, T30 is not reported, and the reason says
// how long a trace would be.
TEST_F(RoomTest, ALongDecayIsTracedToItsEnd) {
    room::Shoebox box({20, 15, 8});
    room::RoomScene scene = room_test::uniform_scene(box, room_test::uniform_material(0.02, 0.05), {3, 4, 1.5},
                                                     {14, 9, 1.2}, 0);
    scene.bands = room::BandSet::parse("125");
    scene.materials = std::vector<room::Material>(6, room::Material::uniform(scene.bands, 0.02, 0.05));
    auto t30 = [&](double max_time) {
        room::RoomReport report =
            room::make_report(scene, room::trace(room_test::manager(), scene, room_test::settings(2000, max_time, 1, 4)));
        return std::pair{room_test::measured(report, 0).t30, report.trace.max_time};
    };
    auto [automatic, length] = t30(0);
    ASSERT_TRUE(automatic.available()) << automatic.reason;
    EXPECT_GT(length, 24.0);
    auto [generous, twice] = t30(2 * length);
    ASSERT_TRUE(generous.available()) << generous.reason;
    EXPECT_NEAR(automatic.value, generous.value, 1e-3 * generous.value);
    EXPECT_GT(automatic.value, 15.0);

    auto [cut, ten] = t30(10);
    EXPECT_FALSE(cut.available());
    EXPECT_NE(cut.reason.find("the trace ends at 10 s"), std::string::npos) << cut.reason;
    EXPECT_NE(cut.reason.find("give --max-time"), std::string::npos) << cut.reason;
}

} // namespace
