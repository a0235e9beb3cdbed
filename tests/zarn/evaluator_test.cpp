/*
 * The evaluators against each other: the native one must give the
 * interpreter's results, its elementary functions must hold their stated
 * accuracy over dense sweeps, results must not depend on the thread count,
 * and compiled code must be reused for a repeated shape and only for it.
 */
#include <algorithm>
#include <fstream>
#include <limits>
#include <string>

#include "restores_evaluator.h"
#include "zarn/scalar_math.h"
#include "zarn_test.h"

namespace zarn::test {
namespace {

constexpr JitBackend L = JitBackend_LLVM;

class Evaluators : public test_support::RestoresEvaluator<Balanced> {
protected:
    static void require_native() {
        if (!jit_has_evaluator(JitEvaluator_LLVM))
            GTEST_SKIP() << "the native evaluator is not built";
    }
};

Var f(float value) { return literal(L, value); }
Var u(uint32_t value) { return literal(L, value); }
Var bin(uint32_t (*op)(uint32_t, uint32_t), const Var &a, const Var &b) { return Var(op(*a, *b)); }
Var un(uint32_t (*op)(uint32_t), const Var &a) { return Var(op(*a)); }

/// Every operation and type once, over `lanes` lanes numbered by the
/// counter, with broadcasts of a literal, a one-element input and a
/// computed one-lane value. Results: a float, an unsigned and a mask.
std::vector<Var> every_operation(size_t lanes) {
    Var i(jit_var_counter(L, lanes));
    Var x = bin(jit_var_sub, bin(jit_var_mul, Var(jit_var_cast(*i, VarType_Float32, 0)), f(0.37f)), f(90.f));
    Var one_input = memory<float>(L, {1.25f});
    Var one_lane = bin(jit_var_mul, f(3.f), f(0.5f));

    Var s = un(jit_var_sin, x), c = un(jit_var_cos, x);
    Var e = un(jit_var_exp, bin(jit_var_mul, x, f(0.9f)));
    Var l = un(jit_var_log, bin(jit_var_sub, x, f(-20.f))); // NaN and -inf below -20
    Var r = un(jit_var_erf, bin(jit_var_mul, x, f(0.05f)));
    Var q = un(jit_var_sqrt, x), rq = un(jit_var_rsqrt, x), rc = un(jit_var_rcp, x);
    Var v = Var(jit_var_fma(*s, *one_input, *c));
    v = bin(jit_var_add, v, bin(jit_var_div, e, bin(jit_var_add, l, one_lane)));
    v = bin(jit_var_max, bin(jit_var_min, v, q), un(jit_var_neg, un(jit_var_abs, r)));
    v = bin(jit_var_add, v, bin(jit_var_mul, rq, rc));
    Var positive = bin(jit_var_gt, x, f(0.f));
    v = Var(jit_var_select(*bin(jit_var_or, positive, bin(jit_var_eq, x, x)), *v, *s));

    Var h = Var(jit_var_fma(*i, *u(2654435761u), *u(7u)));
    h = bin(jit_var_xor, h, un(jit_var_not, bin(jit_var_and, h, u(0xff00ff00u))));
    h = bin(jit_var_add, bin(jit_var_min, h, u(3000000000u)), bin(jit_var_max, i, u(17u)));
    h = bin(jit_var_sub, h, Var(jit_var_cast(*v, VarType_UInt32, 0)));
    h = bin(jit_var_or, h, Var(jit_var_cast(*positive, VarType_UInt32, 0)));
    h = bin(jit_var_mul, h, Var(jit_var_cast(*e, VarType_UInt32, 1)));

    Var m = bin(jit_var_xor, bin(jit_var_lt, h, i), bin(jit_var_le, v, x));
    m = bin(jit_var_and, m, un(jit_var_not, bin(jit_var_ge, x, l)));
    m = bin(jit_var_or, m, bin(jit_var_neq, Var(jit_var_cast(*h, VarType_Bool, 0)), positive));
    m = Var(jit_var_select(*bin(jit_var_ge, i, u(5u)), *m, *Var(jit_var_cast(*l, VarType_Bool, 0))));
    return {v, h, m};
}

/// The bits of every lane of every result, all results evaluated together.
std::vector<uint32_t> evaluate(const std::vector<Var> &results) {
    for (const Var &r : results)
        jit_var_schedule(*r);
    jit_eval();
    std::vector<uint32_t> out;
    for (const Var &r : results) {
        if (jit_var_type(*r) == VarType_Bool)
            for (uint8_t b : read_all<uint8_t>(r))
                out.push_back(b);
        else
            for (uint32_t w : read_all<uint32_t>(r))
                out.push_back(w);
    }
    return out;
}

std::vector<uint32_t> run_with(JitEvaluator which, size_t lanes) {
    jit_set_evaluator(which);
    return evaluate(every_operation(lanes));
}

// Lane counts below, at and around the vector width, and many blocks
// with a partial last step.
const size_t lane_counts[] = {1, 3, 8, 9, 17, 1000, 100003};

TEST_F(Evaluators, NativeCodeGivesTheInterpretersBits) {
    require_native();
    for (size_t lanes : lane_counts) {
        std::vector<uint32_t> reference = run_with(JitEvaluator_Interpreter, lanes);
        std::vector<uint32_t> native = run_with(JitEvaluator_LLVM, lanes);
        ASSERT_EQ(native.size(), reference.size());
        size_t differing = 0;
        for (size_t k = 0; k < native.size(); ++k)
            differing += native[k] != reference[k];
        EXPECT_EQ(differing, 0u) << lanes << " lanes";
    }
}

TEST_F(Evaluators, ResultsDoNotDependOnTheThreadCount) {
    const size_t lanes = 300007;
    jit_set_thread_count(1);
    std::vector<uint32_t> alone = evaluate(every_operation(lanes));
    for (size_t threads : {2, 5, 16}) {
        jit_set_thread_count(threads);
        EXPECT_EQ(evaluate(every_operation(lanes)), alone) << threads << " threads";
    }
}

/* Sums inside kernels */

/// Ones, with +-2^60 every 3001 lanes: each 1 that meets a partial sum
/// holding 2^60 is lost, so the result tells the order of the additions.
std::vector<float> order_sensitive(size_t lanes) {
    std::vector<float> x(lanes, 1.f);
    for (size_t i = 0; i < lanes; i += 3001)
        x[i] = (i / 3001) % 2 ? -0x1p60f : 0x1p60f;
    return x;
}

/// Sums of floats, of unsigned integers, of a uniform value and of an
/// order-sensitive series over `lanes` lanes, each read back as its bits.
std::vector<uint32_t> sums_over(size_t lanes) {
    Var i(jit_var_counter(L, lanes));
    Var x = un(jit_var_sin, bin(jit_var_mul, Var(jit_var_cast(*i, VarType_Float32, 0)), f(0.37f)));
    x = bin(jit_var_mul, x, un(jit_var_exp, bin(jit_var_mul, Var(jit_var_cast(*i, VarType_Float32, 0)), f(1e-5f))));
    Var h = Var(jit_var_fma(*i, *u(2654435761u), *u(7u)));
    Var w = bin(jit_var_mul, literal(L, 1.f, lanes), memory<float>(L, {0.1f}));
    Var z = memory(L, order_sensitive(lanes));
    std::vector<Var> sums;
    for (const Var *v : {&x, &h, &w, &z})
        sums.push_back(Var(jit_var_reduce(**v, ReduceOp_Sum)));
    return evaluate(sums);
}

// Around the width and the chunks of 1024 lanes, with a partial last step.
const size_t sum_lane_counts[] = {2, 3, 17, 1000, 1024, 1025, 100003};

TEST_F(Evaluators, SumsGiveTheInterpretersBits) {
    require_native();
    for (size_t lanes : sum_lane_counts) {
        jit_set_evaluator(JitEvaluator_Interpreter);
        std::vector<uint32_t> reference = sums_over(lanes);
        jit_set_evaluator(JitEvaluator_LLVM);
        EXPECT_EQ(sums_over(lanes), reference) << lanes << " lanes";
    }
}

TEST_F(Evaluators, SumsDoNotDependOnTheThreadCount) {
    for (size_t lanes : {size_t(16385), size_t(300007)}) {
        jit_set_thread_count(1);
        std::vector<uint32_t> alone = sums_over(lanes);
        for (size_t threads : {2, 5, 16}) {
            jit_set_thread_count(threads);
            EXPECT_EQ(sums_over(lanes), alone) << lanes << " lanes on " << threads << " threads";
        }
    }
}

size_t threads_of_this_process() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Threads:", 0) == 0)
            return std::stoul(line.substr(8));
    return 0;
}

TEST_F(Evaluators, ResizingThePoolLeavesNoThreadBehind) {
    jit_set_thread_count(4);
    evaluate(every_operation(100000));
    size_t base = threads_of_this_process();
    jit_set_thread_count(9);
    evaluate(every_operation(100000));
    EXPECT_EQ(threads_of_this_process(), base + 5);
    jit_set_thread_count(4);
    EXPECT_EQ(threads_of_this_process(), base);
}

/* Accuracy of the elementary functions on the evaluator in use */

constexpr float inf = std::numeric_limits<float>::infinity();

float bits_float(uint32_t b) {
    float x;
    std::memcpy(&x, &b, 4);
    return x;
}

struct Sweep {
    const char *name;
    uint32_t (*op)(uint32_t);
    double (*reference)(double);
    float low, high; ///< every float of [low, high] with a stride in its bit patterns
};

const Sweep sweeps[] = {
    {"exp", jit_var_exp, [](double x) { return std::exp(x); }, -87.f, 88.f},
    {"log", jit_var_log, [](double x) { return std::log(x); }, 1e-45f, 3e38f},
    {"erf", jit_var_erf, [](double x) { return std::erf(x); }, -5.f, 5.f},
    {"sin", jit_var_sin, [](double x) { return std::sin(x); }, -12868.f, 12868.f},
    {"cos", jit_var_cos, [](double x) { return std::cos(x); }, -12868.f, 12868.f},
};

/// About 2^20 floats of [low, high], spread evenly over their bit patterns.
std::vector<float> floats_between(float low, float high) {
    auto ordered = [](float x) {
        uint32_t b = bits(x);
        return b >> 31 ? -int64_t(b & 0x7fffffffu) : int64_t(b);
    };
    int64_t a = ordered(low), b = ordered(high), stride = std::max<int64_t>(1, (b - a) >> 20);
    std::vector<float> out;
    for (int64_t k = a; k <= b; k += stride)
        out.push_back(bits_float(k < 0 ? 0x80000000u | uint32_t(-k) : uint32_t(k)));
    return out;
}

TEST_F(Evaluators, ElementaryFunctionsStayWithinTwoUlpOnDenseSweeps) {
    for (const Sweep &sweep : sweeps) {
        std::vector<float> x = floats_between(sweep.low, sweep.high);
        std::vector<float> got = read_all<float>(Var(sweep.op(*memory(L, x))));
        int64_t worst = 0;
        float worst_at = 0;
        for (size_t k = 0; k < x.size(); ++k) {
            int64_t e = ulps(got[k], float(sweep.reference(x[k])));
            if (e > worst)
                worst = e, worst_at = x[k];
        }
        EXPECT_LE(worst, 2) << sweep.name << " at " << worst_at << " over " << x.size() << " points";
    }
    // The special values that the polynomials alone would get wrong.
    std::vector<float> special = read_all<float>(Var(jit_var_log(*memory<float>(L, {0.f, inf, -1.f}))));
    EXPECT_EQ(special[0], -inf);
    EXPECT_EQ(special[1], inf);
    EXPECT_TRUE(std::isnan(special[2]));
}

/* The kernel cache */

/// exp(x * k + 1) + y over `lanes` lanes; y has `y_lanes` lanes.
Var cached_shape(size_t lanes, float k, uint32_t (*op)(uint32_t) = jit_var_exp, size_t y_lanes = 0) {
    Var x = memory(L, std::vector<float>(lanes, 0.5f));
    Var y = memory(L, std::vector<float>(y_lanes ? y_lanes : lanes, 2.f));
    return Var(jit_var_add(*un(op, bin(jit_var_add, bin(jit_var_mul, x, f(k)), f(1.f))), *y));
}

TEST_F(Evaluators, TheCacheReusesCodeForTheSameShapeOnly) {
    require_native();
    jit_set_evaluator(JitEvaluator_LLVM);
    struct Case {
        const char *what;
        Var (*make)();
        bool hit;
        float k; ///< the literal of a hit, for its value
    };
    // A literal's value is an argument of the code, not part of it.
    const Case cases[] = {
        {"the same shape", [] { return cached_shape(1000, 2.f); }, true, 2.f},
        {"another lane count", [] { return cached_shape(77777, 2.f); }, true, 2.f},
        {"another literal", [] { return cached_shape(1000, 3.f); }, true, 3.f},
        {"another operation", [] { return cached_shape(1000, 2.f, jit_var_log); }, false, 0.f},
        {"a broadcast input", [] { return cached_shape(1000, 2.f, jit_var_exp, 1); }, false, 0.f},
    };
    for (const Case &c : cases) {
        read_all<float>(cached_shape(1000, 2.f)); // compiled once, whatever ran before
        jit_stats_reset();
        std::vector<float> values = read_all<float>(c.make());
        EXPECT_EQ(jit_stats().kernels_launched, 1u) << c.what;
        EXPECT_EQ(jit_stats().kernel_cache_hits, c.hit ? 1u : 0u) << c.what;
        EXPECT_EQ(jit_stats().kernels_compiled, c.hit ? 0u : 1u) << c.what;
        if (c.hit) {
            EXPECT_EQ(values[0], scalar::exp(0.5f * c.k + 1.f) + 2.f) << c.what;
            continue;
        }
        jit_stats_reset();
        read_all<float>(c.make());
        EXPECT_EQ(jit_stats().kernels_compiled, 0u) << c.what << ", second time";
    }
}

TEST_F(Evaluators, TheCacheDropsTheLeastRecentlyUsedKernelBeyondItsCapacity) {
    require_native();
    jit_set_evaluator(JitEvaluator_LLVM);
    size_t capacity = jit_kernel_cache_capacity();
    struct Restore {
        size_t capacity;
        ~Restore() { jit_set_kernel_cache_capacity(capacity); }
    } restore{capacity};
    // Five shapes none of the other tests make.
    uint32_t (*const ops[])(uint32_t) = {jit_var_exp, jit_var_log, jit_var_sin, jit_var_cos, jit_var_erf};
    auto run = [&](int k) {
        jit_stats_reset();
        read_all<float>(cached_shape(333, 0.25f, ops[k], 1));
        return jit_stats().kernels_compiled == 1 ? "compiled" : jit_stats().kernel_cache_hits == 1 ? "hit" : "?";
    };
    jit_set_kernel_cache_capacity(3);
    for (int k = 0; k < 3; ++k)
        run(k); // the cache holds 2, 1, 0 (most recent first)
    EXPECT_EQ(jit_stats().kernels_cached, 3u);
    EXPECT_STREQ(run(0), "hit");      // 0, 2, 1
    EXPECT_STREQ(run(3), "compiled"); // 3, 0, 2: 1 dropped
    EXPECT_EQ(jit_stats().kernels_cached, 3u);
    EXPECT_STREQ(run(2), "hit");      // 2, 3, 0
    EXPECT_STREQ(run(1), "compiled"); // 1, 2, 3: 0 dropped
    EXPECT_STREQ(run(3), "hit");
    EXPECT_STREQ(run(0), "compiled");
    EXPECT_EQ(jit_stats().kernels_cached, 3u);
    EXPECT_EQ(failure_of([] { jit_set_kernel_cache_capacity(0); }),
              "jit_set_kernel_cache_capacity(): the cache must hold at least one kernel, not 0");
}

/// A chain of `length` operations on `lanes` lanes.
Var long_chain(size_t length, size_t lanes) {
    Var x(jit_var_counter(L, lanes));
    Var v = Var(jit_var_cast(*x, VarType_Float32, 0));
    for (size_t k = 0; k < length; ++k)
        v = bin(k % 2 ? jit_var_mul : jit_var_add, v, f(k % 2 ? 0.999f : 0.25f));
    return v;
}

TEST_F(Evaluators, LongKernelsOverFewLanesAreInterpretedNotCompiled) {
    require_native();
    jit_set_evaluator(JitEvaluator_Interpreter);
    std::vector<float> interpreted = read_all<float>(long_chain(5000, 1000));
    jit_set_evaluator(JitEvaluator_LLVM);
    jit_stats_reset();
    std::vector<float> native = read_all<float>(long_chain(5000, 1000));
    EXPECT_EQ(jit_stats().kernels_launched, 1u);
    EXPECT_EQ(jit_stats().kernels_compiled + jit_stats().kernel_cache_hits, 0u) << "a long kernel on 1000 lanes";
    EXPECT_EQ(native, interpreted);
    jit_stats_reset();
    read_all<float>(long_chain(100, 1000));
    EXPECT_EQ(jit_stats().kernels_compiled + jit_stats().kernel_cache_hits, 1u) << "a short kernel is compiled";
}

TEST_F(Evaluators, TheInterpreterCompilesNothing) {
    jit_set_evaluator(JitEvaluator_Interpreter);
    jit_stats_reset();
    read_all<float>(cached_shape(1000, 2.f));
    EXPECT_EQ(jit_stats().kernels_launched, 1u);
    EXPECT_EQ(jit_stats().kernels_compiled + jit_stats().kernel_cache_hits, 0u);
}

} // namespace
} // namespace zarn::test
