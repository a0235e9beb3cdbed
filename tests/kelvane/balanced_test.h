/*
 * A fixture that fails a test which leaves an object or an array variable
 * alive, and helpers that read any variant's values as plain floats.
 */
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "kelvane/object.h"
#include "leak_check.h"
#include "zarn/jit.h"
#include "zarn/traits.h"

using BalancedTest = test_support::LeakCheck;

/// Sets a flag of the array library for one scope.
class ScopedJitFlag {
public:
    ScopedJitFlag(JitFlag flag, bool value) : m_flag(flag), m_old(jit_flag(flag)) { jit_set_flag(flag, value); }
    ~ScopedJitFlag() { jit_set_flag(m_flag, m_old); }

private:
    JitFlag m_flag;
    int m_old;
};

template <typename Float> std::vector<float> elements(const Float &x) {
    if constexpr (zarn::is_jit_v<Float>)
        return x.to_vector();
    else
        return {x};
}

/// channels[c][lane]
template <typename Spectrum> std::vector<std::vector<float>> channels(const Spectrum &s) {
    std::vector<std::vector<float>> result;
    for (const auto &channel : s.entries)
        result.push_back(elements(channel));
    return result;
}
