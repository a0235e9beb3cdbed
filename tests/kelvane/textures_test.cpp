#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "balanced_test.h"
#include "kelvane/host_textures.h"
#include "kelvane/texture.h"
#include "kelvane/variants.h"

namespace {

using kelvane::ref;
using kelvane::Object;

template <typename Float, typename Spectrum> kelvane::Texture<Float, Spectrum> *as_texture(const ref<Object> &o) {
    EXPECT_EQ(o->type(), kelvane::ObjectType::Texture);
    EXPECT_EQ(o->variant_name(), (kelvane::variant_name_of<Float, Spectrum>()));
    return static_cast<kelvane::Texture<Float, Spectrum> *>(o.get());
}

using Channels = std::vector<std::vector<float>>;

size_t channel_count(std::string_view variant) {
    return kelvane::visit_variant(variant, []<typename Float, typename Spectrum>() { return Spectrum::Size; });
}

using UniformTexture = BalancedTest;

TEST_F(UniformTexture, EvaluatesToItsValueInEveryVariant) {
    kelvane::for_each_variant([]<typename Float, typename Spectrum>(std::string_view variant) {
        SCOPED_TRACE(variant);
        bool rgb = Spectrum::Size == 3;
        ref<Object> object = rgb ? kelvane::make_uniform_texture(variant, {0.1, 0.5, 0.9})
                                 : kelvane::make_uniform_texture(variant, 0.5);
        auto *texture = as_texture<Float, Spectrum>(object);
        kelvane::SurfaceInteraction<Float, Spectrum> si;
        EXPECT_EQ(texture->eval_count(), 0u);
        Spectrum value = texture->eval(si);
        texture->eval(si, false);
        EXPECT_EQ(texture->eval_count(), 2u);
        EXPECT_EQ(channels(value), rgb ? (Channels{{0.1f}, {0.5f}, {0.9f}}) : Channels{{0.5f}});
        EXPECT_EQ(object->to_string(), rgb ? "UniformTexture[value = [0.1, 0.5, 0.9]]" : "UniformTexture[value = 0.5]");
    });
}

TEST_F(UniformTexture, RejectsAColorInAnAcousticVariantAndUnknownVariants) {
    EXPECT_THROW(kelvane::make_uniform_texture("scalar_acoustic", {0.1, 0.2, 0.3}), std::invalid_argument);
    EXPECT_THROW(kelvane::make_uniform_texture("scalar", 0.5), std::invalid_argument);
}

using PerLaneTexture = BalancedTest;

TEST_F(PerLaneTexture, ArrayVariantsReturnAllLanesAtOnce) {
    Channels rgb = {{0.1f, 0.2f}, {0.3f, 0.4f}, {0.5f, 0.6f}};
    ref<Object> object = kelvane::make_per_lane_texture("llvm_ad_rgb", rgb);
    auto *texture = as_texture<kelvane::LlvmFloat, kelvane::Color<kelvane::LlvmFloat, 3>>(object);
    EXPECT_EQ(channels(texture->eval({})), rgb);
    EXPECT_EQ(texture->eval_count(), 1u);
    EXPECT_EQ(object->to_string(), "PerLaneTexture[value = [[0.1, 0.2], [0.3, 0.4], [0.5, 0.6]]]");
}

TEST_F(PerLaneTexture, ScalarVariantsReturnTheLaneNamedByUvX) {
    ref<Object> object = kelvane::make_per_lane_texture("scalar_acoustic", {{0.25f, 0.75f}});
    auto *texture = as_texture<float, kelvane::Spectrum<float, 1>>(object);
    kelvane::SurfaceInteraction<float, kelvane::Spectrum<float, 1>> si;
    for (auto [u, expected] : {std::pair{0.f, 0.25f}, {1.f, 0.75f}, {1.9f, 0.75f}}) {
        si.uv = {u, 0.f};
        EXPECT_EQ(texture->eval(si)[0], expected) << "u = " << u;
    }
    for (float u : {2.f, -0.5f}) {
        si.uv = {u, 0.f};
        EXPECT_THROW(texture->eval(si), std::out_of_range) << "u = " << u;
    }
    EXPECT_EQ(object->to_string(), "PerLaneTexture[value = [0.25, 0.75]]");
}

TEST_F(PerLaneTexture, RejectsChannelsThatDoNotFitTheVariant) {
    struct Case {
        const char *variant;
        Channels channels;
        const char *error;
    };
    const Case cases[] = {
        {"scalar_rgb", {{0.1f}}, "per-lane texture of variant \"scalar_rgb\": expected 3 channels, got 1"},
        {"llvm_ad_rgb", {{0.1f}, {0.2f, 0.3f}, {0.4f}},
         "per-lane texture of variant \"llvm_ad_rgb\": channels of different lengths (1 and 2)"},
        {"scalar_acoustic", {{}}, "per-lane texture of variant \"scalar_acoustic\": no lanes"},
        // Lane 2^24 + 1 would read lane 2^24's value: its number rounds to even in a float.
        {"scalar_acoustic", {Channels::value_type(kelvane::most_per_lane_lanes + 1, 0.5f)},
         "per-lane texture of variant \"scalar_acoustic\": expected at most 16777216 lanes, got 16777217"},
    };
    for (const Case &c : cases) {
        try {
            kelvane::make_per_lane_texture(c.variant, c.channels);
            ADD_FAILURE() << "no error for " << c.error;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

/* visit_variables / update_variables */

struct Visits {
    std::vector<uint64_t> indices;
    uint64_t replacement = 0; // what the updater returns; 0: the index it was given
};

void record_visit(void *payload, uint64_t index, const char *, const char *) {
    static_cast<Visits *>(payload)->indices.push_back(index);
}

uint64_t replace_variable(void *payload, uint64_t index, const char *, const char *) {
    auto *visits = static_cast<Visits *>(payload);
    visits->indices.push_back(index);
    return visits->replacement ? visits->replacement : index;
}

using TextureVariables = BalancedTest;

TEST_F(TextureVariables, AreHandedOverOnlyWhileTraversalIsEnabled) {
    struct Case {
        const char *variant;
        bool traversal;
        size_t expected;
    };
    const Case cases[] = {
        {"llvm_ad_rgb", true, 3}, {"llvm_ad_rgb", false, 0}, {"cuda_ad_acoustic", true, 1},
        {"scalar_rgb", true, 0}, {"scalar_acoustic", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.variant) + (c.traversal ? " with traversal" : " without traversal"));
        ScopedJitFlag flag(JitFlag_EnableObjectTraversal, c.traversal);
        Channels lanes(channel_count(c.variant), {0.5f, 0.5f});
        for (ref<Object> texture :
             {kelvane::make_uniform_texture(c.variant, 0.5), kelvane::make_per_lane_texture(c.variant, lanes)}) {
            Visits visited, updated;
            texture->visit_variables(&visited, &record_visit);
            texture->update_variables(&updated, &replace_variable);
            EXPECT_EQ(visited.indices.size(), c.expected);
            EXPECT_EQ(updated.indices, visited.indices) << "an updater that keeps the index changes nothing";
        }
    }
}

TEST_F(TextureVariables, UpdatesReplaceEachChannelAndKeepTheirOwnReference) {
    using Float = kelvane::LlvmFloat;
    using Color = kelvane::Color<Float, 3>;
    ScopedJitFlag flag(JitFlag_EnableObjectTraversal, true);
    ref<Object> object = kelvane::make_uniform_texture("llvm_ad_rgb", {0.1, 0.2, 0.3});
    auto *texture = as_texture<Float, Color>(object);
    {
        Float replacement = Float::from_vector({7.f, 8.f});
        Visits updates{{}, replacement.index()};
        object->update_variables(&updates, &replace_variable);
        EXPECT_EQ(updates.indices.size(), 3u);
    } // the texture now holds the only references to the replacement

    EXPECT_EQ(channels(texture->eval({})), (Channels{{7.f, 8.f}, {7.f, 8.f}, {7.f, 8.f}}));
    EXPECT_EQ(object->to_string(), "UniformTexture[value = [[7, 8], [7, 8], [7, 8]]]");
    Visits visits;
    object->visit_variables(&visits, &record_visit);
    EXPECT_EQ(visits.indices, std::vector<uint64_t>(3, visits.indices.at(0)));
}

} // namespace
