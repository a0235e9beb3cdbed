/*
 * Arrays from host memory and back: large copies (split over the worker
 * pool) must land every element where it belongs, booleans as 0 or 1, and
 * memory taken over must be used in place and given back exactly once,
 * when the last reference goes. Strided memory is read and written where it
 * lies by both evaluators, every element as a copy would give it, and never
 * an element between the lanes.
 */
#include <algorithm>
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

/// Rows of `width` floats of which the kernels use columns; the last column is a sentinel nobody may write.
struct Table {
    size_t rows, width;
    std::vector<float> values;
    Table(size_t rows, size_t width) : rows(rows), width(width), values(rows * width) {
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = float(i % 1013) * 0.25f - 50.f;
    }
    float *column(size_t c) { return values.data() + c; }
};

/// (x * y + sin(x)) and (x - y) of columns 0 and 1 of `in`, written into columns 0 and 1 of `out` in place
/// (or copied out, to compare), and read back.
std::vector<float> strided_run(JitEvaluator which, Table &in, Table *out, Owner &owner) {
    jit_set_evaluator(which);
    Var x(jit_var_mem_view(L, VarType_Float32, in.column(0), in.rows, ptrdiff_t(in.width), &Owner::release, &owner));
    Var y(jit_var_mem_view(L, VarType_Float32, in.column(1), in.rows, ptrdiff_t(in.width), &Owner::release, &owner));
    Var a(jit_var_add(*Var(jit_var_mul(*x, *y)), *Var(jit_var_sin(*x)))), b(jit_var_sub(*x, *y));
    for (size_t c = 0; c < 2; ++c) {
        const Var &r = c ? b : a;
        if (!out)
            jit_var_schedule(*r);
        else
            EXPECT_EQ(jit_var_schedule_into(*r, out->column(c), ptrdiff_t(out->width), &Owner::release, &owner), 1);
    }
    jit_eval();
    std::vector<float> both = read_all<float>(a), second = read_all<float>(b);
    both.insert(both.end(), second.begin(), second.end());
    return both;
}

TEST_F(HostMemory, StridedMemoryIsReadAndWrittenInPlaceAsACopyWouldGiveIt) {
    std::vector<JitEvaluator> evaluators = {JitEvaluator_Interpreter};
    if (jit_has_evaluator(JitEvaluator_LLVM))
        evaluators.push_back(JitEvaluator_LLVM);
    JitEvaluator before = jit_evaluator();
    // Strides moved as whole rows (2), as one span per column (3, 4) and element by element (9); lanes around
    // a vector and a block.
    for (size_t width : {2, 3, 4, 9})
        for (size_t rows : {1, 5, 17, 1025, 40003}) {
            Table in(rows, width);
            std::vector<float> copied(in.values);
            Owner owner, copy_owner;
            // The reference: columns copied in and results copied out.
            std::vector<float> x(rows), y(rows);
            for (size_t i = 0; i < rows; ++i)
                x[i] = copied[i * width], y[i] = copied[i * width + 1];
            Var cx = memory(L, x), cy = memory(L, y);
            std::vector<float> expected = read_all<float>(Var(jit_var_add(*Var(jit_var_mul(*cx, *cy)), *Var(jit_var_sin(*cx)))));
            std::vector<float> difference = read_all<float>(Var(jit_var_sub(*cx, *cy)));
            expected.insert(expected.end(), difference.begin(), difference.end());
            for (JitEvaluator which : evaluators) {
                Table out(rows, width == 2 ? 2 : width + 1); // two columns of two: moved as whole rows
                std::vector<float> sentinels(out.values);
                EXPECT_EQ(strided_run(which, in, nullptr, copy_owner), expected) << width << " x " << rows;
                EXPECT_EQ(strided_run(which, in, &out, owner), expected) << width << " x " << rows;
                size_t wrong = 0, untouched = 0;
                for (size_t i = 0; i < rows; ++i)
                    for (size_t c = 0; c < out.width; ++c) {
                        float v = out.values[i * out.width + c];
                        if (c < 2)
                            wrong += !same(v, expected[c * rows + i]);
                        else
                            untouched += v == sentinels[i * out.width + c];
                    }
                EXPECT_EQ(wrong, 0u) << "written in place, " << width << " x " << rows;
                EXPECT_EQ(untouched, rows * (out.width - 2)) << "nothing between the lanes written";
            }
            EXPECT_EQ(in.values, copied) << "inputs are never written";
            EXPECT_EQ(owner.releases, int(4 * evaluators.size())) << "every view given back once";
            EXPECT_EQ(copy_owner.releases, int(2 * evaluators.size()));
        }
    jit_set_evaluator(before);
}

TEST_F(HostMemory, AStridedViewServesGathersReductionsAndScatters) {
    Table in(6, 3);
    Owner owner;
    Var x(jit_var_mem_view(L, VarType_Float32, in.column(2), 6, 3, &Owner::release, &owner));
    std::vector<float> column;
    for (size_t i = 0; i < 6; ++i)
        column.push_back(in.values[i * 3 + 2]);
    EXPECT_EQ(read_all<float>(Var(jit_var_gather(*x, *memory<uint32_t>(L, {5, 0, 3})))),
              (std::vector<float>{column[5], column[0], column[3]}));
    float largest;
    jit_var_read(*Var(jit_var_reduce(*x, ReduceOp_Max)), 0, &largest);
    EXPECT_EQ(largest, *std::max_element(column.begin(), column.end()));
    EXPECT_EQ(read_all<float>(Var(jit_var_scatter_add(*x, *literal<uint32_t>(L, 0), 1))).size(), 1u);
    EXPECT_EQ(read_all<float>(x), column);
    x = Var();
    EXPECT_EQ(owner.releases, 1) << "let go once its elements are a copy of the library's";
}

TEST_F(HostMemory, ScheduleIntoTakesOnlyWhatItCanWriteAndGivesBackWhatItDidNotEvaluate) {
    Owner owner;
    std::vector<float> out(4, -1.f);
    Var evaluated = memory<float>(L, {1.f, 2.f});
    EXPECT_EQ(jit_var_schedule_into(*evaluated, out.data(), 1, &Owner::release, &owner), 0);
    Var sum(jit_var_add(*evaluated, *evaluated));
    EXPECT_EQ(jit_var_schedule_into(*sum, out.data(), 2, &Owner::release, &owner), 1);
    EXPECT_EQ(jit_var_schedule_into(*sum, out.data() + 1, 2, &Owner::release, &owner), 0) << "one destination";
    Var mask(jit_var_lt(*evaluated, *literal(L, 2.f)));
    EXPECT_NE(failure_of([&] { jit_var_schedule_into(*mask, out.data(), 1, nullptr, nullptr); }), "");
    jit_eval();
    EXPECT_EQ(out, (std::vector<float>{2.f, -1.f, 4.f, -1.f}));
    EXPECT_EQ(owner.releases, 0) << "the variable reads it now";
    sum = Var();
    EXPECT_EQ(owner.releases, 1);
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
