/*
 * Shifts, gathers, scatter-adds and compression against plain loops over
 * the same lanes (sums against float64 reference sums): in whichever
 * evaluator the suite runs under, the native one against the interpreter's
 * bits, and over thread counts.
 */
#include <algorithm>
#include <cstdint>
#include <limits>
#include <tuple>

#include "zarn/lane_index.h"
#include "zarn_test.h"

namespace zarn::test {
namespace {

constexpr JitBackend L = JitBackend_LLVM;
using Float = DiffArray<L>;
using UInt32 = JitUInt32<L>;
using Mask = JitMask<L>;

/// Restores the evaluator and the thread count a test changes.
class LaneIndex : public Balanced {
protected:
    // The base class is set up first and torn down last, so the settings are restored while its
    // checks are still pending. TearDown also runs after a failed ASSERT, so a test that stops
    // early does not pass its evaluator or thread count on to the next.
    void SetUp() override {
        Balanced::SetUp();
        m_evaluator = jit_evaluator();
        m_threads = jit_thread_count();
    }
    void TearDown() override {
        jit_set_evaluator(m_evaluator);
        jit_set_thread_count(m_threads);
        Balanced::TearDown();
    }

private:
    JitEvaluator m_evaluator{};
    size_t m_threads = 0;
};

/// A scrambled but reproducible lane value (a plain hash, not the library's).
uint32_t scramble(uint32_t x) {
    // Each step can be undone, as the multiplier is odd, so distinct inputs give distinct outputs.
    x ^= x >> 16, x *= 0x45d9f3bu, x ^= x >> 16, x *= 0x45d9f3bu;
    return x ^ (x >> 16);
}

// The multiplier is odd, so lanes never repeat a value within one call. Different salts give
// different sequences, which keeps values and indices in one test from being the same numbers.
std::vector<uint32_t> scrambled(size_t lanes, uint32_t salt) {
    std::vector<uint32_t> out(lanes);
    for (size_t i = 0; i < lanes; ++i)
        out[i] = scramble(uint32_t(i) * 2654435761u + salt);
    return out;
}

// One lane, counts just around 8, and larger ones, most of them not multiples of 8, so that work
// done in groups of lanes also has a remainder to handle.
const size_t lane_counts[] = {1, 3, 8, 9, 17, 1000, 100003};

TEST_F(LaneIndex, ShiftsAreLogicalAndGiveZeroFromThirtyTwoBitsOn) {
    for (size_t lanes : lane_counts) {
        std::vector<uint32_t> a = scrambled(lanes, 1), b(lanes);
        // Shifts of 32 bits and more first occur at lane 32, so just the two largest counts reach
        // them; lane 40 starts again at 0.
        for (size_t i = 0; i < lanes; ++i)
            b[i] = uint32_t(i % 40); // every shift of 0 to 39 bits
        UInt32 x = UInt32::from_vector(a), by = UInt32::from_vector(b);
        std::vector<uint32_t> left = (x << by).to_vector(), right = (x >> by).to_vector();
        // A one-lane shift amount applies to all lanes.
        std::vector<uint32_t> by_seven = (x >> UInt32(7u)).to_vector();
        for (size_t i = 0; i < lanes; ++i) {
            // The condition is needed on the host side too, because C++ leaves a shift of a 32-bit
            // value by 32 or more undefined.
            ASSERT_EQ(left[i], b[i] < 32 ? a[i] << b[i] : 0u) << i;
            ASSERT_EQ(right[i], b[i] < 32 ? a[i] >> b[i] : 0u) << i;
            ASSERT_EQ(by_seven[i], a[i] >> 7) << i;
        }
    }
    EXPECT_EQ((UInt32(1u) << UInt32(32u)).read(0), 0u);
    // A shift that copied the sign bit would give all ones here and not 1.
    EXPECT_EQ((UInt32(0x80000000u) >> UInt32(31u)).read(0), 1u);
}

TEST_F(LaneIndex, GathersReadTheIndexedElementAndZeroPastTheEnd) {
    const std::vector<float> table = {0.5f, -2.f, 3.25f, std::numeric_limits<float>::infinity(), 7.f};
    const std::vector<uint32_t> words = {10, 20, 30, 40, 50};
    const std::vector<uint8_t> flags = {1, 0, 1, 1, 0};
    for (size_t lanes : lane_counts) {
        std::vector<uint32_t> index = scrambled(lanes, 2);
        // Tables have five elements and indices run from 0 to 6. UINT32_MAX appears from lane 10
        // on, in every eleventh lane; scaled to a byte offset in 32 bits it would wrap round.
        for (size_t i = 0; i < lanes; ++i)
            index[i] = i % 11 == 10 ? UINT32_MAX : index[i] % 7; // 5 and 6 are past the end, and so is the largest
        UInt32 at = UInt32::from_vector(index);
        Float values = gather(Float::from_vector(table), at);
        // Gathered values join further arithmetic in the same kernel.
        std::vector<float> got = (values * Float(2.f) + Float(1.f)).to_vector();
        std::vector<uint32_t> got_words = gather(UInt32::from_vector(words), at).to_vector();
        Mask mask = Mask::steal(jit_var_mem_copy(L, VarType_Bool, flags.data(), flags.size()));
        std::vector<uint8_t> got_flags = gather(mask, at).to_vector();
        for (size_t i = 0; i < lanes; ++i) {
            bool inside = index[i] < table.size();
            // Past the end the gathered value is 0, which the arithmetic in the same kernel turns
            // into 0 * 2 + 1 = 1.
            ASSERT_EQ(got[i], inside ? table[index[i]] * 2.f + 1.f : 1.f) << i;
            ASSERT_EQ(got_words[i], inside ? words[index[i]] : 0u) << i;
            ASSERT_EQ(got_flags[i], inside ? flags[index[i]] : 0) << i;
        }
    }
}

TEST_F(LaneIndex, GathersTakeLiteralsComputedTablesAndOneIndexForAllLanes) {
    Float computed = Float::from_vector({1, 2, 3}) * Float(10.f); // evaluated when gathered
    EXPECT_EQ(gather(computed, UInt32::from_vector({2, 0, 3})).to_vector(), (std::vector<float>{30, 10, 0}));
    // A literal table has the same value in all elements but still has an end: index 3 of three
    // elements gives 0 and not 4.
    EXPECT_EQ(gather(Float::full(4.f, 3), UInt32::from_vector({2, 3})).to_vector(), (std::vector<float>{4, 0}));
    // The result has one lane; adding four zeros widens it, which shows that it broadcasts like
    // any one-lane value.
    Float one_index = gather(Float::from_vector({5, 6, 7}), UInt32(1u));
    EXPECT_EQ((one_index + Float::full(0.f, 4)).to_vector(), (std::vector<float>(4, 6.f)));
    // An empty table has no valid index, so the result is zeros, as long as the index.
    EXPECT_EQ(gather(Float::from_vector({}), UInt32::from_vector({0, 1})).to_vector(), (std::vector<float>{0, 0}));
}

TEST_F(LaneIndex, NativeGathersAndShiftsGiveTheInterpretersBits) {
    if (!jit_has_evaluator(JitEvaluator_LLVM))
        GTEST_SKIP() << "the native evaluator is not built";
    // Selects the evaluator before anything is built and reads the results before returning, so
    // the whole computation runs under that choice. The fixture restores the former one.
    auto run = [](JitEvaluator which, size_t lanes) {
        jit_set_evaluator(which);
        UInt32 i = lane_counter<L>(lanes);
        UInt32 h = (i * UInt32(2654435761u)) ^ ((i << UInt32(13u)) >> UInt32(5u));
        Float table = Float::from_vector({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f});
        // The low three bits give indices 0 to 7 for a table of seven, so some lanes read past the
        // end. The shift by 8 leaves 24 bits, which a float holds exactly.
        Float x = gather(table, h & UInt32(7u)) * to_float(h >> UInt32(8u));
        std::vector<float> out = x.to_vector();
        std::vector<uint32_t> words = (h >> UInt32(3u)).to_vector();
        std::vector<uint32_t> all(out.size());
        // The floats are compared as raw words, so a zero of the wrong sign counts as a difference
        // and equal NaN bits count as equal.
        std::memcpy(all.data(), out.data(), out.size() * 4);
        all.insert(all.end(), words.begin(), words.end());
        return all;
    };
    for (size_t lanes : lane_counts)
        EXPECT_EQ(run(JitEvaluator_LLVM, lanes), run(JitEvaluator_Interpreter, lanes)) << lanes << " lanes";
}

// A table's length is an argument of the compiled code: gathers from tables
// of other lengths (the lanes a wavefront still traces) compile nothing new,
// and still stop at each table's end.
TEST_F(LaneIndex, GathersFromTablesOfAnyLengthShareTheirCode) {
    if (!jit_has_evaluator(JitEvaluator_LLVM))
        GTEST_SKIP() << "the native evaluator is not built";
    jit_set_evaluator(JitEvaluator_LLVM);
    auto gathered = [](size_t length) {
        std::vector<float> table(length);
        for (size_t k = 0; k < length; ++k)
            table[k] = float(k) + 0.5f;
        // The indices are 0, 3, up to 189. Lengths 20, 50 and 100 cut some of them off; 191, 192
        // and 1000 contain them all.
        UInt32 index = lane_counter<L>(64) * UInt32(3u);
        return (gather(Float::from_vector(table), index) * Float(2.f)).to_vector();
    };
    // This first run may compile the kernel. The count taken after it must not move while the
    // other lengths run.
    gathered(50);
    size_t compiled = jit_stats().kernels_compiled;
    for (size_t length : {20, 100, 191, 192, 1000}) {
        std::vector<float> got = gathered(length);
        // With a length of 20, lane 6 reads element 18 and gives 37, while lane 7 asks for 21 and
        // gets 0.
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(got[i], 3 * i < length ? (float(3 * i) + 0.5f) * 2.f : 0.f) << length << ", lane " << i;
    }
    EXPECT_EQ(jit_stats().kernels_compiled, compiled);
}

TEST_F(LaneIndex, ScatterAddsSumEachTargetsLanesAndSkipIndicesPastTheEnd) {
    for (size_t lanes : lane_counts) {
        for (size_t size : {size_t(1), size_t(7), size_t(5000)}) {
            std::vector<uint32_t> words = scrambled(lanes, 3), index = scrambled(lanes, 4);
            std::vector<float> values(lanes);
            for (size_t i = 0; i < lanes; ++i) {
                // The values are multiples of 1/1024 between -1 and 1, so the reference does not
                // depend on the order of adding and is rounded once, when converted to float for
                // the comparison.
                values[i] = float(int(words[i] % 2001) - 1000) / 1024.f; // sums of these are exact in double
                // About a quarter of the range lies past the end for the larger targets: size 7
                // gives indices 0 to 9. A size of 1 gives 0 and 1.
                index[i] %= uint32_t(size + size / 3 + 1); // some past the end
            }
            std::vector<double> expected(size, 0.0);
            std::vector<uint32_t> expected_words(size, 0);
            for (size_t i = 0; i < lanes; ++i)
                if (index[i] < size)
                    expected[index[i]] += values[i], expected_words[index[i]] += words[i];
            UInt32 at = UInt32::from_vector(index);
            std::vector<float> got = scatter_add(Float::from_vector(values), at, size).to_vector();
            // Integer sums overflow here and wrap modulo 2^32, on both sides alike.
            std::vector<uint32_t> got_words =
                UInt32::steal(jit_var_scatter_add(UInt32::from_vector(words).index(), at.index(), size)).to_vector();
            ASSERT_EQ(got.size(), size);
            for (size_t j = 0; j < size; ++j) {
                ASSERT_EQ(got[j], float(expected[j])) << lanes << " lanes into " << size << ", element " << j;
                ASSERT_EQ(got_words[j], expected_words[j]) << lanes << " lanes into " << size << ", element " << j;
            }
        }
    }
}

TEST_F(LaneIndex, ScatterAddsOfOneValueOrIntoOneIndexCountAndSum) {
    Float ones = Float(1.f);
    UInt32 bins = UInt32::from_vector({0, 2, 2, 5, 2});
    // The single value counts once per index, which makes a histogram: bin 2 occurs three times,
    // and index 5 is dropped as past the end of four.
    EXPECT_EQ(scatter_add(ones, bins, 4).to_vector(), (std::vector<float>{1, 0, 3, 0}));
    Float lazy = Float::from_vector({1, 2, 3, 4}) * Float(0.5f); // evaluated first
    // All lanes go to element 0: 0.5 + 1 + 1.5 + 2 = 5. The element that no index names stays 0.
    EXPECT_EQ(scatter_add(lazy, UInt32(0u), 2).to_vector(), (std::vector<float>{5, 0}));
    // Without lanes the target is still made, with its full size and zeros. A target of size 0
    // drops all lanes and gives an empty array.
    EXPECT_EQ(scatter_add(Float::from_vector({}), UInt32::from_vector({}), 3).to_vector(), (std::vector<float>(3, 0.f)));
    EXPECT_EQ(scatter_add(lazy, UInt32(0u), 0).size(), 0u);
}

TEST_F(LaneIndex, CompressionListsTheTrueLanesInOrder) {
    for (size_t lanes : lane_counts) {
        std::vector<uint32_t> words = scrambled(lanes, 5);
        std::vector<uint8_t> flags(lanes);
        std::vector<uint32_t> expected;
        // The assignment inside the condition is intended: it stores the flag and tests it, so the
        // flags and the expected list cannot disagree.
        for (size_t i = 0; i < lanes; ++i)
            if ((flags[i] = words[i] % 3 == 0))
                expected.push_back(uint32_t(i));
        Mask mask = Mask::steal(jit_var_mem_copy(L, VarType_Bool, flags.data(), flags.size()));
        EXPECT_EQ(compress(mask).to_vector(), expected) << lanes << " lanes";
    }
    // Five lanes count from 0 to 4, so none reaches 9. The result is then an empty array and not
    // an error.
    UInt32 i = lane_counter<L>(5);
    EXPECT_EQ(compress(i >= UInt32(9u)).size(), 0u);
    // This mask is computed, not loaded from memory, and one of its operands has a single lane
    // that must widen to five.
    EXPECT_EQ(compress(Mask(true) && (i >= UInt32(0u))).to_vector(), (std::vector<uint32_t>{0, 1, 2, 3, 4}));
    // A compressed list gathers the chosen lanes of any array.
    Float x = Float::from_vector({10, 11, 12, 13, 14});
    EXPECT_EQ(gather(x, compress(x > Float(11.5f))).to_vector(), (std::vector<float>{12, 13, 14}));
}

TEST_F(LaneIndex, ScattersDoNotDependOnTheThreadCount) {
    // Enough lanes for many blocks, and a target large enough to lengthen them.
    const size_t lanes = 300007;
    std::vector<uint32_t> words = scrambled(lanes, 6);
    std::vector<float> values(lanes);
    // These values are rounded, unlike the exact ones above, so adding them in another order could
    // change the last bits. Equal results thus need an order of adding that is the same for any
    // thread count.
    for (size_t i = 0; i < lanes; ++i)
        values[i] = float(words[i]) * 1e-9f * (words[i] & 1 ? 1.f : -1.f);
    auto run = [&] {
        Float v = Float::from_vector(values);
        UInt32 w = UInt32::from_vector(words);
        std::vector<float> small = scatter_add(v, w & UInt32(63u), 64).to_vector();
        // The shift leaves 21 bits, so each index falls inside the target of 2^21 elements and no
        // lane is dropped.
        std::vector<float> large = scatter_add(v, w >> UInt32(11u), size_t(1) << 21).to_vector();
        std::vector<uint32_t> chosen = compress((w & UInt32(7u)) == UInt32(0u)).to_vector();
        return std::make_tuple(small, large, chosen);
    };
    // The run on one thread is the reference that the others must equal exactly, in both scatters
    // and in the order of the compressed list.
    jit_set_thread_count(1);
    auto alone = run();
    for (size_t threads : {2, 5, 16}) {
        jit_set_thread_count(threads);
        EXPECT_TRUE(run() == alone) << threads << " threads";
    }
}

TEST_F(LaneIndex, MisuseIsNamed) {
    Var floats = memory<float>(L, {1, 2}), words = memory<uint32_t>(L, {0, 1}), flags = bools(L, {1, 0});
    // This index has the right type, so the call that uses it fails for its back end alone.
    Var cuda = Var(jit_var_u32(JitBackend_CUDA, 0));
    EXPECT_EQ(failure_of([&] { (void) Var(jit_var_gather(*floats, *floats)); }),
              "jit_var_gather(): the index must be of type uint32, not float32");
    EXPECT_EQ(failure_of([&] { (void) Var(jit_var_gather(*floats, *cuda)); }),
              "jit_var_gather(): mixed back ends (LLVM and CUDA)");
    EXPECT_EQ(failure_of([&] { (void) Var(jit_var_scatter_add(*flags, *words, 2)); }),
              "jit_var_scatter_add(): values of type bool cannot be added");
    EXPECT_EQ(failure_of([&] { (void) Var(jit_var_scatter_add(*floats, *memory<uint32_t>(L, {0, 1, 2}), 2)); }),
              "jit_var_scatter_add(): incompatible sizes (2 and 3)");
    EXPECT_EQ(failure_of([&] { (void) Var(jit_var_compress(*words)); }),
              "jit_var_compress(): the mask must be of type bool, not uint32");
    // With a gradient on the table the gather is refused, since going on would cut the gradient
    // without notice.
    Float table = Float::from_vector({1, 2});
    table.enable_grad();
    EXPECT_EQ(failure_of([&] { (void) gather(table, UInt32(0u)); }),
              "gather(): the table has a gradient, which a gather would lose");
}

} // namespace
} // namespace zarn::test
