/*
 * Monte Carlo standard errors from independent batches of rays: they must
 * describe the spread of whole runs with other seeds, and say how many rays
 * bring an error to a given size.
 */
#include <cmath>
#include <iostream>

#include "room/analysis/batch_estimates.h"
#include "room/geometry/shoebox.h"
#include "room_fixture.h"

namespace room_test {
namespace {

class BatchEstimates : public RoomTest {};

// Over 16 runs of 8 batches each, the spread of the runs' estimates must
// match their standard errors: the sample deviation of 16 values is itself
// uncertain by 1/√30 ≈ 18 %, so their ratio must lie within 1 ± 3 · 0.19.
TEST_F(BatchEstimates, StandardErrorsDescribeTheSpreadOfIndependentRuns) {
    static const room::Shoebox box({6, 5, 3});
    room::RoomScene scene = uniform_scene(box, uniform_material(0.2, 0.7, 0.05), {1.5, 2, 1.4}, {4.2, 3.1, 1.6}, 0);
    for (room::DecayParameter p : {room::DecayParameter::edt, room::DecayParameter::c80, room::DecayParameter::d50}) {
        std::vector<double> values;
        double squared_errors = 0;
        for (uint64_t seed = 1; seed <= 16; ++seed) {
            auto bands = room::trace_batches(manager(), scene, settings(4000, 0.6, seed, 2), 8);
            room::Estimate e = room::estimate_from_batches(bands[3], 1e-3, p);
            values.push_back(e.value);
            squared_errors += e.standard_error * e.standard_error / 16;
        }
        double spread = room::standard_error_of_mean(values) * std::sqrt(16.0);
        double ratio = spread / std::sqrt(squared_errors);
        std::cout << room::parameter_name(p) << ": spread / standard error " << ratio << "\n";
        EXPECT_GT(ratio, 1 - 3 * 0.19) << room::parameter_name(p);
        EXPECT_LT(ratio, 1 + 3 * 0.19) << room::parameter_name(p);
    }
}

TEST(BatchErrors, RaysForAnErrorScaleAsItsInverseSquare) {
    EXPECT_DOUBLE_EQ(room::rays_for_error({1.0, 0.04}, 10000, 0.01), 160000);
    EXPECT_DOUBLE_EQ(room::rays_for_error({1.0, 0.01}, 10000, 0.02), 2500);
    EXPECT_TRUE(std::isnan(room::rays_for_error({1.0, NAN}, 10000, 0.01)));
    EXPECT_DOUBLE_EQ(room::standard_error_of_mean({1, 2, 3, NAN}), std::sqrt(1.0 / 3));
    EXPECT_TRUE(std::isnan(room::standard_error_of_mean({1, NAN})));
}

} // namespace
} // namespace room_test
