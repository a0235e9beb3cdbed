/*
 * How many threads evaluations use: ZARN_THREADS must be a whole number of
 * threads within bounds, and a bad value fails naming the variable instead
 * of starting threads until the machine gives up.
 */
#include <cstdlib>
#include <optional>
#include <string>

#include "restores_evaluator.h"
#include "zarn_test.h"

namespace zarn::test {
namespace {

/// Sets ZARN_THREADS for one test; restores it and the pool's size after.
class ThreadSetting : public test_support::RestoresEvaluator<Balanced> {
protected:
    void SetUp() override {
        RestoresEvaluator::SetUp();
        if (const char *old = std::getenv("ZARN_THREADS"))
            m_old = old;
    }
    void TearDown() override {
        if (m_old)
            setenv("ZARN_THREADS", m_old->c_str(), 1);
        else
            unsetenv("ZARN_THREADS");
        RestoresEvaluator::TearDown();
    }
    static void set(const char *value) { setenv("ZARN_THREADS", value, 1); }

private:
    std::optional<std::string> m_old;
};

TEST_F(ThreadSetting, RejectsAnythingButAWholeNumberFromOneToTheBound) {
    for (const char *bad : {"-1", "0", "1025", "18446744073709551615", "18446744073709551616", "4x", "x4", " 4",
                            "+4", "2.5"}) {
        set(bad);
        EXPECT_EQ(failure_of([] { jit_set_thread_count(0); }),
                  std::string("ZARN_THREADS: expected a whole number of threads from 1 to 1024, got \"") + bad + "\"");
    }
    EXPECT_EQ(failure_of([] { jit_set_thread_count(1025); }),
              "jit_set_thread_count(): expected at most 1024 threads, got 1025");
}

TEST_F(ThreadSetting, TakesAValidCountAndEvaluatesOnIt) {
    for (const char *good : {"1", "3"}) {
        set(good);
        jit_set_thread_count(0);
        EXPECT_EQ(jit_thread_count(), std::stoul(good));
        Var x(jit_var_counter(JitBackend_LLVM, 100000));
        Var top(jit_var_reduce(*Var(jit_var_add(*x, *literal(JitBackend_LLVM, 1u))), ReduceOp_Max));
        EXPECT_EQ(read_all<uint32_t>(top), std::vector<uint32_t>{100000});
    }
}

} // namespace
} // namespace zarn::test
