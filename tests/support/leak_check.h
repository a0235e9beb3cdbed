/*
 * A fixture that fails a test which leaves an object, an array variable or a
 * gradient node alive.
 */
#pragma once

#include <gtest/gtest.h>

#include "kelvane/object.h"
#include "zarn/jit.h"

namespace test_support {

class LeakCheck : public ::testing::Test {
protected:
    void SetUp() override {
        m_objects = kelvane::live_objects();
        JitStats stats = jit_stats();
        m_variables = stats.live_variables;
        m_grad_nodes = stats.live_grad_nodes;
    }
    void TearDown() override {
        EXPECT_EQ(kelvane::live_objects(), m_objects) << "objects left alive";
        JitStats stats = jit_stats();
        EXPECT_EQ(stats.live_variables, m_variables) << "array variables left alive";
        EXPECT_EQ(stats.live_grad_nodes, m_grad_nodes) << "gradient nodes left alive";
    }

private:
    size_t m_objects = 0, m_variables = 0, m_grad_nodes = 0;
};

} // namespace test_support
