/*
 * The host's many-lane call: the same numbers as the model's per-lane calls
 * in every variant, with the lobes a context chooses and per-lane textures;
 * gradients of the mean value and of weighted sums against the model's
 * closed form (linear in absorption and in scattering, the diffuse lobe
 * linear in the outgoing cosine), and its input errors.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "kelvane/host_textures.h"

#include "kelvane/lane_call.h"
#include "kelvane/random_lanes.h"
#include "lanes.h"
#include "plugin_fixture.h"
#include "variant_dispatch.h"

namespace plugin_test {
namespace {

using kelvane::LaneCall;
using kelvane::LaneOperation;

/// The lobe width is the same in every case here.
kelvane::Properties model_properties(double absorption, double scattering) {
    return plugin_test::model_properties(absorption, scattering, 0.2);
}

// The outputs are read after run, hence the order. The object must stay alive throughout: a caller
// may pass get() of a temporary, since that lives until the whole calling expression ends.
kelvane::LaneOutputs run(kelvane::Object *bsdf, LaneOperation op, const kelvane::LaneInputs &in) {
    LaneCall call(bsdf, op, in);
    call.run();
    return call.outputs();
}

// Turns three arrays, one per axis, into one direction per lane, the form that eval_lanes and
// sample_lanes take. The length comes from the x array, so y and z must be at least as long.
std::vector<Direction> directions(const std::vector<float> (&d)[3]) {
    std::vector<Direction> out;
    for (size_t i = 0; i < d[0].size(); ++i)
        out.push_back({d[0][i], d[1][i], d[2][i]});
    return out;
}

class LaneCallTest : public LeakCheck, public ::testing::WithParamInterface<const char *> {};

TEST_P(LaneCallTest, GivesWhatTheModelGivesLaneByLane) {
    kelvane::ref<kelvane::Object> bsdf = create(GetParam(), model_properties(0.3, 0.4));
    const kelvane::LaneInputs in = kelvane::random_lanes(97, 5);
    const size_t n = in.size();
    std::vector<Direction> wi = directions(in.wi), wo = directions(in.wo);
    std::vector<std::array<float, 2>> u2;
    for (size_t i = 0; i < n; ++i)
        u2.push_back({in.u[1][i], in.u[2][i]});
    kelvane::BSDFContext ctx;
    EvalResult expected =
        with_variant(GetParam(), [&](auto tag) { return model_eval<decltype(tag)>(bsdf.get(), ctx, wi, wo); });
    SampleResult drawn = with_variant(
        GetParam(), [&](auto tag) { return model_sample<decltype(tag)>(bsdf.get(), ctx, wi, in.u[0], u2); });

    kelvane::LaneOutputs eval = run(bsdf.get(), LaneOperation::eval, in);
    kelvane::LaneOutputs pdf = run(bsdf.get(), LaneOperation::pdf, in);
    kelvane::LaneOutputs sample = run(bsdf.get(), LaneOperation::sample, in);
    size_t channels = expected.value[0].size();
    ASSERT_EQ(eval.value.size(), channels);
    ASSERT_EQ(sample.value.size(), channels);
    for (size_t i = 0; i < n; ++i) {
        for (size_t c = 0; c < channels; ++c) {
            EXPECT_FLOAT_EQ(eval.value[c][i], expected.value[i][c]) << "lane " << i;
            EXPECT_FLOAT_EQ(sample.value[c][i], drawn.weight[i][c]) << "lane " << i;
        }
        EXPECT_FLOAT_EQ(pdf.pdf[i], expected.pdf[i]) << "lane " << i;
        EXPECT_FLOAT_EQ(sample.pdf[i], drawn.pdf[i]) << "lane " << i;
        for (int k = 0; k < 3; ++k)
            EXPECT_FLOAT_EQ(sample.wo[k][i], drawn.wo[i][k]) << "lane " << i;
        EXPECT_EQ(sample.lobe[i], drawn.lobe[i]) << "lane " << i;
    }
}

TEST_P(LaneCallTest, FollowsTheContextAndGivesEveryFieldOfASample) {
    kelvane::ref<kelvane::Object> bsdf = create(GetParam(), model_properties(0.3, 0.4));
    const kelvane::LaneInputs in = kelvane::random_lanes(61, 3);
    std::vector<Direction> wi = directions(in.wi), wo = directions(in.wo);
    std::vector<std::array<float, 2>> u2;
    for (size_t i = 0; i < in.size(); ++i)
        u2.push_back({in.u[1][i], in.u[2][i]});
    for (uint32_t component : {0u, 1u}) {
        SCOPED_TRACE(component);
        kelvane::LaneOptions options;
        options.context.component = component;
        EvalResult expected = with_variant(
            GetParam(), [&](auto tag) { return model_eval<decltype(tag)>(bsdf.get(), options.context, wi, wo); });
        SampleResult drawn = with_variant(GetParam(), [&](auto tag) {
            return model_sample<decltype(tag)>(bsdf.get(), options.context, wi, in.u[0], u2);
        });
        LaneCall eval(bsdf.get(), LaneOperation::eval, in, options), sample(bsdf.get(), LaneOperation::sample, in, options);
        eval.run(), sample.run();
        kelvane::LaneOutputs e = eval.outputs(), s = sample.outputs();
        for (size_t i = 0; i < in.size(); ++i) {
            EXPECT_FLOAT_EQ(e.value[0][i], expected.value[i][0]) << "lane " << i;
            EXPECT_FLOAT_EQ(s.eta[i], drawn.eta[i]) << "lane " << i;
            EXPECT_EQ(s.flags[i], drawn.flags[i]) << "lane " << i;
            EXPECT_EQ(s.lobe[i], drawn.lobe[i]) << "lane " << i;
        }
    }
}

// Lane i of a per-lane absorption gives what a uniform absorption of that value gives.
TEST_P(LaneCallTest, ReadsEachLanesOwnTextureValue) {
    const kelvane::LaneInputs in = kelvane::random_lanes(17, 4);
    std::vector<float> absorption;
    // The 17 lanes get absorptions from 0 to 0.8 in steps of 0.05, all different, so a lane that
    // read its neighbour's value would show up.
    for (size_t i = 0; i < in.size(); ++i)
        absorption.push_back(0.05f * float(i));
    bool rgb = std::string(GetParam()).find("rgb") != std::string::npos;
    kelvane::Properties props = model_properties(0, 0.4);
    // The texture takes one array per channel, so three in rgb. They hold the same numbers, to
    // match the uniform case below, where a single float sets the absorption.
    props.set_object("absorption",
                     kelvane::make_per_lane_texture(GetParam(), std::vector(rgb ? 3 : 1, absorption)));
    kelvane::LaneOutputs per_lane = run(create(GetParam(), props).get(), LaneOperation::eval, in);
    for (size_t i = 0; i < in.size(); ++i) {
        // Runs all lanes with lane i's absorption but compares lane i alone: for i = 3, absorption
        // 0.15 and lane 3's directions on both sides.
        kelvane::LaneOutputs uniform = run(create(GetParam(), model_properties(absorption[i], 0.4)).get(),
                                           LaneOperation::eval, in);
        EXPECT_FLOAT_EQ(per_lane.value[0][i], uniform.value[0][i]) << "lane " << i;
    }
}

// Rows of (wi, wo) interleaved as a caller's (N, 6) array, one shared u, and
// results read into interleaved rows: the numbers of the call on vectors.
TEST_P(LaneCallTest, ReadsAndWritesTheCallersLayout) {
    kelvane::ref<kelvane::Object> bsdf = create(GetParam(), model_properties(0.3, 0.4));
    const kelvane::LaneInputs in = kelvane::random_lanes(300, 6);
    const size_t n = in.size();
    std::vector<float> rows(6 * n), shared_u = {0.3f, 0.6f, 0.2f};
    // Lane i takes six floats: wi at 6i to 6i + 2 and wo at 6i + 3 to 6i + 5. Lane 2, for
    // instance, has wi at 12 to 14 and wo at 15 to 17.
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k)
            rows[6 * i + k] = in.wi[k][i], rows[6 * i + 3 + k] = in.wo[k][i];
    kelvane::LaneViews views;
    views.lanes = n;
    for (int k = 0; k < 3; ++k) {
        // A view is a start and a stride counted in elements. Stride 6 steps from row to row;
        // stride 0 makes every lane read the same element, which is how one u serves them all. The
        // views point into rows and shared_u, so both have to outlive their use.
        views.wi[k] = {rows.data() + k, 6};
        views.wo[k] = {rows.data() + 3 + k, 6};
        views.u[k] = {shared_u.data() + k, 0};
    }
    kelvane::LaneInputs same_u = in;
    for (int k = 0; k < 3; ++k)
        same_u.u[k].assign(n, shared_u[k]);
    for (LaneOperation op : {LaneOperation::eval, LaneOperation::sample}) {
        LaneCall call(bsdf.get(), op, views, kelvane::LaneOptions{});
        call.run();
        kelvane::LaneOutputs expected = run(bsdf.get(), op, same_u);
        // The fill values mark what read leaves alone. With stride 2, channel 0 goes to the even
        // elements; the odd ones receive the density for sample and must still hold −1 after eval.
        std::vector<float> out(2 * n, -1.f);
        std::vector<uint32_t> lobe(n, 7);
        std::vector<kelvane::LaneTarget> targets = {{kelvane::LaneResult::value, 0, out.data(), 2}};
        if (op == LaneOperation::sample)
            targets.push_back({kelvane::LaneResult::pdf, 0, out.data() + 1, 2}),
                targets.push_back({kelvane::LaneResult::lobe, 0, lobe.data(), 1});
        call.read(targets);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_EQ(out[2 * i], expected.value[0][i]) << "lane " << i;
            if (op == LaneOperation::sample) {
                EXPECT_EQ(out[2 * i + 1], expected.pdf[i]) << "lane " << i;
                EXPECT_EQ(lobe[i], expected.lobe[i]) << "lane " << i;
            } else {
                EXPECT_EQ(out[2 * i + 1], -1.f) << "lane " << i << ": written between the rows";
            }
        }
        // The default options did not ask for gradients with respect to wi, so there is nothing to
        // read and the call has to refuse.
        EXPECT_THROW(call.read({{kelvane::LaneResult::d_wi, 0, out.data(), 1}}), std::invalid_argument);
    }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, LaneCallTest, ::testing::ValuesIn(all_variants));

using LaneCalls = LeakCheck;

/// The mean value over lanes and channels, in double precision.
double mean_value(const kelvane::LaneOutputs &out) {
    double sum = 0;
    for (const auto &channel : out.value)
        for (float v : channel)
            sum += v;
    // Needs at least one channel with at least one lane, and channels of equal length, since the
    // first one's length stands for all.
    return sum / double(out.value.size() * out.value[0].size());
}

// The value is (1 − a) ((1 − s) specular + s diffuse): the mean's derivative
// is −mean / (1 − a) in a, and in s the slope between two values of s.
TEST_F(LaneCalls, GradientsFollowTheModelsLinearity) {
    const double a = 0.3, s = 0.4;
    const kelvane::LaneInputs in = kelvane::random_lanes(1000, 9);
    for (const char *variant : {"llvm_ad_acoustic", "llvm_ad_rgb"}) {
        SCOPED_TRACE(variant);
        kelvane::ref<kelvane::Object> bsdf = create(variant, model_properties(a, s));
        // The final true asks for gradients of the mean over lanes and channels, the same quantity
        // that mean_value computes.
        LaneCall call(bsdf.get(), LaneOperation::eval, in, true);
        call.run();
        ASSERT_EQ(call.gradients().size(), 3u);
        EXPECT_EQ(call.gradients()[0].name, "absorption");
        EXPECT_EQ(call.gradients()[1].name, "scattering");
        EXPECT_EQ(call.gradients()[2].name, "specular_lobe_width");

        double mean = mean_value(run(bsdf.get(), LaneOperation::eval, in));
        // Because the mean is linear in s, the slope from 0.4 to 0.9 equals the derivative up to
        // rounding, and the wide step keeps float noise small where a tiny one would amplify it.
        // The lobe width enters nonlinearly; of its gradient just the name is checked here.
        kelvane::ref<kelvane::Object> more = create(variant, model_properties(a, 0.9));
        double slope = (mean_value(run(more.get(), LaneOperation::eval, in)) - mean) / (0.9 - s);
        EXPECT_NEAR(call.gradients()[0].value, -mean / (1 - a), 1e-4 * mean);
        EXPECT_NEAR(call.gradients()[1].value, slope, 1e-4 * std::fabs(slope));
    }
}

// With scattering 1 the value is (1 − a) cos_o / π above the surface: the
// weighted sum's gradient is −Σ w value / (1 − a) in a, w (1 − a) / π along
// z in each lane's wo and nothing in wi; doubling the weights doubles all.
TEST_F(LaneCalls, DifferentiateWeightedSumsByParameterAndLane) {
    const double a = 0.3;
    kelvane::LaneInputs in = kelvane::random_lanes(500, 2);
    std::vector<float> w;
    // Weights run from −2.5 to 3.5 in steps of 1. Both signs occur and none is 0, so each lane's
    // weight matters to the result.
    for (size_t i = 0; i < in.size(); ++i)
        w.push_back(float(i % 7) - 2.5f);
    kelvane::ref<kelvane::Object> bsdf = create("llvm_ad_acoustic", model_properties(a, 1));
    // The first flag asks for gradients, the second for those of each lane's directions as well,
    // which are read from d_wi and d_wo below.
    kelvane::LaneOptions options{kelvane::BSDFContext{}, true, true};
    for (float scale : {1.f, 2.f}) {
        SCOPED_TRACE(scale);
        in.weights = {w};
        for (float &x : in.weights[0])
            x *= scale;
        LaneCall call(bsdf.get(), LaneOperation::eval, in, options);
        call.run();
        kelvane::LaneOutputs out = call.outputs();
        double weighted = 0;
        for (size_t i = 0; i < in.size(); ++i) {
            weighted += double(in.weights[0][i]) * out.value[0][i];
            // A lane's wo affects only its own term of the sum, so one backward pass still gives a
            // separate derivative per lane. Lane 0 at scale 1 has weight −2.5, which gives −2.5 ·
            // 0.7 / π ≈ −0.557.
            double expected_z = in.weights[0][i] * (1 - a) / M_PI;
            EXPECT_NEAR(out.d_wo[2][i], expected_z, 1e-6) << "lane " << i;
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(out.d_wi[k][i], 0.f) << "lane " << i;
                if (k < 2) {
                    EXPECT_EQ(out.d_wo[k][i], 0.f) << "lane " << i;
                }
            }
        }
        ASSERT_EQ(call.gradients().size(), 3u);
        EXPECT_NEAR(call.gradients()[0].value, -weighted / (1 - a), 1e-4 * std::fabs(weighted));
        ASSERT_EQ(call.gradients()[0].variables.size(), 1u);
        EXPECT_EQ(call.gradients()[0].variables[0].size(), 1u) << "a uniform value has one element";
    }
}

// LaneCall's constructor does the checking, so a bad call fails before run. The same inputs are
// altered from step to step and the order matters: with wo shortened earlier, the calls before it
// could throw for the wrong reason.
TEST_F(LaneCalls, RejectWhatTheyCannotRun) {
    kelvane::LaneInputs in = kelvane::random_lanes(8, 1);
    kelvane::ref<kelvane::Object> scalar = create("scalar_acoustic"), array = create("llvm_ad_acoustic");
    EXPECT_THROW(LaneCall(scalar.get(), LaneOperation::eval, in, true), std::invalid_argument) << "no gradients";
    EXPECT_THROW(LaneCall(array.get(), LaneOperation::sample, in, true), std::invalid_argument) << "of sample";
    kelvane::LaneOptions gradients{kelvane::BSDFContext{}, true, false};
    // The acoustic variant has one channel, so two rows of weights do not fit even though each has
    // the right length.
    in.weights = {std::vector<float>(8, 1.f), std::vector<float>(8, 1.f)};
    EXPECT_THROW(LaneCall(array.get(), LaneOperation::eval, in, gradients), std::invalid_argument) << "two channels";
    in.weights = {std::vector<float>(7, 1.f)};
    EXPECT_THROW(LaneCall(array.get(), LaneOperation::pdf, in, gradients), std::invalid_argument) << "short weights";
    in.weights = {std::vector<float>(8, 1.f)};
    // Gradients of sample were refused above, without weights; with one weight per lane the same
    // operation is accepted.
    EXPECT_NO_THROW(LaneCall(array.get(), LaneOperation::sample, in, gradients)) << "the weight's, weighted";
    in.wo[1].pop_back();
    EXPECT_THROW(LaneCall(array.get(), LaneOperation::eval, in), std::invalid_argument) << "a short array";
    EXPECT_THROW(LaneCall(array.get(), LaneOperation::eval, kelvane::LaneInputs{}), std::invalid_argument);
    EXPECT_THROW(kelvane::lane_operation("frobnicate"), std::invalid_argument);
}

} // namespace
} // namespace plugin_test
