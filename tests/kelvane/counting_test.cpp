#include <gtest/gtest.h>

#include "balanced_test.h"
#include "corda/intrusive_counter.h"
#include "corda/ref.h"
#include "kelvane/object.h"

namespace {

TEST(IntrusiveCounter, StartsEmptyAndReportsTheLastRelease) {
    corda::intrusive_counter counter;
    EXPECT_EQ(counter.ref_count(), 0u);
    counter.inc_ref();
    counter.inc_ref();
    EXPECT_EQ(counter.ref_count(), 2u);
    EXPECT_FALSE(counter.dec_ref());
    EXPECT_TRUE(counter.dec_ref());
    EXPECT_EQ(counter.ref_count(), 0u);
}

TEST(IntrusiveCounter, CopiesStartAfreshAndAssignmentChangesNothing) {
    corda::intrusive_counter counter;
    counter.inc_ref();
    int binding = 0;
    counter.set_self_py(&binding);

    corda::intrusive_counter copy(counter), moved(std::move(copy));
    EXPECT_EQ(copy.ref_count(), 0u);
    EXPECT_EQ(moved.ref_count(), 0u);
    EXPECT_EQ(moved.self_py(), nullptr);

    corda::intrusive_counter target;
    target.inc_ref();
    target.inc_ref();
    target = counter;
    EXPECT_EQ(target.ref_count(), 2u);
    EXPECT_EQ(target.self_py(), nullptr);
    EXPECT_EQ(counter.self_py(), &binding);
    EXPECT_EQ(counter.ref_count(), 1u);
}

class Counted final : public kelvane::Object {};

using Ref = BalancedTest;

TEST_F(Ref, TakesOneReferencePerHolderAndDeletesWithTheLast) {
    size_t before = kelvane::live_objects();
    Counted *object = new Counted;
    EXPECT_EQ(kelvane::live_objects(), before + 1);
    EXPECT_EQ(object->ref_count(), 0u);
    {
        kelvane::ref<Counted> first = object;
        EXPECT_EQ(object->ref_count(), 1u);
        kelvane::ref<kelvane::Object> second = first;
        EXPECT_EQ(object->ref_count(), 2u);
        kelvane::ref<Counted> third = std::move(first);
        EXPECT_EQ(first.get(), nullptr);
        EXPECT_EQ(object->ref_count(), 2u);
        third = third;
        EXPECT_EQ(object->ref_count(), 2u);
        second = nullptr;
        EXPECT_EQ(object->ref_count(), 1u);
        EXPECT_EQ(kelvane::live_objects(), before + 1);
    }
    EXPECT_EQ(kelvane::live_objects(), before);
}

} // namespace
