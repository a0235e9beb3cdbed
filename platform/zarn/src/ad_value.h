/*
 * Value: an owning handle of a JIT variable inside zarn-extra, with the
 * arithmetic that derivative formulas need, so they read like the math.
 * Plain floats become literals of one lane on the other operand's back end.
 */
#pragma once

#include <cstdint>
#include <utility>

#include "zarn/jit.h"

namespace zarn::ad {

class Value {
public:
    Value() = default;
    Value(const Value &other) : m_index(other.m_index) { jit_var_inc_ref_impl(m_index); }
    Value(Value &&other) noexcept : m_index(std::exchange(other.m_index, 0)) {}
    ~Value() { jit_var_dec_ref_impl(m_index); }
    Value &operator=(Value other) noexcept {
        std::swap(m_index, other.m_index);
        return *this;
    }

    static Value steal(uint32_t index) {
        Value v;
        v.m_index = index;
        return v;
    }
    static Value borrow(uint32_t index) {
        jit_var_inc_ref_impl(index);
        return steal(index);
    }
    static Value literal(JitBackend backend, float value, size_t size = 1) {
        return steal(jit_var_literal(backend, VarType_Float32, &value, size, 0));
    }

    uint32_t index() const { return m_index; }
    uint32_t release() { return std::exchange(m_index, 0); }
    explicit operator bool() const { return m_index != 0; }
    size_t size() const { return jit_var_size(m_index); }
    JitBackend backend() const { return jit_var_backend(m_index); }

private:
    uint32_t m_index = 0;
};

inline Value operator+(const Value &a, const Value &b) { return Value::steal(jit_var_add(a.index(), b.index())); }
inline Value operator-(const Value &a, const Value &b) { return Value::steal(jit_var_sub(a.index(), b.index())); }
inline Value operator*(const Value &a, const Value &b) { return Value::steal(jit_var_mul(a.index(), b.index())); }
inline Value operator/(const Value &a, const Value &b) { return Value::steal(jit_var_div(a.index(), b.index())); }
inline Value operator-(const Value &a) { return Value::steal(jit_var_neg(a.index())); }
inline Value operator*(float a, const Value &b) { return Value::literal(b.backend(), a) * b; }
inline Value operator/(float a, const Value &b) { return Value::literal(b.backend(), a) / b; }

inline Value operator<(const Value &a, const Value &b) { return Value::steal(jit_var_lt(a.index(), b.index())); }
inline Value operator>(const Value &a, float b) { return Value::steal(jit_var_gt(a.index(), Value::literal(a.backend(), b).index())); }
inline Value operator<(const Value &a, float b) { return Value::steal(jit_var_lt(a.index(), Value::literal(a.backend(), b).index())); }

/// a * b, and 0 wherever b is 0 whatever a is.
inline Value mul_or_zero(const Value &a, const Value &b) {
    return Value::steal(jit_var_mul_or_zero(a.index(), b.index()));
}
inline Value rcp(const Value &a) { return Value::steal(jit_var_rcp(a.index())); }
inline Value exp(const Value &a) { return Value::steal(jit_var_exp(a.index())); }
inline Value select(const Value &mask, const Value &t, const Value &f) {
    return Value::steal(jit_var_select(mask.index(), t.index(), f.index()));
}
inline Value sum(const Value &a) { return Value::steal(jit_var_reduce(a.index(), ReduceOp_Sum)); }

} // namespace zarn::ad
