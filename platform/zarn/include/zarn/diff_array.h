/*
 * DiffArray: an owning C++ handle of a differentiable float variable
 * (64-bit index: low half the JIT value, high half the gradient node).
 * Copy takes a reference, move takes the index and leaves 0, destruction
 * releases it. Plain floats mixed into arithmetic become literals of one
 * lane on the array's own back end.
 */
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "zarn/ad.h"
#include "zarn/jit_array.h"

namespace zarn {

template <JitBackend Backend, typename Value = float> class DiffArray {
    static_assert(std::is_same_v<Value, float>, "only single-precision arrays are provided");

public:
    using MaskType = JitMask<Backend>;
    static constexpr JitBackend backend = Backend;

    DiffArray() = default;
    DiffArray(const DiffArray &other) : m_index(ad_var_copy_ref_impl(other.m_index)) {}
    DiffArray(DiffArray &&other) noexcept : m_index(std::exchange(other.m_index, 0)) {}
    ~DiffArray() { ad_var_dec_ref_impl(m_index); }

    DiffArray &operator=(const DiffArray &other) {
        uint64_t copy = ad_var_copy_ref_impl(other.m_index);
        ad_var_dec_ref_impl(std::exchange(m_index, copy));
        return *this;
    }
    DiffArray &operator=(DiffArray &&other) noexcept {
        if (this != &other)
            ad_var_dec_ref_impl(std::exchange(m_index, std::exchange(other.m_index, 0)));
        return *this;
    }

    /// A literal of one lane.
    DiffArray(float value) : m_index(literal_index(value)) {}
    DiffArray(double value) : DiffArray(static_cast<float>(value)) {}
    DiffArray(int value) : DiffArray(static_cast<float>(value)) {}

    /// Takes over a 64-bit index that the caller owns.
    static DiffArray steal(uint64_t index) {
        DiffArray result;
        result.m_index = index;
        return result;
    }
    /// Takes a new reference to a 64-bit index that the caller keeps.
    static DiffArray borrow(uint64_t index) { return steal(ad_var_inc_ref_impl(index)); }
    /// A constant holding a new reference to a JIT float variable.
    static DiffArray from_jit(uint32_t jit_index) { return steal(ad_var_from_jit(jit_index)); }
    /// A constant holding a copy of `values`.
    static DiffArray from_vector(const std::vector<float> &values) {
        return steal(jit_var_mem_copy(Backend, VarType_Float32, values.data(), values.size()));
    }
    /// A constant that takes the vector's memory over, uncopied.
    static DiffArray from_vector(std::vector<float> &&values) {
        return steal(adopt_vector(Backend, VarType_Float32, std::move(values)));
    }
    static DiffArray full(float value, size_t size) {
        uint32_t lit = jit_var_literal(Backend, VarType_Float32, &value, size, 0);
        DiffArray result = from_jit(lit);
        jit_var_dec_ref_impl(lit);
        return result;
    }

    uint64_t index() const { return m_index; }
    uint32_t jit_index() const { return static_cast<uint32_t>(m_index); }
    uint32_t grad_node() const { return static_cast<uint32_t>(m_index >> 32); }
    uint64_t release() { return std::exchange(m_index, 0); }
    size_t size() const { return m_index ? jit_var_size(jit_index()) : 0; }

    float read(size_t i) const {
        float value = 0.f;
        jit_var_read(jit_index(), i, &value);
        return value;
    }
    std::vector<float> to_vector() const {
        std::vector<float> out(size());
        if (!out.empty())
            jit_var_copy_out(jit_index(), out.data());
        return out;
    }

    /* Gradients */
    void enable_grad() { *this = steal(ad_var_enable_grad(m_index)); }
    bool grad_enabled() const { return grad_node() != 0; }
    DiffArray grad() const {
        uint32_t g = ad_grad(m_index);
        DiffArray result = from_jit(g);
        jit_var_dec_ref_impl(g);
        return result;
    }
    void clear_grad() { ad_clear_grad(m_index); }

    /* Arithmetic */
    friend DiffArray operator+(const DiffArray &a, const DiffArray &b) { return steal(ad_var_add(a.m_index, b.m_index)); }
    friend DiffArray operator-(const DiffArray &a, const DiffArray &b) { return steal(ad_var_sub(a.m_index, b.m_index)); }
    friend DiffArray operator*(const DiffArray &a, const DiffArray &b) { return steal(ad_var_mul(a.m_index, b.m_index)); }
    friend DiffArray operator/(const DiffArray &a, const DiffArray &b) { return steal(ad_var_div(a.m_index, b.m_index)); }
    DiffArray operator-() const { return steal(ad_var_neg(m_index)); }
    DiffArray &operator+=(const DiffArray &b) { return *this = *this + b; }
    DiffArray &operator-=(const DiffArray &b) { return *this = *this - b; }
    DiffArray &operator*=(const DiffArray &b) { return *this = *this * b; }
    DiffArray &operator/=(const DiffArray &b) { return *this = *this / b; }

    /* Comparisons of the values */
    friend MaskType operator<(const DiffArray &a, const DiffArray &b) { return MaskType::steal(jit_var_lt(a.jit_index(), b.jit_index())); }
    friend MaskType operator<=(const DiffArray &a, const DiffArray &b) { return MaskType::steal(jit_var_le(a.jit_index(), b.jit_index())); }
    friend MaskType operator>(const DiffArray &a, const DiffArray &b) { return MaskType::steal(jit_var_gt(a.jit_index(), b.jit_index())); }
    friend MaskType operator>=(const DiffArray &a, const DiffArray &b) { return MaskType::steal(jit_var_ge(a.jit_index(), b.jit_index())); }
    friend MaskType operator==(const DiffArray &a, const DiffArray &b) { return MaskType::steal(jit_var_eq(a.jit_index(), b.jit_index())); }
    friend MaskType operator!=(const DiffArray &a, const DiffArray &b) { return MaskType::steal(jit_var_neq(a.jit_index(), b.jit_index())); }

private:
    static uint64_t literal_index(float value) {
        uint32_t lit = jit_var_f32(Backend, value);
        uint64_t result = ad_var_from_jit(lit);
        jit_var_dec_ref_impl(lit);
        return result;
    }

    uint64_t m_index = 0;
};

template <typename T> struct is_diff_array : std::false_type {};
template <JitBackend B, typename V> struct is_diff_array<DiffArray<B, V>> : std::true_type {};
template <typename T> inline constexpr bool is_diff_array_v = is_diff_array<T>::value;

} // namespace zarn
