/*
 * The benchmarks' hand-written model, plain and vectorised, computes what
 * the model computes: eval, pdf and sample lane by lane against the scalar
 * variants through the host, on lanes above and below the surface, with a
 * lane count that leaves a partial register for the vectorised loop's tail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <tuple>

#include "hand_loops.h"
#include "host_leak_check.h"
#include "kelvane/random_lanes.h"
#include "model/parameters/parameters.h"

namespace {

using kelvane::LaneOperation;

/// A model's uniform parameters, per channel (rgb) or one (acoustic).
struct Case {
    const char *name;
    double absorption[3], scattering[3], width;
};

const Case cases[] = {
    {"wide_lobe", {0.3, 0.3, 0.3}, {0.4, 0.4, 0.4}, 0.2},
    {"narrow_lobe", {0.1, 0.1, 0.1}, {0.7, 0.7, 0.7}, 0.02},
    {"channels_differ", {0.1, 0.3, 0.6}, {0.2, 0.5, 0.9}, 0.3},
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

template <int C> hand::Params<C> hand_params(const Case &c) {
    hand::Params<C> p{};
    for (int k = 0; k < C; ++k)
        p.absorption[k] = float(c.absorption[k]), p.scattering[k] = float(c.scattering[k]);
    p.alpha = std::fmax(float(c.width), 1e-4f);
    return p;
}

kelvane::Properties properties(const Case &c, bool rgb) {
    kelvane::Properties props = model::Parameters{c.absorption[0], c.scattering[0], c.width}.properties();
    if (rgb) {
        props.set_color(model::absorption_key, {c.absorption[0], c.absorption[1], c.absorption[2]});
        props.set_color(model::scattering_key, {c.scattering[0], c.scattering[1], c.scattering[2]});
    }
    return props;
}

/// Random lanes, every seventh wi and every fifth wo turned below the surface.
kelvane::LaneInputs inputs() {
    kelvane::LaneInputs in = kelvane::random_lanes(16 * 64 + 5, 11);
    for (size_t i = 0; i < in.size(); i += 7)
        in.wi[2][i] = -in.wi[2][i];
    for (size_t i = 0; i < in.size(); i += 5)
        in.wo[2][i] = -in.wo[2][i];
    return in;
}

/// |a - b| within `relative` of |b|, or within `absolute`.
void expect_near(float a, float b, double relative, double absolute, const std::string &what, size_t lane) {
    EXPECT_LE(std::fabs(double(a) - double(b)), std::fmax(relative * std::fabs(double(b)), absolute))
        << what << " of lane " << lane << ": hand " << a << ", model " << b;
}

enum class Loop { plain, vector };

using Param = std::tuple<Case, bool, LaneOperation, Loop>;

class HandModelTest : public test_support::HostLeakCheck, public ::testing::WithParamInterface<Param> {
protected:
    template <int C> void compare() {
        auto [c, rgb, op, loop] = GetParam();
        const kelvane::LaneInputs in = inputs();
        kelvane::ref<kelvane::Object> bsdf =
            support::manager().create(model::plugin_name, rgb ? "scalar_rgb" : "scalar_acoustic", properties(c, rgb));
        kelvane::LaneOutputs model = run(bsdf.get(), op, in);

        hand::Outputs<C> out(in.size());
        if (loop == Loop::plain)
            hand::plain_loop<C>(op, hand_params<C>(c), in, out, 2);
        else
            hand::vector_loop<C>(op, hand_params<C>(c), in, out, 2);

        // Both are single precision: the hand loops fuse multiply-adds where
        // the model does not and take reciprocal square roots where it
        // divides, a few ulp per step; an exponent of up to 88 scales them.
        const double relative = 2e-5, absolute = 1e-6;
        if (op == LaneOperation::sample) {
            // The drawn directions agree to rounding; a narrow lobe scales a
            // direction's rounding in its density, so the density and the
            // weight are compared with the model's at the hand's direction.
            kelvane::LaneInputs drawn = in;
            for (int k = 0; k < 3; ++k)
                drawn.wo[k] = out.wo[k];
            kelvane::LaneOutputs value = run(bsdf.get(), LaneOperation::eval, drawn);
            kelvane::LaneOutputs density = run(bsdf.get(), LaneOperation::pdf, drawn);
            for (size_t i = 0; i < in.size(); ++i) {
                EXPECT_EQ(out.lobe[i], model.lobe[i]) << "lobe of lane " << i;
                for (int k = 0; k < 3; ++k)
                    expect_near(out.wo[k][i], model.wo[k][i], 0, 1e-5, "wo", i);
                expect_near(out.pdf[i], density.pdf[i], relative, absolute, "pdf", i);
                for (int k = 0; k < C; ++k) {
                    float weight = density.pdf[i] > 0.f ? value.value[k][i] / density.pdf[i] : 0.f;
                    expect_near(out.value[k][i], weight, relative, absolute, "weight", i);
                }
            }
            return;
        }
        for (size_t i = 0; i < in.size(); ++i) {
            if (op == LaneOperation::eval)
                for (int k = 0; k < C; ++k)
                    expect_near(out.value[k][i], model.value[k][i], relative, absolute, "value", i);
            else
                expect_near(out.pdf[i], model.pdf[i], relative, absolute, "pdf", i);
        }
    }

    static kelvane::LaneOutputs run(kelvane::Object *bsdf, LaneOperation op, const kelvane::LaneInputs &in) {
        kelvane::LaneCall call(bsdf, op, in);
        call.run();
        return call.outputs();
    }
};

TEST_P(HandModelTest, ComputesWhatTheModelComputes) {
    if (std::get<1>(GetParam()))
        compare<3>();
    else
        compare<1>();
}

std::string case_name(const ::testing::TestParamInfo<Param> &info) {
    auto [c, rgb, op, loop] = info.param;
    const char *op_name = op == LaneOperation::eval ? "eval" : op == LaneOperation::pdf ? "pdf" : "sample";
    return std::string(c.name) + (rgb ? "_rgb_" : "_acoustic_") + op_name + (loop == Loop::plain ? "_plain" : "_vector");
}

INSTANTIATE_TEST_SUITE_P(AllLoops, HandModelTest,
                         ::testing::Combine(::testing::ValuesIn(cases), ::testing::Bool(),
                                            ::testing::Values(LaneOperation::eval, LaneOperation::pdf,
                                                              LaneOperation::sample),
                                            ::testing::Values(Loop::plain, Loop::vector)),
                         case_name);

} // namespace
