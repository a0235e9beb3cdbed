/*
 * Differentiable arithmetic. Each operation computes its value with the JIT
 * operation of the same name and, when an operand has a gradient node,
 * records a node whose edges carry the local derivatives:
 *
 *   d(a b) = b da + a db            d(a / b) = da / b - (a / b) db / b
 *   d sqrt(a) = 0.5 / sqrt(a) da    d rsqrt(a) = -0.5 rsqrt(a)^3 da
 *   d rcp(a) = -rcp(a)^2 da         d log(a) = da / a
 *   d exp(a) = exp(a) da            d erf(a) = 2/sqrt(pi) exp(-a^2) da
 *   d sin(a) = cos(a) da            d cos(a) = -sin(a) da
 *   d |a| = sign(a) da, with sign(0) = sign(NaN) = 0
 *
 * min, max and select send the whole adjoint to the operand they chose and
 * none to the other; min and max choose as their values do (a NaN first
 * operand is kept).
 */
#include <utility>

#include "ad_graph.h"
#include "zarn/ad.h"

namespace zarn::ad {
namespace {

/// An operation's value and the edges of its node, if it gets one.
class Result {
public:
    explicit Result(Value value) : m_value(std::move(value)) {}

    void identity(uint64_t operand) { add(operand, EdgeKind::Identity, Value()); }
    void negate(uint64_t operand) { add(operand, EdgeKind::Negate, Value()); }
    /// Only computes the weight when the operand has a node.
    template <class Weight> void scale(uint64_t operand, Weight &&weight) {
        if (node_of(operand))
            add(operand, EdgeKind::Scale, weight());
    }
    void selected(uint64_t operand, const Value &mask) { add(operand, EdgeKind::Selected, mask); }
    void rejected(uint64_t operand, const Value &mask) { add(operand, EdgeKind::Rejected, mask); }

    const Value &value() const { return m_value; }

    uint64_t finish() {
        if (m_count == 0)
            return m_value.release();
        Edge edges[3];
        for (uint32_t k = 0; k < m_count; ++k)
            edges[k] = {m_sources[k], m_kinds[k], m_weights[k].index()};
        size_t size = m_value.size();
        JitBackend backend = m_value.backend();
        Graph &g = graph();
        std::lock_guard guard(g.mutex);
        uint32_t node = g.create(size, backend, false, edges, m_count);
        for (uint32_t k = 0; k < m_count; ++k)
            m_weights[k].release();
        return combine(m_value.release(), node);
    }

private:
    void add(uint64_t operand, EdgeKind kind, Value weight) {
        if (!node_of(operand))
            return;
        m_sources[m_count] = node_of(operand);
        m_kinds[m_count] = kind;
        m_weights[m_count] = std::move(weight);
        ++m_count;
    }

    Value m_value;
    uint32_t m_sources[3] = {0, 0, 0};
    EdgeKind m_kinds[3] = {};
    Value m_weights[3];
    uint32_t m_count = 0;
};

Value value(uint64_t index) { return Value::borrow(value_of(index)); }

Value jit(uint32_t (*op)(uint32_t), uint64_t a) { return Value::steal(op(value_of(a))); }
Value jit(uint32_t (*op)(uint32_t, uint32_t), uint64_t a, uint64_t b) {
    return Value::steal(op(value_of(a), value_of(b)));
}

/// sign(x), 0 at 0 and NaN
Value sign(const Value &x) {
    Value one = Value::literal(x.backend(), 1.f), zero = Value::literal(x.backend(), 0.f);
    return select(x > 0.f, one, select(x < 0.f, -one, zero));
}

} // namespace
} // namespace zarn::ad

using namespace zarn::ad;

uint64_t ad_var_add(uint64_t a, uint64_t b) {
    Result r(jit(jit_var_add, a, b));
    r.identity(a);
    r.identity(b);
    return r.finish();
}

uint64_t ad_var_sub(uint64_t a, uint64_t b) {
    Result r(jit(jit_var_sub, a, b));
    r.identity(a);
    r.negate(b);
    return r.finish();
}

