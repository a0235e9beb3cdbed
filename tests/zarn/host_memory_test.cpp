/*
 * Arrays from host memory and back: large copies (split over the worker
 * pool) must land every element where it belongs, booleans as 0 or 1, and
 * memory taken over must be used in place and given back exactly once,
 * when the last reference goes.
 */
#include <numeric>

#include "zarn/diff_array.h"
#include "zarn_test.h"

namespace zarn::test {
namespace {

constexpr JitBackend L = JitBackend_LLVM;

using HostMemory = Balanced;

/// Element counts on either side of 8 MiB of 32-bit numbers, where copies
/// begin to be split, and beyond 8 MiB of booleans.
class LargeCopies : public Balanced, public ::testing::WithParamInterface<size_t> {};

TEST_P(LargeCopies, KeepEveryElementInPlaceBothWays) {
    const size_t n = GetParam();
    std::vector<uint32_t> values(n);
    std::iota(values.begin(), values.end(), 7u);
    Var copy = memory<uint32_t>(L, values);
    values.assign(n, 0); // the variable holds its own copy
    std::vector<uint32_t> back = read_all<uint32_t>(copy);
    size_t wrong = 0;
    for (size_t i = 0; i < n; ++i)
        wrong += back[i] != 7u + i;
    EXPECT_EQ(wrong, 0u);

    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i % 251 + 1);
    std::vector<uint32_t> as_numbers = read_all<uint32_t>(Var(jit_var_cast(*bools(L, bytes), VarType_UInt32, 0)));
    wrong = 0;
    for (size_t i = 0; i < n; ++i)
        wrong += as_numbers[i] != (i % 3 != 0);
    EXPECT_EQ(wrong, 0u) << "booleans are exactly 0 or 1 inside";
}

INSTANTIATE_TEST_SUITE_P(Sizes, LargeCopies,
                         ::testing::Values(size_t(1) << 10, (size_t(2) << 20) - 1, size_t(2) << 20,
                                           (size_t(9) << 20) + 12345));

/// Counts how often its memory is given back.
struct Owner {
    std::vector<float> values;
    int releases = 0;
    static void release(void *owner) { ++static_cast<Owner *>(owner)->releases; }
};

TEST_F(HostMemory, AdoptedMemoryIsUsedInPlaceAndGivenBackOnceWhenTheLastReferenceGoes) {
    Owner owner{{1.f, 2.f, 3.f, 4.f}};
    JitStats before = jit_stats();
    {
        Var adopted(jit_var_mem_adopt(L, VarType_Float32, owner.values.data(), 4, &Owner::release, &owner));
        EXPECT_EQ(jit_stats().memory_bytes, before.memory_bytes + 16) << "counted as memory in use";
        owner.values[2] = 30.f; // read in place, not copied
        Var doubled(jit_var_add(*adopted, *adopted));
        Var keeper = adopted;
        adopted = Var();
        EXPECT_EQ(owner.releases, 0);
        EXPECT_EQ(read_all<float>(doubled), (std::vector<float>{2.f, 4.f, 60.f, 8.f}));
        EXPECT_EQ(owner.values, (std::vector<float>{1.f, 2.f, 30.f, 4.f})) << "never written";
    }
    EXPECT_EQ(owner.releases, 1);
}

TEST_F(HostMemory, AFailedAdoptionTakesNothingOver) {
    Owner owner{{1.f}};
    uint8_t flag = 1;
    EXPECT_EQ(failure_of([&] { jit_var_mem_adopt(L, VarType_Bool, &flag, 1, &Owner::release, &owner); }),
              "jit_var_mem_adopt(): booleans are copied in (jit_var_mem_copy), not adopted");
    EXPECT_EQ(failure_of([&] { jit_var_mem_adopt(JitBackend_None, VarType_Float32, owner.values.data(), 1,
                                                 &Owner::release, &owner); }),
              "jit_var_mem_adopt(): invalid back end 0");
    EXPECT_EQ(failure_of([&] { jit_var_mem_adopt(L, VarType_Float32, nullptr, 3, nullptr, nullptr); }),
              "jit_var_mem_adopt(): no memory for 3 elements");
    EXPECT_EQ(owner.releases, 0);
}

TEST_F(HostMemory, FromVectorTakesAnRvalueOverAndCopiesAnLvalue) {
    std::vector<float> kept = {1.f, 2.f, 3.f}, given = kept;
    const float *given_data = given.data();
    using Float = DiffArray<L>;
    Float copied = Float::from_vector(kept), taken = Float::from_vector(std::move(given));
    EXPECT_EQ(kept.size(), 3u);
    EXPECT_TRUE(given.empty()) << "the vector's memory went to the array";
    kept[0] = 100.f;
    EXPECT_EQ((copied + taken).to_vector(), (std::vector<float>{2.f, 4.f, 6.f}));
    EXPECT_EQ(given_data[1], 2.f) << "still alive inside the array";
    EXPECT_EQ(Float::from_vector(std::vector<float>{}).size(), 0u);
    EXPECT_EQ(JitUInt32<L>::from_vector(std::vector<uint32_t>{5, 6}).to_vector(), (std::vector<uint32_t>{5, 6}));
}

TEST_F(HostMemory, ATakenOverVectorThatCannotBeAdoptedStaysWithTheCaller) {
    std::vector<uint32_t> values = {1, 2, 3};
    EXPECT_THROW(adopt_vector(JitBackend_None, VarType_UInt32, std::move(values)), std::runtime_error);
    EXPECT_EQ(values, (std::vector<uint32_t>{1, 2, 3}));
}

} // namespace
} // namespace zarn::test
