/*
 * Every operation against the same computation in double, lane by lane:
 * correctly rounded operations must agree to the bit, the elementary
 * functions must agree to the bit with zarn::scalar, and size-1 operands of
 * every kind (literal, memory, computed) must broadcast.
 */
#include <limits>

#include "zarn/scalar_math.h"
#include "zarn_test.h"

namespace zarn::test {
namespace {

// Feeds tables of operands through the jit_var functions and compares what read_all or
// jit_var_read brings back with a reference computed on the host. For float operations, a FloatOp
// row supplies both the call, made by apply, and the reference, which expect_lanes evaluates again
// from each lane's operands. The later tests carry their own small tables for comparisons,
// integers, casts and reductions. Throughout, a Var wraps the index a jit_var function returns,
// and dereferencing it yields the index for the next call.
constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Holds both zeros, subnormals, the smallest normal and largest finite float, infinities and a
// NaN, so that flushed subnormals, lost signs and wrong overflow show up. The length also sets the
// lane count of the combination test: 18 values give 18^3 = 5832 lanes for three operands.
const std::vector<float> inputs = {0.f,   -0.f,   1.f,   -1.f,     0.5f,   -2.75f, 3.f,
                                   1e-40f, -1e-41f, 1.17549435e-38f, 1e30f, -1e30f, 3.4028235e38f,
                                   inf,    -inf,   nan,   7.25f,    -100.f};

struct FloatOp {
    const char *name;
    // Tells apply which pointer to call: 1 for unary, 2 for binary, 3 for ternary. The pointers
    // for the other arities are null, so a row must set the one that matches.
    int arity;
    uint32_t (*unary)(uint32_t);
    uint32_t (*binary)(uint32_t, uint32_t);
    uint32_t (*ternary)(uint32_t, uint32_t, uint32_t);
    // Takes three operands whatever the arity, so that expect_lanes needs one call form; rows with
    // fewer operands ignore the rest.
    float (*expected)(float, float, float);
    int64_t tolerance_ulps; ///< 0: bitwise
};

// Widening a float is exact. Double has more than twice the precision of float, so a single sum,
// product, quotient or square root computed in double and then narrowed equals the operation
// rounded once to float.
double d(float x) { return x; }

/// a * b + c rounded once. The product is exact in double; the sum's
/// rounding error t decides the direction when the double sum lands on a
/// midpoint between two floats.
float exact_fma(float a, float b, float c) {
    // Two 24-bit significands give at most 48 bits, which fit the 53 of a double, so p carries no
    // error; the sum s may.
    double p = d(a) * d(b), s = p + d(c);
    // An infinity or NaN must leave here, because the error term below would compute inf - inf.
    if (!std::isfinite(s))
        return float(s);
    // The two-sum identity: v is the part of c that reached s, and t collects what p and c each
    // lost, so s + t equals p + c exactly.
    double v = s - p, t = (p - (s - v)) + (d(c) - v);
    float r = float(s);
    // With t = 0 the sum is exact and the cast was the only rounding. If s is itself a float, the
    // tiny t cannot move the result off it.
    if (t != 0 && d(r) != s) {
        float other = std::nextafter(r, s > d(r) ? inf : -inf);
        // At a midpoint the cast rounds to even without knowing t. For s = 1 + 2^-24 it gives r =
        // 1 with the other neighbour 1 + 2^-23: a positive t puts the true value above the
        // midpoint and selects the neighbour, while a negative t keeps 1.
        if ((d(r) + d(other)) / 2 == s)
            r = (t > 0) == (other > r) ? other : r;
    }
    return r;
}

// The order of operands matters in several rows. Both min and max return a unless b compares
// strictly better, so equal zeros yield the first, min(nan, 1) is NaN and min(1, nan) is 1. The
// mul_or_zero row returns +0 when b is zero, even for an infinite or NaN a, but does not treat a
// zero a specially. The rsqrt reference rounds twice in double before narrowing, and its row is
// the one that allows an ulp of difference.
const FloatOp float_ops[] = {
    {"add", 2, nullptr, jit_var_add, nullptr, [](float a, float b, float) { return float(d(a) + d(b)); }, 0},
    {"sub", 2, nullptr, jit_var_sub, nullptr, [](float a, float b, float) { return float(d(a) - d(b)); }, 0},
    {"mul", 2, nullptr, jit_var_mul, nullptr, [](float a, float b, float) { return float(d(a) * d(b)); }, 0},
    {"div", 2, nullptr, jit_var_div, nullptr, [](float a, float b, float) { return float(d(a) / d(b)); }, 0},
    {"min", 2, nullptr, jit_var_min, nullptr, [](float a, float b, float) { return d(b) < d(a) ? b : a; }, 0},
    {"max", 2, nullptr, jit_var_max, nullptr, [](float a, float b, float) { return d(a) < d(b) ? b : a; }, 0},
    {"mul_or_zero", 2, nullptr, jit_var_mul_or_zero, nullptr,
     [](float a, float b, float) { return b == 0 ? 0.f : float(d(a) * d(b)); }, 0},
    {"fma", 3, nullptr, nullptr, jit_var_fma, exact_fma, 0},
    {"neg", 1, jit_var_neg, nullptr, nullptr, [](float a, float, float) { return float(-d(a)); }, 0},
    {"abs", 1, jit_var_abs, nullptr, nullptr, [](float a, float, float) { return float(std::fabs(d(a))); }, 0},
    {"rcp", 1, jit_var_rcp, nullptr, nullptr, [](float a, float, float) { return float(1.0 / d(a)); }, 0},
    {"sqrt", 1, jit_var_sqrt, nullptr, nullptr, [](float a, float, float) { return float(std::sqrt(d(a))); }, 0},
    {"rsqrt", 1, jit_var_rsqrt, nullptr, nullptr, [](float a, float, float) { return float(1.0 / std::sqrt(d(a))); }, 1},
    {"exp", 1, jit_var_exp, nullptr, nullptr, [](float a, float, float) { return scalar::exp(a); }, 0},
    {"log", 1, jit_var_log, nullptr, nullptr, [](float a, float, float) { return scalar::log(a); }, 0},
    {"erf", 1, jit_var_erf, nullptr, nullptr, [](float a, float, float) { return scalar::erf(a); }, 0},
    {"sin", 1, jit_var_sin, nullptr, nullptr, [](float a, float, float) { float s, c; scalar::sincos(a, s, c); return s; }, 0},
    {"cos", 1, jit_var_cos, nullptr, nullptr, [](float a, float, float) { float s, c; scalar::sincos(a, s, c); return c; }, 0},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of FloatOp;
// otherwise a failure would print the struct as raw bytes.
void PrintTo(const FloatOp &op, std::ostream *os) { *os << op.name; }

// Reads only the first arity entries of x, so callers may leave the others default constructed.
Var apply(const FloatOp &op, const Var *x) {
    switch (op.arity) {
    case 1: return Var(op.unary(*x[0]));
    case 2: return Var(op.binary(*x[0], *x[1]));
    default: return Var(op.ternary(*x[0], *x[1], *x[2]));
    }
}

/// Operand k of lane i when every combination of inputs gets a lane.
float combination(size_t i, int k) {
    // Reads i as a number in base n and returns the input for digit k, with digit 0 changing
    // fastest. With 18 inputs, lane 20 = 1 * 18 + 2 has the operands inputs[2] = 1, inputs[1] = -0
    // and inputs[0] = 0.
    size_t n = inputs.size();
    for (int j = 0; j < k; ++j)
        i /= n;
    return inputs[i % n];
}

void expect_lanes(const FloatOp &op, const std::vector<float> &got,
                  const std::function<float(size_t, int)> &operand) {
    for (size_t i = 0; i < got.size(); ++i) {
        // Asks for all three positions even for a unary operation, so the callback must accept k
        // up to 2; the unused values show up only in the failure message.
        float a = operand(i, 0), b = operand(i, 1), c = operand(i, 2);
        float want = op.expected(a, b, c);
        EXPECT_LE(ulps(got[i], want), op.tolerance_ulps)
            << op.name << "(" << a << ", " << b << ", " << c << ") = " << got[i] << ", expected " << want;
    }
}

class FloatOps : public BalancedWith<::testing::TestWithParam<std::tuple<FloatOp, JitBackend>>> {};

TEST_P(FloatOps, AgreeWithDoubleOnEveryCombinationOfSpecialInputs) {
    auto [op, backend] = GetParam();
    size_t lanes = 1;
    // Gives 18, 324 or 5832 lanes for one, two or three operands, one for each combination.
    for (int k = 0; k < op.arity; ++k)
        lanes *= inputs.size();
    Var x[3];
    for (int k = 0; k < op.arity; ++k) {
        std::vector<float> column(lanes);
        for (size_t i = 0; i < lanes; ++i)
            column[i] = combination(i, k);
        x[k] = memory(backend, column);
    }
    // The function that filled the columns also serves as the operand callback, so the reference
    // sees the values the kernel was given.
    expect_lanes(op, read_all<float>(apply(op, x)), combination);
}

/// The three ways a size-1 operand reaches a kernel.
enum class Single { Literal, Memory, Computed };

Var single(JitBackend backend, float value, Single kind) {
    switch (kind) {
    case Single::Literal: return literal(backend, value);
    case Single::Memory: return memory(backend, std::vector<float>{value});
    // Adding -0 leaves a value unchanged, including -0 itself; adding +0 would turn -0 into +0 and
    // spoil that case.
    default: return Var(jit_var_add(*literal(backend, value), *literal(backend, -0.f)));
    }
}

TEST_P(FloatOps, BroadcastSizeOneOperandsOfEveryKindInEveryPosition) {
    auto [op, backend] = GetParam();
    for (int position = 0; position < op.arity; ++position)
        for (Single kind : {Single::Literal, Single::Memory, Single::Computed})
            for (float value : {-0.f, 1.5f, -inf, nan}) {
                Var x[3];
                // The operands outside the tested position share one column, so for fma lane i
                // gets inputs[i] in both of them.
                for (int k = 0; k < op.arity; ++k)
                    x[k] = k == position ? single(backend, value, kind) : memory(backend, inputs);
                Var result = apply(op, x);
                // A unary operation has no full-size operand here, so its result keeps size 1. The
                // size is asserted first because expect_lanes walks only the lanes it is given,
                // and a result that was too short would go unnoticed.
                ASSERT_EQ(jit_var_size(*result), op.arity > 1 ? inputs.size() : 1);
                expect_lanes(op, read_all<float>(result),
                             [&](size_t i, int k) { return k == position ? value : inputs[i]; });
            }
}

INSTANTIATE_TEST_SUITE_P(, FloatOps,
                         ::testing::Combine(::testing::ValuesIn(float_ops),
                                            ::testing::Values(JitBackend_CUDA, JitBackend_LLVM)),
                         [](const auto &info) {
                             // Test names must be unique and limited to letters, digits and
                             // underscores, hence the underscore between operation and backend.
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    backend_label(std::get<1>(info.param));
                         });

/* Comparisons, logic, selection and casts */

using Arithmetic = Balanced;

/// Every ordered pair of `values`, as two operand lists.
template <typename Range> auto all_pairs(const Range &values) {
    using T = std::decay_t<decltype(*std::begin(values))>;
    // The first list changes slowest: values {x, y} give x x y y and x y x y. The 18 floats make
    // 324 pairs and the 7 integers below make 49, each value also paired with itself.
    std::pair<std::vector<T>, std::vector<T>> pairs;
    for (T x : values)
        for (T y : values) {
            pairs.first.push_back(x);
            pairs.second.push_back(y);
        }
    return pairs;
}

TEST_F(Arithmetic, FloatComparisonsAreOrderedExceptNotEqual) {
    struct Case {
        uint32_t (*op)(uint32_t, uint32_t);
        bool (*expected)(double, double);
    };
    // The references compare in double, which is exact for widened floats. With a NaN on either
    // side they are all false but the not-equal one, and -0 equals +0.
    const Case cases[] = {
        {jit_var_eq, [](double a, double b) { return a == b; }},
        {jit_var_neq, [](double a, double b) { return a != b; }},
        {jit_var_lt, [](double a, double b) { return a < b; }},
        {jit_var_le, [](double a, double b) { return a <= b; }},
        {jit_var_gt, [](double a, double b) { return a > b; }},
        {jit_var_ge, [](double a, double b) { return a >= b; }},
    };
    auto [a, b] = all_pairs(inputs);
    Var va = memory(JitBackend_LLVM, a), vb = memory(JitBackend_LLVM, b);
    for (const Case &c : cases) {
        std::vector<bool> got;
        // Comparison results are read as one byte per lane; storing them as bool makes any
        // non-zero byte count as true.
        for (uint8_t byte : read_all<uint8_t>(Var(c.op(*va, *vb))))
            got.push_back(byte);
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(got[i], c.expected(a[i], b[i])) << a[i] << " vs " << b[i];
    }
}

TEST_F(Arithmetic, UnsignedOperationsWrapAround) {
    struct Case {
        uint32_t (*op)(uint32_t, uint32_t);
        uint32_t (*expected)(uint32_t, uint32_t);
    };
    // Unsigned arithmetic in C++ is modulo 2^32, so the references wrap by definition: 0xFFFFFFFF
    // + 1 is 0 and 0 - 1 is 0xFFFFFFFF.
    const Case cases[] = {
        {jit_var_add, [](uint32_t a, uint32_t b) { return a + b; }},
        {jit_var_sub, [](uint32_t a, uint32_t b) { return a - b; }},
        {jit_var_mul, [](uint32_t a, uint32_t b) { return a * b; }},
        {jit_var_min, [](uint32_t a, uint32_t b) { return b < a ? b : a; }},
        {jit_var_max, [](uint32_t a, uint32_t b) { return a < b ? b : a; }},
        {jit_var_and, [](uint32_t a, uint32_t b) { return a & b; }},
        {jit_var_or, [](uint32_t a, uint32_t b) { return a | b; }},
        {jit_var_xor, [](uint32_t a, uint32_t b) { return a ^ b; }},
        {jit_var_lt, [](uint32_t a, uint32_t b) { return uint32_t(a < b); }},
        {jit_var_eq, [](uint32_t a, uint32_t b) { return uint32_t(a == b); }},
    };
    // The two largest values have the top bit set. A signed comparison would place 0x80000000
    // below 1 and fail the min, max and less-than rows.
    const uint32_t values[] = {0, 1, 2, 7, 12345, 0x80000000u, 0xFFFFFFFFu};
    auto [a, b] = all_pairs(values);
    Var va = memory(JitBackend_CUDA, a), vb = memory(JitBackend_CUDA, b);
    for (const Case &c : cases) {
        Var result(c.op(*va, *vb));
        std::vector<uint32_t> got;
        // The less-than and equality rows yield booleans of one byte per lane, which are widened
        // here so that all rows share one comparison; reading them as 32-bit words would merge
        // lanes.
        if (jit_var_type(*result) == VarType_Bool)
            for (uint8_t byte : read_all<uint8_t>(result))
                got.push_back(byte);
        else
            got = read_all<uint32_t>(result);
        for (size_t i = 0; i < a.size(); ++i)
            EXPECT_EQ(got[i], c.expected(a[i], b[i])) << a[i] << ", " << b[i];
    }
    std::vector<uint32_t> fma = read_all<uint32_t>(Var(jit_var_fma(*va, *vb, *va)));
    std::vector<uint32_t> inverted = read_all<uint32_t>(Var(jit_var_not(*va)));
    for (size_t i = 0; i < a.size(); ++i) {
        // The product and the sum both wrap, so reducing after each step or once at the end gives
        // the same result.
        EXPECT_EQ(fma[i], a[i] * b[i] + a[i]);
        EXPECT_EQ(inverted[i], ~a[i]);
    }
}

TEST_F(Arithmetic, BooleanLogicFollowsTruthTables) {
    // Read lane by lane, a and b run through the four combinations 00, 01, 10 and 11.
    Var a = bools(JitBackend_LLVM, {0, 0, 1, 1});
    Var b = bools(JitBackend_LLVM, {0, 1, 0, 1});
    EXPECT_EQ(read_all<uint8_t>(Var(jit_var_and(*a, *b))), (std::vector<uint8_t>{0, 0, 0, 1}));
    EXPECT_EQ(read_all<uint8_t>(Var(jit_var_or(*a, *b))), (std::vector<uint8_t>{0, 1, 1, 1}));
    EXPECT_EQ(read_all<uint8_t>(Var(jit_var_xor(*a, *b))), (std::vector<uint8_t>{0, 1, 1, 0}));
    EXPECT_EQ(read_all<uint8_t>(Var(jit_var_not(*a))), (std::vector<uint8_t>{1, 1, 0, 0}));
    EXPECT_EQ(read_all<uint8_t>(Var(jit_var_eq(*a, *b))), (std::vector<uint8_t>{1, 0, 0, 1}));
    // Memory copies read any non-zero byte as true.
    Var loose = bools(JitBackend_LLVM, {0, 2, 255});
    // Inverting the raw bytes would not do: ~2 is 0xFD, still non-zero, where the logical result
    // must be 0.
    EXPECT_EQ(read_all<uint8_t>(Var(jit_var_not(*loose))), (std::vector<uint8_t>{1, 0, 0}));
}

TEST_F(Arithmetic, SelectWorksOnEveryTypeAndBroadcasts) {
    for (JitBackend backend : {JitBackend_CUDA, JitBackend_LLVM}) {
        Var mask = bools(backend, {1, 0, 1});
        // A true mask lane takes the second argument and a false one the third, so lane 1 gets the
        // broadcast -1.
        EXPECT_EQ(read_all<float>(Var(jit_var_select(*mask, *memory<float>(backend, {1, 2, 3}),
                                                     *literal(backend, -1.f)))),
                  (std::vector<float>{1, -1, 3}));
        EXPECT_EQ(read_all<uint32_t>(Var(jit_var_select(*mask, *literal(backend, 7u),
                                                        *memory<uint32_t>(backend, {4, 5, 6})))),
                  (std::vector<uint32_t>{7, 5, 7}));
        EXPECT_EQ(read_all<uint8_t>(Var(jit_var_select(*mask, *literal(backend, false),
                                                       *literal(backend, true)))),
                  (std::vector<uint8_t>{0, 1, 0}));
        // Here the mask is the size-1 operand: its single false applies to both lanes, and the
        // result takes its size from the arrays.
        EXPECT_EQ(read_all<float>(Var(jit_var_select(*literal(backend, false),
                                                     *memory<float>(backend, {1, 2}),
                                                     *memory<float>(backend, {3, 4})))),
                  (std::vector<float>{3, 4}));
    }
}

TEST_F(Arithmetic, CastsConvertValuesOrKeepBits) {
    struct Case {
        VarType from, to;
        // With 0 the value is converted; with 1 the 32 bits are kept and only the type changes.
        int reinterpret;
        uint32_t input, expected; // bits (booleans as 0 or 1)
    };
    // To a boolean, anything unequal to zero is true: -0 is false, a NaN or a subnormal true, and
    // 0x100 is true although its low byte is zero. 16777217 = 2^24 + 1 lies midway between two
    // floats and goes to the even one, 16777216. Floats become integers by truncation, 3.75 to 3,
    // with values out of range clamped, -2 to 0 and 5e9 to 0xFFFFFFFF, and NaN to 0.
    const Case cases[] = {
        {VarType_Float32, VarType_Bool, 0, bits(0.f), 0},
        {VarType_Float32, VarType_Bool, 0, bits(-0.f), 0},
        {VarType_Float32, VarType_Bool, 0, bits(nan), 1},
        {VarType_Float32, VarType_Bool, 0, bits(1e-40f), 1},
        {VarType_Bool, VarType_Float32, 0, 1, bits(1.f)},
        {VarType_Bool, VarType_Float32, 0, 0, bits(0.f)},
        {VarType_UInt32, VarType_Float32, 0, 16777217u, bits(16777216.f)},
        {VarType_UInt32, VarType_Float32, 0, 0xFFFFFFFFu, bits(4294967296.f)},
        {VarType_Float32, VarType_UInt32, 0, bits(3.75f), 3},
        {VarType_Float32, VarType_UInt32, 0, bits(-2.f), 0},
        {VarType_Float32, VarType_UInt32, 0, bits(nan), 0},
        {VarType_Float32, VarType_UInt32, 0, bits(5e9f), 0xFFFFFFFFu},
        {VarType_UInt32, VarType_Bool, 0, 0x100u, 1},
        {VarType_Bool, VarType_UInt32, 0, 1, 1},
        {VarType_Float32, VarType_UInt32, 1, bits(1.f), 0x3F800000u},
        {VarType_UInt32, VarType_Float32, 1, 0xC0000000u, bits(-2.f)},
    };
    for (const Case &c : cases) {
        // A boolean is passed as a single byte, so it gets a variable of its own; pointing at the
        // 32-bit word would make the byte read depend on byte order.
        uint8_t byte = uint8_t(c.input);
        const void *input = c.from == VarType_Bool ? static_cast<const void *>(&byte) : &c.input;
        Var x(jit_var_mem_copy(JitBackend_LLVM, c.from, input, 1));
        Var y(jit_var_cast(*x, c.to, c.reinterpret));
        // Starts at zero so that the remaining bytes are defined when a boolean result fills only
        // the first.
        uint32_t got = 0;
        jit_var_read(*y, 0, &got);
        EXPECT_EQ(got, c.expected) << "cast of 0x" << std::hex << c.input;
    }
}

TEST_F(Arithmetic, ReductionsCoverAllLanes) {
    Var x = memory<float>(JitBackend_LLVM, {1.5f, -4.f, 8.25f, 0.25f});
    auto reduced = [](const Var &v, ReduceOp op) {
        float value;
        // The temporary Var lives until the end of the full expression, so the reduced variable
        // still exists while it is read.
        jit_var_read(*Var(jit_var_reduce(*v, op)), 0, &value);
        return value;
    };
    EXPECT_EQ(reduced(x, ReduceOp_Sum), 6.f);
    EXPECT_EQ(reduced(x, ReduceOp_Min), -4.f);
    EXPECT_EQ(reduced(x, ReduceOp_Max), 8.25f);
    // A literal has one value but 1000 lanes, and the sum must count each of them: 1000 * 0.5 =
    // 500.
    EXPECT_EQ(reduced(literal(JitBackend_LLVM, 0.5f, 1000), ReduceOp_Sum), 500.f);
    // Like min and max of two, a NaN that comes first is kept.
    EXPECT_TRUE(std::isnan(reduced(memory<float>(JitBackend_LLVM, {nan, 1.f}), ReduceOp_Min)));
    // Folding from the left, min(1, nan) keeps 1 and min(1, 0) then gives 0, so a NaN that is not
    // first is passed over.
    EXPECT_EQ(reduced(memory<float>(JitBackend_LLVM, {1.f, nan, 0.f}), ReduceOp_Min), 0.f);

    Var u = memory<uint32_t>(JitBackend_CUDA, {0xFFFFFFFFu, 2u, 9u});
    uint32_t sum;
    jit_var_read(*Var(jit_var_reduce(*u, ReduceOp_Sum)), 0, &sum);
    // 0xFFFFFFFF + 2 + 9 is 2^32 + 10, which wraps to 10; integer sums stay in 32 bits.
    EXPECT_EQ(sum, 10u);
}

// Sums accumulate in double. These terms are multiples of 2^-24 and every
// partial sum is below 2^21, so double accumulators hold them exactly and
// the result is the exact sum rounded once to float.
TEST_F(Arithmetic, SumsOfManyLanesRoundOnlyOnce) {
    // An odd count leaves a remainder for any even number of lanes processed together, so the tail
    // of the array is covered too.
    std::vector<float> x(1000003);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = (i % 3 ? 1.f : -0.5f) * (1.f + float(i % 1013) * 1e-3f);
    double exact = 0;
    for (float v : x)
        exact += v;
    float sum = 0;
    jit_var_read(*Var(jit_var_reduce(*memory(JitBackend_LLVM, x), ReduceOp_Sum)), 0, &sum);
    // The additions are exact, so their order and any split into blocks cannot change the total,
    // and bitwise equality is a fair demand.
    EXPECT_EQ(sum, float(exact));
    // Lane after lane in float, the sum would be off by many ulps.
    float naive = 0;
    for (float v : x)
        naive += v;
    // Shows that the data can tell the two methods apart. The sum is near 753000, where
    // neighbouring floats are 0.0625 apart, so a float accumulator loses low bits of the terms as
    // it grows.
    EXPECT_GT(ulps(naive, float(exact)), 100);
}

TEST_F(Arithmetic, CounterNumbersTheLanes) {
    Var lanes(jit_var_counter(JitBackend_LLVM, 3000));
    // Doubling the counter passes it through a computation, so lane i must hold 2 * i, up to 5998
    // in the last lane.
    std::vector<uint32_t> got = read_all<uint32_t>(Var(jit_var_mul(*lanes, *literal(JitBackend_LLVM, 2u))));
    for (uint32_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i], 2 * i);
}

} // namespace
} // namespace zarn::test
