/*
 * A fixture (on `Base`) for tests that switch the evaluator or change the
 * thread count: both are put back after each test, before `Base` checks
 * what the test left, so that the next test runs as the suite was started.
 */
#pragma once

#include <cstddef>

#include "zarn/jit.h"

namespace test_support {

template <class Base> class RestoresEvaluator : public Base {
protected:
    void SetUp() override {
        Base::SetUp();
        m_evaluator = jit_evaluator();
        m_threads = jit_thread_count();
    }
    void TearDown() override {
        jit_set_evaluator(m_evaluator);
        jit_set_thread_count(m_threads);
        Base::TearDown();
    }

private:
    JitEvaluator m_evaluator{};
    size_t m_threads = 0;
};

} // namespace test_support
