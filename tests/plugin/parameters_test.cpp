#include <string>
#include <vector>

#include "plugin_fixture.h"
#include "recording_callback.h"
#include "variant_dispatch.h"
#include "zarn/ad.h"

namespace plugin_test {
namespace {

class Parameters : public LeakCheck, public ::testing::WithParamInterface<const char *> {
protected:
    void TearDown() override {
        jit_set_flag(JitFlag_EnableObjectTraversal, 1);
        LeakCheck::TearDown();
    }
};

bool is_array_variant(const std::string &variant) { return variant.rfind("scalar", 0) != 0; }
size_t channels(const std::string &variant) { return variant.find("rgb") != std::string::npos ? 3 : 1; }

TEST_P(Parameters, TraverseReportsTheThreeParametersInOrder) {
    auto bsdf = create(GetParam());
    RecordingCallback cb;
    bsdf->traverse(&cb);
    ASSERT_EQ(cb.reports.size(), 3u);
    EXPECT_EQ(cb.first_operation_calls, 0);
    EXPECT_EQ(cb.reports[0].kind, "object");
    EXPECT_EQ(cb.reports[0].name, "absorption");
    EXPECT_EQ(cb.reports[0].flags, 0u);
    EXPECT_EQ(cb.reports[1].kind, "object");
    EXPECT_EQ(cb.reports[1].name, "scattering");
    EXPECT_EQ(cb.reports[1].flags, 0u);
    EXPECT_EQ(cb.reports[2].kind, "value");
    EXPECT_EQ(cb.reports[2].name, "specular_lobe_width");
    EXPECT_EQ(cb.reports[2].flags, 2u);
    with_variant(GetParam(), [&](auto tag) {
        EXPECT_EQ(*cb.reports[2].type, typeid(typename decltype(tag)::Float));
    });
}

struct Visits {
    std::vector<uint64_t> indices;
    std::vector<std::string> names;
};

void record_visit(void *payload, uint64_t index, const char *name, const char *domain) {
    auto *visits = static_cast<Visits *>(payload);
    visits->indices.push_back(index);
    visits->names.push_back(std::string(name) + "|" + domain);
}

TEST_P(Parameters, VisitHandsOverTexturesThenTheLobeWidthOnlyWhileTheFlagIsOn) {
    auto bsdf = create(GetParam());
    size_t expected = is_array_variant(GetParam()) ? 2 * channels(GetParam()) + 1 : 0;

    Visits on;
    bsdf->visit_variables(&on, record_visit);
    ASSERT_EQ(on.indices.size(), expected);
    if (expected) {
        EXPECT_EQ(on.names.back(), "|");
        EXPECT_EQ(static_cast<uint32_t>(on.indices.back() >> 32), 0u) << "the width starts without a gradient";
    }

    jit_set_flag(JitFlag_EnableObjectTraversal, 0);
    Visits off;
    bsdf->visit_variables(&off, record_visit);
    EXPECT_TRUE(off.indices.empty());
    uint64_t (*never)(void *, uint64_t, const char *, const char *) = [](void *, uint64_t i, const char *,
                                                                        const char *) -> uint64_t {
        ADD_FAILURE() << "updater called with the flag off";
        return i;
    };
    bsdf->update_variables(nullptr, never);
}

TEST_P(Parameters, UpdatingKeepsReferenceCountsBalanced) {
    if (!is_array_variant(GetParam()))
        GTEST_SKIP() << "scalar instances hold no variables of their own";
    auto bsdf = create(GetParam());

    // The same index back: nothing changes.
    size_t before = jit_stats().live_variables;
    bsdf->update_variables(nullptr, [](void *, uint64_t i, const char *, const char *) { return i; });
    EXPECT_EQ(jit_stats().live_variables, before);
    EXPECT_FLOAT_EQ(lobe_width_of(bsdf.get()), 0.001f);

    // A new variable for everything: the instance takes its own references.
    struct Replacement {
        JitBackend backend;
        std::vector<uint64_t> made;
    } replacement{is_array_variant(GetParam()) && std::string(GetParam()).rfind("cuda", 0) == 0
                      ? JitBackend_CUDA
                      : JitBackend_LLVM,
                  {}};
    bsdf->update_variables(&replacement, [](void *payload, uint64_t, const char *, const char *) {
        auto *r = static_cast<Replacement *>(payload);
        uint32_t value = jit_var_f32(r->backend, 0.125f);
        uint64_t index = ad_var_from_jit(value);
        jit_var_dec_ref_impl(value);
        r->made.push_back(index);
        return index;
    });
    EXPECT_FLOAT_EQ(lobe_width_of(bsdf.get()), 0.125f);
    for (uint64_t index : replacement.made)
        ad_var_dec_ref_impl(index);
    EXPECT_FLOAT_EQ(lobe_width_of(bsdf.get()), 0.125f) << "the instance must own its own reference";
}

INSTANTIATE_TEST_SUITE_P(AllVariants, Parameters, ::testing::ValuesIn(all_variants));

} // namespace
} // namespace plugin_test
