/*
 * Laziness and fusion: work is recorded until something is read, runs once
 * as one kernel per lane count, keeps only what was asked for in memory,
 * and needs scratch that follows the values alive at once rather than the
 * length of the graph.
 */
#include "zarn/math.h"
#include "zarn_test.h"

namespace zarn::test {
namespace {

using Float = DiffArray<JitBackend_LLVM>;

class Evaluation : public Balanced {
protected:
    void SetUp() override {
        Balanced::SetUp();
        jit_stats_reset();
    }
    static JitStats stats() { return jit_stats(); }
};

TEST_F(Evaluation, NothingRunsUntilARead) {
    Float x = Float::from_vector({1, 2, 3});
    Float y = exp(x * Float(2.f) + Float(1.f));
    EXPECT_EQ(stats().kernels_launched, 0u);
    EXPECT_FALSE(jit_var_is_evaluated(y.jit_index()));
}

TEST_F(Evaluation, AGraphRunsOnceHoweverOftenItIsRead) {
    Float x = Float::from_vector({1, 2, 3});
    Float y = exp(x * Float(2.f) + Float(1.f));
    y.read(0);
    y.read(2);
    y.to_vector();
    EXPECT_EQ(stats().kernels_launched, 1u);
    EXPECT_EQ(stats().nodes_evaluated, 3u); // mul, add, exp
}

TEST_F(Evaluation, ScheduledVariablesShareOneKernel) {
    Float x = Float::from_vector({1, 2, 3});
    Float shared = sqrt(x) * x;
    Float a = shared + Float(1.f), b = shared * Float(2.f);
    jit_var_schedule(a.jit_index());
    jit_var_schedule(b.jit_index());
    jit_eval();
    EXPECT_EQ(stats().kernels_launched, 1u);
    EXPECT_EQ(stats().nodes_evaluated, 4u); // sqrt, mul, add, mul
    EXPECT_TRUE(jit_var_is_evaluated(a.jit_index()));
    EXPECT_TRUE(jit_var_is_evaluated(b.jit_index()));
    EXPECT_FALSE(jit_var_is_evaluated(shared.jit_index())); // lived only in scratch
}

TEST_F(Evaluation, WorkOfOneLaneRunsFirstAndIsReadFromMemory) {
    Float scale = Float(2.f) * Float(3.f); // computed, one lane
    Float x = Float::from_vector({1, 2, 3, 4});
    EXPECT_EQ((x * scale).to_vector(), (std::vector<float>{6, 12, 18, 24}));
    EXPECT_EQ(stats().kernels_launched, 2u);
    EXPECT_TRUE(jit_var_is_evaluated(scale.jit_index()));
}

TEST_F(Evaluation, ASumRunsInsideTheKernelOfItsOperand) {
    Float x = Float::from_vector({1, 2, 3, 4});
    Float y = exp(x) * x;
    double want = 0;
    for (double v : {1, 2, 3, 4})
        want += std::exp(v) * v;
    EXPECT_FLOAT_EQ(sum(y).read(0), float(want));
    EXPECT_EQ(stats().kernels_launched, 1u);
    EXPECT_FALSE(jit_var_is_evaluated(y.jit_index())); // lived only in the kernel
}

/// Lanes 0, 0.001, 0.002, ...
Float ramp(size_t lanes) {
    std::vector<float> x(lanes);
    for (size_t i = 0; i < lanes; ++i)
        x[i] = float(i) * 1e-3f;
    return Float::from_vector(x);
}

TEST_F(Evaluation, WorkThatReadsASumRunsAfterItAndComputesCheapWorkAgain) {
    Float x = ramp(1000);
    Float y = x * x + Float(1.f);
    Float centred = y - sum(y) * Float(1e-3f);
    std::vector<float> got = centred.to_vector();
    // The sum with y; the mean, of one lane; the centred lanes, y again.
    EXPECT_EQ(stats().kernels_launched, 3u);
    EXPECT_EQ(stats().nodes_evaluated, 7u); // mul add sum; mul; mul add sub
    EXPECT_FALSE(jit_var_is_evaluated(y.jit_index()));
    double mean = 0;
    for (size_t i = 0; i < 1000; ++i)
        mean += (double(float(i) * 1e-3f) * double(float(i) * 1e-3f) + 1) / 1000;
    EXPECT_NEAR(got[500], 0.25 + 1 - mean, 1e-6);
}

TEST_F(Evaluation, CostlyWorkThatALaterKernelReadsIsStoredOnce) {
    Float x = ramp(1000);
    Float y = x;
    for (int i = 0; i < 8; ++i)
        y = exp(-y * y) + x; // 8 exponentials: more than storing and loading costs
    Float centred = y - sum(y) * Float(1e-3f);
    centred.to_vector();
    EXPECT_TRUE(jit_var_is_evaluated(y.jit_index()));
    EXPECT_EQ(stats().nodes_evaluated, 8u * 4 + 3); // y once (mul neg exp add), sum, mul, sub
}

TEST_F(Evaluation, BackEndsRunSeparateKernels) {
    DiffArray<JitBackend_CUDA> c = DiffArray<JitBackend_CUDA>::from_vector({1, 2});
    Float l = Float::from_vector({1, 2});
    DiffArray<JitBackend_CUDA> c2 = c * c;
    Float l2 = l * l;
    jit_var_schedule(c2.jit_index());
    jit_var_schedule(l2.jit_index());
    jit_eval();
    EXPECT_EQ(stats().kernels_launched, 2u);
    EXPECT_EQ(c2.to_vector(), l2.to_vector());
}

TEST_F(Evaluation, LiteralsAreReadWithoutMemory) {
    Float wide = Float::full(0.25f, 100000);
    EXPECT_EQ(wide.read(99999), 0.25f);
    EXPECT_EQ(wide.to_vector(), std::vector<float>(100000, 0.25f));
    EXPECT_EQ(stats().kernels_launched, 0u);
    EXPECT_EQ(stats().memory_bytes, m_before.memory_bytes);
}

/// A chain of `length` operations over `lanes` lanes of two inputs.
Float long_graph(const Float &x, const Float &y, int length) {
    Float v = x;
    for (int i = 0; i < length; ++i) {
        switch (i % 6) {
        case 0: v = fmadd(v, y, Float(0.5f)); break;
        case 1: v = v * Float(0.75f) + y; break;
        case 2: v = exp(-abs(v)); break;
        case 3: v = rsqrt(v * v + Float(1.f)); break;
        case 4: v = min(max(v, Float(-2.f)), y); break;
        default: v = select(v > Float(0.1f), v, y - v); break;
        }
    }
    return v;
}

// Columns of a row-major table are copied in, one or all at once, and a
// result copied out between the rows of another; a literal fills every row.
TEST_F(Evaluation, ColumnsAreCopiedInAndOutOfRows) {
    const float table[] = {1, 10, 2, 20, 3, 30, 4, 40};
    uint32_t index = jit_var_mem_copy_strided(JitBackend_LLVM, VarType_Float32, table + 1, 4, 2);
    Float x = Float::from_jit(index);
    jit_var_dec_ref_impl(index);
    float rows[8] = {};
    jit_var_copy_out_strided((x + Float(1.f)).jit_index(), rows + 1, 2);
    EXPECT_EQ(std::vector<float>(rows, rows + 8), (std::vector<float>{0, 11, 0, 21, 0, 31, 0, 41}));
    jit_var_copy_out_strided(Float::full(5.f, 4).jit_index(), rows, 2);
    EXPECT_EQ(std::vector<float>(rows, rows + 8), (std::vector<float>{5, 11, 5, 21, 5, 31, 5, 41}));
    const float one = 7;
    index = jit_var_mem_copy_strided(JitBackend_LLVM, VarType_Float32, &one, 3, 0);
    EXPECT_EQ(Float::from_jit(index).to_vector(), (std::vector<float>{7, 7, 7}));
    jit_var_dec_ref_impl(index);
    // Both columns of the table at once, and the second alone from its rows.
    uint32_t columns[2];
    jit_var_mem_copy_columns(JitBackend_LLVM, VarType_Float32, table, 4, 2, 2, 1, columns);
    EXPECT_EQ(Float::from_jit(columns[0]).to_vector(), (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(Float::from_jit(columns[1]).to_vector(), (std::vector<float>{10, 20, 30, 40}));
    jit_var_dec_ref_impl(columns[0]);
    jit_var_dec_ref_impl(columns[1]);
    // Rows of three, as directions come: whole steps of four rows and a rest.
    std::vector<float> directions;
    for (int i = 0; i < 7 * 3; ++i)
        directions.push_back(float(i));
    uint32_t xyz[3];
    jit_var_mem_copy_columns(JitBackend_LLVM, VarType_Float32, directions.data(), 7, 3, 3, 1, xyz);
    for (int k = 0; k < 3; ++k) {
        std::vector<float> expected;
        for (int i = 0; i < 7; ++i)
            expected.push_back(float(3 * i + k));
        EXPECT_EQ(Float::from_jit(xyz[k]).to_vector(), expected) << "column " << k;
        jit_var_dec_ref_impl(xyz[k]);
    }
}

TEST_F(Evaluation, ScratchFollowsLiveValuesNotGraphLength) {
    const size_t lanes = size_t(1) << 20;
    std::vector<float> data(lanes);
    for (size_t i = 0; i < lanes; ++i)
        data[i] = float(i % 1000) / 500.f - 1.f;
    Float x = Float::from_vector(data), y = Float::from_vector(data);
    const size_t input_bytes = 2 * lanes * sizeof(float);

    size_t peak[2];
    int lengths[2] = {50, 300};
    for (int k = 0; k < 2; ++k) {
        jit_stats_reset();
        Float result = long_graph(x, y, lengths[k]);
        result.read(0);
        peak[k] = stats().peak_scratch_bytes;
        EXPECT_EQ(stats().kernels_launched, 1u);
        // Memory holds the inputs and the one result, nothing in between.
        EXPECT_EQ(stats().memory_bytes - m_before.memory_bytes, input_bytes + lanes * sizeof(float));
    }
    EXPECT_EQ(peak[0], peak[1]);
    if (jit_evaluator() == JitEvaluator_Interpreter) {
        EXPECT_GT(peak[0], 0u); // native code keeps its values in registers and on its stack
    }
    EXPECT_LE(peak[0], 16 * 4096u); // a handful of block-sized slots
}

} // namespace
} // namespace zarn::test