uint64_t ad_var_mul(uint64_t a, uint64_t b) {
    Result r(jit(jit_var_mul, a, b));
    r.scale(a, [&] { return value(b); });
    r.scale(b, [&] { return value(a); });
    return r.finish();
}

uint64_t ad_var_div(uint64_t a, uint64_t b) {
    Result r(jit(jit_var_div, a, b));
    r.scale(a, [&] { return rcp(value(b)); });
    r.scale(b, [&] { return -(r.value() / value(b)); });
    return r.finish();
}

uint64_t ad_var_fma(uint64_t a, uint64_t b, uint64_t c) {
    Result r(Value::steal(jit_var_fma(value_of(a), value_of(b), value_of(c))));
    r.scale(a, [&] { return value(b); });
    r.scale(b, [&] { return value(a); });
    r.identity(c);
    return r.finish();
}

uint64_t ad_var_neg(uint64_t a) {
    Result r(jit(jit_var_neg, a));
    r.negate(a);
    return r.finish();
}

uint64_t ad_var_abs(uint64_t a) {
    Result r(jit(jit_var_abs, a));
    r.scale(a, [&] { return sign(value(a)); });
    return r.finish();
}

uint64_t ad_var_min(uint64_t a, uint64_t b) {
    Result r(jit(jit_var_min, a, b));
    if (node_of(a) || node_of(b)) {
        Value b_chosen = value(b) < value(a);
        r.rejected(a, b_chosen);
        r.selected(b, b_chosen);
    }
    return r.finish();
}

uint64_t ad_var_max(uint64_t a, uint64_t b) {
    Result r(jit(jit_var_max, a, b));
    if (node_of(a) || node_of(b)) {
        Value b_chosen = value(a) < value(b);
        r.rejected(a, b_chosen);
        r.selected(b, b_chosen);
    }
    return r.finish();
}

uint64_t ad_var_rcp(uint64_t a) {
    Result r(jit(jit_var_rcp, a));
    r.scale(a, [&] { return -(r.value() * r.value()); });
    return r.finish();
}

uint64_t ad_var_sqrt(uint64_t a) {
    Result r(jit(jit_var_sqrt, a));
    r.scale(a, [&] { return 0.5f / r.value(); });
    return r.finish();
}

uint64_t ad_var_rsqrt(uint64_t a) {
    Result r(jit(jit_var_rsqrt, a));
    r.scale(a, [&] { return -0.5f * (r.value() * r.value() * r.value()); });
    return r.finish();
}

uint64_t ad_var_exp(uint64_t a) {
    Result r(jit(jit_var_exp, a));
    r.scale(a, [&] { return r.value(); });
    return r.finish();
}

uint64_t ad_var_log(uint64_t a) {
    Result r(jit(jit_var_log, a));
    r.scale(a, [&] { return rcp(value(a)); });
    return r.finish();
}

uint64_t ad_var_erf(uint64_t a) {
    Result r(jit(jit_var_erf, a));
    r.scale(a, [&] {
        Value x = value(a);
        return 1.12837917f * exp(-(x * x));
    });
    return r.finish();
}

uint64_t ad_var_select(uint32_t mask, uint64_t t, uint64_t f) {
    Result r(Value::steal(jit_var_select(mask, value_of(t), value_of(f))));
    if (node_of(t) || node_of(f)) {
        Value m = Value::borrow(mask);
        r.selected(t, m);
        r.rejected(f, m);
    }
    return r.finish();
}

UInt64Pair ad_var_sincos(uint64_t a) {
    Result sine(jit(jit_var_sin, a)), cosine(jit(jit_var_cos, a));
    sine.scale(a, [&] { return cosine.value(); });
    cosine.scale(a, [&] { return -sine.value(); });
    uint64_t s = sine.finish();
    return {s, cosine.finish()};
}

uint64_t ad_var_sum(uint64_t a) {
    Result r(Value::steal(jit_var_reduce(value_of(a), ReduceOp_Sum)));
    r.identity(a);
    return r.finish();
}
