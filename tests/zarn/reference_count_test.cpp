/*
 * Ownership: handles copy by taking a reference, move by taking the index,
 * and release on destruction; graphs live exactly as long as something
 * refers to them.
 */
#include "zarn/math.h"
#include "zarn_test.h"

namespace zarn::test {
namespace {

using Float = DiffArray<JitBackend_LLVM>;
using Mask = JitMask<JitBackend_LLVM>;

class References : public Balanced {
protected:
    size_t live() const { return jit_stats().live_variables - m_before.live_variables; }
    size_t nodes() const { return jit_stats().live_grad_nodes - m_before.live_grad_nodes; }
};

TEST_F(References, JitArraysCopyMoveAndRelease) {
    Mask a = Mask(true);
    ASSERT_EQ(live(), 1u);
    {
        Mask copy = a;
        EXPECT_EQ(copy.index(), a.index());
        Mask moved = std::move(copy);
        EXPECT_EQ(copy.index(), 0u);
        EXPECT_EQ(moved.index(), a.index());
        a = Mask(false); // the old variable survives in `moved`
        EXPECT_EQ(live(), 2u);
        const Mask &same = moved;
        moved = same; // self-assignment keeps it
        EXPECT_TRUE(moved.read(0));
    }
    EXPECT_EQ(live(), 1u);
    a = Mask();
    EXPECT_EQ(live(), 0u);
}

TEST_F(References, DiffArraysShareValueAndNode) {
    Float x = Float::from_vector({1, 2, 3});
    x.enable_grad();
    ASSERT_EQ(live(), 1u);
    ASSERT_EQ(nodes(), 1u);
    {
        Float copy = x;
        EXPECT_EQ(copy.index(), x.index());
        Float moved = std::move(copy);
        EXPECT_EQ(copy.index(), 0u);
        Float y = moved * moved;
        EXPECT_EQ(nodes(), 2u);
        x = Float(); // y's node keeps the leaf alive through its edges
        EXPECT_EQ(nodes(), 2u);
    }
    EXPECT_EQ(live(), 0u);
    EXPECT_EQ(nodes(), 0u);
}

TEST_F(References, ConstantsGetNoGradientNode) {
    Float x = Float::from_vector({1, 2});
    Float y = exp(x) * Float(2.f) + x;
    EXPECT_FALSE(y.grad_enabled());
    EXPECT_EQ(nodes(), 0u);
}

TEST_F(References, ZeroIndicesAreIgnored) {
    jit_var_inc_ref_impl(0);
    jit_var_dec_ref_impl(0);
    EXPECT_EQ(ad_var_inc_ref_impl(0), 0u);
    ad_var_dec_ref_impl(0);
    EXPECT_EQ(live(), 0u);
}

TEST_F(References, HalvesOfACombinedIndexAreCountedApart) {
    Float a = Float::from_vector({1, 2}), b = Float::from_vector({3, 4});
    b.enable_grad();
    Float mixed = replace_grad(a, b);
    EXPECT_EQ(mixed.jit_index(), a.jit_index());
    EXPECT_EQ(mixed.grad_node(), b.grad_node());
    a = Float();
    b = Float();
    // `mixed` alone keeps a's value and b's node.
    EXPECT_EQ(live(), 1u);
    EXPECT_EQ(nodes(), 1u);
    EXPECT_EQ(mixed.read(1), 2.f);
}

TEST_F(References, EvaluationReleasesTheGraphBehindAResult) {
    Float x = Float::from_vector({0.5f, 1.5f});
    Float y = x;
    for (int i = 0; i < 20; ++i)
        y = fmadd(y, Float(1.5f), Float(-0.25f));
    EXPECT_GT(live(), 20u);
    y.read(0);
    EXPECT_EQ(live(), 2u); // x and y
}

TEST_F(References, LongChainsAreFreedWithoutDeepRecursion) {
    Float x = Float::from_vector({1.f});
    x.enable_grad();
    Float y = x;
    for (int i = 0; i < 200000; ++i)
        y = y + x;
    EXPECT_GT(nodes(), 200000u);
    y = Float();
    x = Float();
    EXPECT_EQ(nodes(), 0u);
}

} // namespace
} // namespace zarn::test
