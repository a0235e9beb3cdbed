/*
 * Reverse-mode gradients against central differences of the same function
 * in double, and the rules of how adjoints flow: broadcasts sum, choices
 * pick a side, leaves keep their adjoints, interior nodes do not.
 */
#include <array>
#include <limits>

#include "zarn/math.h"
#include "zarn_test.h"

namespace zarn::test {
namespace {

using Float = DiffArray<JitBackend_LLVM>;

// The functions take three operands whatever the arity, so that one pointer type fits all rows;
// operands past the arity are ignored. Each point is one lane, and entries left out of it are
// zero: {1.5f} means 1.5, 0, 0.
struct GradCase {
    const char *name;
    int arity;
    Float (*f)(const Float &, const Float &, const Float &);
    double (*reference)(double, double, double);
    std::vector<std::array<float, 3>> points;
};

// The points keep clear of kinks and jumps, such as abs at 0, min at a tie or the select where a
// equals b, because a central difference would straddle them and match neither side. The sum row
// has a per-lane reference because the derivative of the total by one lane depends on that lane
// alone: 2a.
const GradCase grad_cases[] = {
    {"add", 2, [](const Float &a, const Float &b, const Float &) { return a + b; },
     [](double a, double b, double) { return a + b; }, {{1, 2}, {-3, 0.5f}}},
    {"sub", 2, [](const Float &a, const Float &b, const Float &) { return a - b; },
     [](double a, double b, double) { return a - b; }, {{1, 2}, {-3, 0.5f}}},
    {"mul", 2, [](const Float &a, const Float &b, const Float &) { return a * b; },
     [](double a, double b, double) { return a * b; }, {{1, 2}, {-3, 0.5f}}},
    {"square", 1, [](const Float &a, const Float &, const Float &) { return a * a; },
     [](double a, double, double) { return a * a; }, {{1.5f}, {-3}}},
    {"div", 2, [](const Float &a, const Float &b, const Float &) { return a / b; },
     [](double a, double b, double) { return a / b; }, {{1, 2}, {-3, 0.5f}, {2, -4}}},
    {"fma", 3, [](const Float &a, const Float &b, const Float &c) { return fmadd(a, b, c); },
     [](double a, double b, double c) { return a * b + c; }, {{1, 2, 3}, {-3, 0.5f, -1}}},
    {"neg", 1, [](const Float &a, const Float &, const Float &) { return -a; },
     [](double a, double, double) { return -a; }, {{1}, {-3}}},
    {"abs", 1, [](const Float &a, const Float &, const Float &) { return abs(a); },
     [](double a, double, double) { return std::fabs(a); }, {{1.25f}, {-3}}},
    {"min", 2, [](const Float &a, const Float &b, const Float &) { return min(a, b); },
     [](double a, double b, double) { return std::min(a, b); }, {{1, 2}, {3, -1}}},
    {"max", 2, [](const Float &a, const Float &b, const Float &) { return max(a, b); },
     [](double a, double b, double) { return std::max(a, b); }, {{1, 2}, {3, -1}}},
    {"rcp", 1, [](const Float &a, const Float &, const Float &) { return rcp(a); },
     [](double a, double, double) { return 1 / a; }, {{0.5f}, {-3}}},
    {"sqrt", 1, [](const Float &a, const Float &, const Float &) { return sqrt(a); },
     [](double a, double, double) { return std::sqrt(a); }, {{0.25f}, {4}}},
    {"rsqrt", 1, [](const Float &a, const Float &, const Float &) { return rsqrt(a); },
     [](double a, double, double) { return 1 / std::sqrt(a); }, {{0.25f}, {4}}},
    {"exp", 1, [](const Float &a, const Float &, const Float &) { return exp(a); },
     [](double a, double, double) { return std::exp(a); }, {{-1}, {0.5f}, {2}}},
    {"log", 1, [](const Float &a, const Float &, const Float &) { return log(a); },
     [](double a, double, double) { return std::log(a); }, {{0.3f}, {5}}},
    {"erf", 1, [](const Float &a, const Float &, const Float &) { return erf(a); },
     [](double a, double, double) { return std::erf(a); }, {{-1}, {0.2f}, {1.5f}}},
    {"sin", 1, [](const Float &a, const Float &, const Float &) { return sincos(a).first; },
     [](double a, double, double) { return std::sin(a); }, {{0.3f}, {-2}, {4}}},
    {"cos", 1, [](const Float &a, const Float &, const Float &) { return sincos(a).second; },
     [](double a, double, double) { return std::cos(a); }, {{0.3f}, {-2}, {4}}},
    {"select", 2,
     [](const Float &a, const Float &b, const Float &) { return select(a > b, a * a, b * Float(3.f)); },
     [](double a, double b, double) { return a > b ? a * a : 3 * b; }, {{1, 2}, {3, -1}}},
    {"sum", 1, [](const Float &a, const Float &, const Float &) { return sum(a * a); },
     [](double a, double, double) { return a * a; }, {{1.5f}, {-2}, {0.25f}}},
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of the raw bytes
// of the struct.
void PrintTo(const GradCase &c, std::ostream *os) { *os << c.name; }

/// d reference / d operand k at `point`, by central differences.
double central_difference(const GradCase &c, std::array<float, 3> point, int k) {
    // Widening to double first keeps the rounding of the difference far below the float error
    // under test.
    std::array<double, 3> lo{point[0], point[1], point[2]}, hi = lo;
    // The step grows with the operand, so that it stays well above the rounding of large values: 4
    // gives 4e-5, while 0.25 gives the floor of 1e-5.
    double h = 1e-5 * std::max(1.0, std::fabs(lo[k]));
    lo[k] -= h;
    hi[k] += h;
    return (c.reference(hi[0], hi[1], hi[2]) - c.reference(lo[0], lo[1], lo[2])) / (2 * h);
}

class Gradients : public BalancedWith<::testing::TestWithParam<GradCase>> {};

TEST_P(Gradients, MatchCentralDifferences) {
    const GradCase &c = GetParam();
    // Operands from the arity on stay default-constructed. They are still passed to the function,
    // which must not use them.
    Float x[3];
    for (int k = 0; k < c.arity; ++k) {
        std::vector<float> column;
        // The points are stored by lane and the arrays by operand, so this transposes them: {1, 2}
        // and {-3, 0.5} become x[0] = {1, -3} and x[1] = {2, 0.5}.
        for (const auto &p : c.points)
            column.push_back(p[k]);
        x[k] = Float::from_vector(column);
        x[k].enable_grad();
    }
    Float y = c.f(x[0], x[1], x[2]);
    // All lanes go through one backward pass. That works because each lane of the result depends
    // on its own lane of the operands, so the gradients do not mix; in the sum row the lanes meet
    // only in an addition.
    ad_backward(y.index());
    for (int k = 0; k < c.arity; ++k) {
        std::vector<float> grad = x[k].grad().to_vector();
        for (size_t i = 0; i < c.points.size(); ++i) {
            // The tolerance is absolute for derivatives up to 1 and relative beyond, so small ones
            // are not held to an unreachable precision.
            double want = central_difference(c, c.points[i], k);
            EXPECT_NEAR(grad[i], want, 1e-5 * std::max(1.0, std::fabs(want)))
                << c.name << ": operand " << k << ", lane " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, Gradients, ::testing::ValuesIn(grad_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* How adjoints flow */

class GradientFlow : public Balanced {};

// Twenty rounds of five different steps. The mix keeps values bounded enough for a float chain to
// be compared with the same chain in double.
template <JitBackend B> void expect_chain_of_a_hundred_operations() {
    using F = DiffArray<B>;
    const std::vector<float> points = {0.3f, -0.8f, 1.7f};
    F x = F::from_vector(points);
    x.enable_grad();
    F y = x;
    // The constants are built from the argument `one`, which gives them the array type of the back
    // end. All branches must return that same type, since the return type of the lambda is
    // deduced.
    auto step = [](int i, auto v, auto one) {
        switch (i % 5) {
        case 0: return v * (one * 0.9f) + one * 0.1f;
        case 1: return one * 1.5f * sincos(v).first;
        case 2: return v / (one + v * v);
        case 3: return exp(-(v * v)) + v;
        default: return sqrt(v * v + one);
        }
    };
    for (int i = 0; i < 100; ++i)
        y = step(i, y, F(1.f));
    ad_backward(y.index());
    std::vector<float> grad = x.grad().to_vector(), value = y.to_vector();

    // This repeats the steps in double and must keep the same order and constants as the array
    // version above, or the comparison means nothing.
    auto chain = [&](double v) {
        for (int i = 0; i < 100; ++i) {
            switch (i % 5) {
            case 0: v = v * 0.9 + 0.1; break;
            case 1: v = 1.5 * std::sin(v); break;
            case 2: v = v / (1 + v * v); break;
            case 3: v = std::exp(-v * v) + v; break;
            default: v = std::sqrt(v * v + 1); break;
            }
        }
        return v;
    };
    for (size_t i = 0; i < points.size(); ++i) {
        // The double chain is differentiated as a whole, from start to end. Errors of a hundred
        // float steps add up, hence a looser tolerance than for single operations.
        double h = 1e-6, want = (chain(points[i] + h) - chain(points[i] - h)) / (2 * h);
        EXPECT_NEAR(value[i], chain(points[i]), 1e-4);
        EXPECT_NEAR(grad[i], want, 1e-3 * std::max(1.0, std::fabs(want))) << "lane " << i;
    }
}

TEST_F(GradientFlow, ThroughAChainOfAHundredOperationsOnBothBackEnds) {
    expect_chain_of_a_hundred_operations<JitBackend_LLVM>();
    expect_chain_of_a_hundred_operations<JitBackend_CUDA>();
}

TEST_F(GradientFlow, SizeOneOperandsCollectTheSumOverLanes) {
    // The gradient of w collects one share per lane from each term: 1 + 2 + 3 + 4 = 10 from the
    // product and four times exp(0.7) from the exponential.
    Float w(0.7f), x = Float::from_vector({1, 2, 3, 4});
    w.enable_grad();
    x.enable_grad();
    // Its adjoint arrives from four lanes and must be summed to one before it passes on to w. Here
    // max picks w, as 0.7 exceeds 1e-4, so the sum goes through unchanged.
    Float width = max(w, Float(1e-4f)); // an interior node of one lane
    Float y = width * x + exp(w);
    ad_backward(y.index());
    EXPECT_FLOAT_EQ(w.grad().read(0), 10.f + 4.f * std::exp(0.7f));
    EXPECT_EQ(x.grad().to_vector(), std::vector<float>(4, 0.7f));
}

TEST_F(GradientFlow, SumSpreadsItsAdjointOverTheLanes) {
    Float x = Float::from_vector({1, -2, 3});
    x.enable_grad();
    // The loss is half the sum of squares, so the gradient is x itself: the one-lane adjoint 0.5
    // is spread over three lanes and multiplied by 2x.
    Float loss = sum(x * x) * Float(0.5f);
    EXPECT_EQ(loss.size(), 1u);
    ad_backward(loss.index());
    EXPECT_EQ(x.grad().to_vector(), (std::vector<float>{1, -2, 3}));
}

TEST_F(GradientFlow, ChoicesSendTheAdjointToTheChosenSide) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The lanes are, in order, a smaller, a tie, a NaN in a, and b smaller. In each lane exactly
    // one side gets the adjoint, so the two gradients add up to one.
    Float a = Float::from_vector({1, 2, nan, 0}), b = Float::from_vector({2, 2, 1, -1});
    a.enable_grad();
    b.enable_grad();
    ad_backward(min(a, b).index());
    // A tie or a NaN first operand keeps the first operand, as the value does.
    EXPECT_EQ(a.grad().to_vector(), (std::vector<float>{1, 1, 1, 0}));
    EXPECT_EQ(b.grad().to_vector(), (std::vector<float>{0, 0, 0, 1}));
    // Adjoints of leaves accumulate over passes, so without clearing, the results of max would be
    // added to those of min.
    a.clear_grad();
    b.clear_grad();
    ad_backward(max(a, b).index());
    EXPECT_EQ(a.grad().to_vector(), (std::vector<float>{0, 1, 1, 1}));
    EXPECT_EQ(b.grad().to_vector(), (std::vector<float>{1, 0, 0, 0}));

    // Both zeros are included: the gradient of abs there is 0, neither 1 nor -1.
    Float x = Float::from_vector({-2, 0, -0.f, 3});
    x.enable_grad();
    ad_backward(abs(x).index());
    EXPECT_EQ(x.grad().to_vector(), (std::vector<float>{-1, 0, 0, 1}));
}

// Each pass adds 2x, that is {2, 4}, and two passes give {4, 8}. If y kept its adjoint of 1, the
// second pass would start from 2 and the first lane would end at 2 + 4 = 6.
TEST_F(GradientFlow, LeavesKeepTheirAdjointsInteriorNodesDoNot) {
    Float x = Float::from_vector({1, 2});
    x.enable_grad();
    Float y = x * x;
    ad_backward(y.index());
    ad_backward(y.index()); // adds up
    EXPECT_EQ(x.grad().to_vector(), (std::vector<float>{4, 8}));
    EXPECT_EQ(y.grad().to_vector(), (std::vector<float>{0, 0}));
    x.clear_grad();
    EXPECT_EQ(x.grad().to_vector(), (std::vector<float>{0, 0}));
    // An array that never had a gradient enabled reads as zeros of its own size.
    EXPECT_EQ(Float::from_vector({5, 6, 7}).grad().to_vector(), std::vector<float>(3, 0.f));
}

TEST_F(GradientFlow, AccumulatedGradientsOfOneLaneBroadcast) {
    Float x = Float::from_vector({1, 2, 3});
    x.enable_grad();
    Float z = x * Float(3.f);
    // Seeds z by hand with a one-lane adjoint and then runs the traversal as a separate step. The
    // 2 counts for all three lanes, so each lane of x receives 2 * 3 = 6.
    ad_accum_grad(z.index(), *literal(JitBackend_LLVM, 2.f));
    ad_traverse();
    EXPECT_EQ(x.grad().to_vector(), std::vector<float>(3, 6.f));
}

TEST_F(GradientFlow, BackwardPassFusesWithTheForwardWork) {
    std::vector<float> points(5000);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = float(i) / 1000.f;
    Float x = Float::from_vector(points);
    x.enable_grad();
    Float y = exp(x) * x + sincos(x).first;
    ad_backward(y.index());
    // The counters restart after the backward pass, so the single kernel counted is the one that
    // reading the gradient launches.
    jit_stats_reset();
    std::vector<float> grad = x.grad().to_vector();
    EXPECT_EQ(jit_stats().kernels_launched, 1u);
    // The stride samples six lanes spread over the range. The expected value is the derivative of
    // exp(v) * v + sin(v), and the tolerance grows with its exponential part, which passes 800
    // near v = 5.
    for (size_t i = 0; i < points.size(); i += 997) {
        double v = points[i];
        EXPECT_NEAR(grad[i], std::exp(v) * (1 + v) + std::cos(v), 1e-5 * (1 + std::exp(v) * (1 + v)));
    }
}

// Parameters of one lane (a scene's lobe width, a wall's absorption) collect
// sums over the same long backward chain; the chain must be computed once for
// all of them, not once per parameter.
TEST_F(GradientFlow, OneLaneParametersShareTheirBackwardChain) {
    struct Run {
        std::vector<float> grads;
        size_t evaluated;
    };
    // Builds the same loss each time and varies only which parameters have a gradient, so the runs
    // differ in nothing but the backward work asked for.
    auto run = [](std::vector<bool> with_grad) {
        Float p[3] = {Float(0.9f), Float(0.1f), Float(1.1f)};
        for (int k = 0; k < 3; ++k)
            if (with_grad[k])
                p[k].enable_grad();
        Float y = Float::from_vector(std::vector<float>(1000, 0.5f));
        // The adjoint of each step passes through all later ones, and the gradients of p[0] and
        // p[1] gather a share from each of the 200 steps. This is the long chain that the
        // parameters have in common.
        for (int i = 0; i < 200; ++i)
            y = y * p[0] + p[1];
        Float loss = y * p[2];
        // The reset comes before the backward pass and the count is taken after the reads, so it
        // includes all work either of them causes. The gradients are read one after another; a
        // chain computed anew for each read would show here.
        jit_stats_reset();
        ad_backward(loss.index());
        Run r;
        for (int k = 0; k < 3; ++k)
            r.grads.push_back(with_grad[k] ? p[k].grad().read(0) : 0.f);
        r.evaluated = jit_stats().nodes_evaluated;
        return r;
    };
    // The gradients are compared exactly: asking for several at once may change the cost but not
    // one bit of a finite result.
    Run all = run({true, true, true}), first = run({true, false, false});
    EXPECT_EQ(all.grads[0], first.grads[0]);
    EXPECT_EQ(all.grads[1], run({false, true, false}).grads[1]);
    EXPECT_EQ(all.grads[2], run({false, false, true}).grads[2]);
    // Multiplying before dividing keeps the integer bound precise: if one parameter costs 1000
    // nodes, three must stay below 1500.
    EXPECT_LT(all.evaluated, first.evaluated * 3 / 2) << "three parameters cost about one";
}

// The backward pass computes again, inside its kernel, the forward values
// it needs; computing them first instead, one operation per kernel, must
// give the same bits: the same arithmetic in the same order.
TEST_F(GradientFlow, FusedAndUnfusedBackwardPassesAgreeToTheBit) {
    auto gradients = [](bool unfused) {
        std::vector<float> points(20000);
        // The lanes run from -1 to 0.999 in steps of 0.001, repeated ten times.
        for (size_t i = 0; i < points.size(); ++i)
            points[i] = float(i % 2000) * 1e-3f - 1.f;
        Float x = Float::from_vector(points), p[3] = {Float(0.9f), Float(0.2f), Float(1.3f)};
        x.enable_grad();
        for (Float &v : p)
            v.enable_grad();
        // In the unfused run this evaluates a value as soon as it is built; in the fused run it
        // passes it through. Each operation below needs its own call, since one left unwrapped
        // would fuse with the next and weaken the comparison.
        auto e = [unfused](Float v) {
            if (unfused)
                jit_var_eval(v.jit_index());
            return v;
        };
        Float y = x;
        for (int i = 0; i < 10; ++i) {
            y = e(fmadd(y, p[0], p[1]));
            y = e(e(sincos(y).first) * p[2]);
            // The leaf x enters again in each round, so its gradient collects contributions from
            // all ten as well as from the start of the chain.
            y = e(e(exp(e(-e(y * y)))) + x);
            // The denominator is at least p[0] = 0.9, so the division stays finite.
            y = e(y / e(e(abs(y)) + p[0]));
        }
        Float loss = sum(e(y * y));
        jit_stats_reset();
        ad_backward(loss.index());
        // The result holds 20000 lane gradients followed by the three one-lane gradients, so its
        // last element belongs to p[2].
        std::vector<float> out = x.grad().to_vector();
        for (const Float &v : p)
            out.push_back(v.grad().read(0));
        if (!unfused) { // the lanes' work in one kernel, with one-lane work before and after it
            EXPECT_LE(jit_stats().kernels_launched, 3u);
        }
        return out;
    };
    std::vector<float> fused = gradients(false), unfused = gradients(true);
    ASSERT_EQ(fused.size(), unfused.size());
    size_t differing = 0;
    // Differences are counted, so a mismatch gives one number in place of thousands of failures.
    for (size_t i = 0; i < fused.size(); ++i)
        differing += !same(fused[i], unfused[i]);
    EXPECT_EQ(differing, 0u);
    // Two runs could agree on a useless result; this makes sure that the gradient of p[2] is a
    // finite number other than zero.
    EXPECT_TRUE(std::isfinite(fused.back()) && fused.back() != 0);
}

/* Lanes that a select drops */

// A lane dropped by a select gets an adjoint of zero; it must add nothing to
// any gradient, even where its local derivatives are infinite or NaN.
struct MaskedCase {
    // x has many lanes and p has one. The derivatives are closed forms, called just for lanes
    // where x is positive, so they need not handle zero or negative x.
    const char *name;
    Float (*f)(const Float &x, const Float &p);
    double (*df_dx)(double x, double p);
    double (*df_dp)(double x, double p);
};

// Each function has an infinite or NaN value or derivative somewhere at x <= 0. In zero_over_zero
// the references are those of the simplified form p, hence 0 and 1, though the code really divides
// 0 by 0 in the dropped lanes.
const MaskedCase masked_cases[] = {
    {"quotient", [](const Float &x, const Float &p) { return p / x; },
     [](double x, double p) { return -p / (x * x); }, [](double x, double) { return 1 / x; }},
    {"zero_over_zero", [](const Float &x, const Float &p) { return (x * p) / x; },
     [](double, double) { return 0.0; }, [](double, double) { return 1.0; }},
    {"reciprocal_square_root", [](const Float &x, const Float &p) { return p * rsqrt(x); },
     [](double x, double p) { return -0.5 * p / (x * std::sqrt(x)); }, [](double x, double) { return 1 / std::sqrt(x); }},
    {"logarithm", [](const Float &x, const Float &p) { return p * log(x); },
     [](double x, double p) { return p / x; }, [](double x, double) { return std::log(x); }},
    {"square_root", [](const Float &x, const Float &p) { return sqrt(x * p); },
     [](double x, double p) { return 0.5 * std::sqrt(p / x); }, [](double x, double p) { return 0.5 * std::sqrt(x / p); }},
    {"cotangent", [](const Float &x, const Float &p) { return exp(-sqr(rcp(x * p))); },
     [](double x, double p) { double c = 1 / (x * p); return 2 * c * c / x * std::exp(-c * c); },
     [](double x, double p) { double c = 1 / (x * p); return 2 * c * c / p * std::exp(-c * c); }},
};

void PrintTo(const MaskedCase &c, std::ostream *os) { *os << c.name; }

class MaskedLanes : public BalancedWith<::testing::TestWithParam<MaskedCase>> {};

TEST_P(MaskedLanes, AddNothingToAnyGradient) {
    const MaskedCase &c = GetParam();
    // Lanes 1, 3 and 5 are kept. The others hold both signed zeros and a negative number, all of
    // which fail x > 0.
    const std::vector<float> points = {0.f, 1.5f, -0.f, 4.f, -2.f, 0.25f};
    const double p0 = 0.7;
    Float x = Float::from_vector(points), p = Float(float(p0));
    x.enable_grad();
    p.enable_grad();
    // A dropped lane still has its derivative computed, and zero times infinity is NaN. One such
    // lane would spoil the gradient of p as well, because that gradient sums over all lanes.
    Float loss = sum(select(x > Float(0.f), c.f(x, p), Float(0.f)));
    ad_backward(loss.index());
    std::vector<float> dx = x.grad().to_vector();
    // Sums the derivative by p over the kept lanes. For the quotient this is 1/1.5 + 1/4 + 1/0.25,
    // about 4.917.
    double dp = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        double want = points[i] > 0 ? c.df_dx(points[i], p0) : 0.0;
        dp += points[i] > 0 ? c.df_dp(points[i], p0) : 0.0;
        // A NaN gradient fails this check too, since no comparison with NaN holds.
        EXPECT_NEAR(dx[i], want, 1e-5 * std::max(1.0, std::fabs(want))) << "lane " << i << " at " << points[i];
    }
    EXPECT_NEAR(p.grad().read(0), dp, 1e-5 * std::max(1.0, std::fabs(dp)));
}

INSTANTIATE_TEST_SUITE_P(, MaskedLanes, ::testing::ValuesIn(masked_cases),
                         [](const auto &info) { return std::string(info.param.name); });

/* The two helpers of math.h that work on gradient nodes */

TEST_F(GradientFlow, SafeSqrtHasAFiniteGradientAtZero) {
    // The derivative of the root is 1 / (2 sqrt(x)): 0.25 at 4 and 500 at 1e-6, but infinite at 0.
    // The gradient there and below zero must be 0, while the tiny positive lane shows that the
    // true slope is kept close to zero.
    Float x = Float::from_vector({0, -1, 4, 1e-6f});
    x.enable_grad();
    Float y = safe_sqrt(x);
    EXPECT_EQ(y.to_vector(), (std::vector<float>{0, 0, 2, sqrt(1e-6f)}));
    ad_backward(y.index());
    std::vector<float> grad = x.grad().to_vector();
    EXPECT_EQ(grad[0], 0.f);
    EXPECT_EQ(grad[1], 0.f);
    EXPECT_FLOAT_EQ(grad[2], 0.25f);
    EXPECT_FLOAT_EQ(grad[3], 500.f);
}

TEST_F(GradientFlow, ReplaceGradJoinsOneValueWithAnotherGradient) {
    Float x = Float::from_vector({1, 2, 3});
    x.enable_grad();
    // The value comes from the first operand and the gradient from the second: the result reads x
    // squared, yet its derivative is 3 and not 2x.
    Float r = replace_grad(x * x, x * Float(3.f));
    EXPECT_EQ(r.to_vector(), (std::vector<float>{1, 4, 9}));
    ad_backward(r.index());
    EXPECT_EQ(x.grad().to_vector(), std::vector<float>(3, 3.f));

    // Value of four lanes, gradient of one: the adjoint sums over the lanes.
    Float w(0.5f);
    w.enable_grad();
    // The product w * 2 has one lane, so it takes the sum of four adjoints of 1, and w receives 4
    // * 2 = 8.
    Float wide = replace_grad(Float::from_vector({1, 2, 3, 4}), w * Float(2.f));
    ad_backward((wide * Float(1.f)).index());
    EXPECT_EQ(w.grad().read(0), 8.f);

    // Sizes 3 and 4 cannot be matched by broadcasting, unlike the pair of one and four lanes
    // above.
    EXPECT_EQ(failure_of([] { replace_grad(Float::full(1.f, 3), Float::full(1.f, 4)); }),
              "replace_grad() : incompatible input sizes (3 and 4)");
}

} // namespace
} // namespace zarn::test
