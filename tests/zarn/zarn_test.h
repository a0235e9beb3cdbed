/*
 * Shared by the zarn tests: a fixture that checks every test leaves no
 * variable, gradient node or buffer behind, and a small owning handle for
 * calling the C interface directly.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "zarn/ad.h"
#include "zarn/jit.h"

namespace zarn::test {

/// A fixture (on `Base`) whose tests must leave the statistics as they found them.
template <class Base> class BalancedWith : public Base {
protected:
    void SetUp() override { m_before = jit_stats(); }
    void TearDown() override {
        JitStats after = jit_stats();
        EXPECT_EQ(after.live_variables, m_before.live_variables) << "JIT variables leaked";
        EXPECT_EQ(after.live_grad_nodes, m_before.live_grad_nodes) << "gradient nodes leaked";
        EXPECT_EQ(after.memory_bytes, m_before.memory_bytes) << "buffers leaked";
    }
    JitStats m_before{};
};
using Balanced = BalancedWith<::testing::Test>;

/// Owns one reference to a JIT variable.
class Var {
public:
    Var() = default;
    explicit Var(uint32_t index) : m_index(index) {}
    Var(const Var &o) : m_index(o.m_index) { jit_var_inc_ref_impl(m_index); }
    Var(Var &&o) noexcept : m_index(std::exchange(o.m_index, 0)) {}
    Var &operator=(Var o) noexcept {
        std::swap(m_index, o.m_index);
        return *this;
    }
    ~Var() { jit_var_dec_ref_impl(m_index); }
    uint32_t operator*() const { return m_index; }

private:
    uint32_t m_index = 0;
};

template <class T> constexpr VarType type_of() {
    if constexpr (std::is_same_v<T, float>)
        return VarType_Float32;
    else if constexpr (std::is_same_v<T, uint32_t>)
        return VarType_UInt32;
    else
        return VarType_Bool;
}

template <class T> Var memory(JitBackend backend, const std::vector<T> &values) {
    return Var(jit_var_mem_copy(backend, type_of<T>(), values.data(), values.size()));
}

/// Booleans travel as one byte each.
inline Var bools(JitBackend backend, const std::vector<uint8_t> &values) {
    return Var(jit_var_mem_copy(backend, VarType_Bool, values.data(), values.size()));
}

template <class T> Var literal(JitBackend backend, T value, size_t size = 1) {
    return Var(jit_var_literal(backend, type_of<T>(), &value, size, 0));
}

template <class T> std::vector<T> read_all(const Var &v) {
    std::vector<T> out(jit_var_size(*v));
    if (!out.empty())
        jit_var_copy_out(*v, out.data());
    return out;
}

inline uint32_t bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

/// Bitwise equal, with every NaN equal to every other.
inline bool same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b); }

/// Distance in units in the last place (NaNs equal to each other only).
inline int64_t ulps(float a, float b) {
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b) ? 0 : INT64_MAX;
    auto ordered = [](float x) {
        int64_t i = int32_t(bits(x));
        return i < 0 ? int64_t(INT32_MIN) - i : i;
    };
    int64_t d = ordered(a) - ordered(b);
    return d < 0 ? -d : d;
}

/// The message of the failure `f` reports, or "" if it does not fail.
inline std::string failure_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

inline const char *backend_label(JitBackend b) { return b == JitBackend_CUDA ? "CUDA" : "LLVM"; }

} // namespace zarn::test
