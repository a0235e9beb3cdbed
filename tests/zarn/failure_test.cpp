/*
 * Misuse is reported through jit_fail with a message that names the
 * operation and what was wrong, and leaves nothing behind.
 */
#include "zarn/diff_array.h"
#include "zarn_test.h"

namespace zarn::test {
namespace {

using Failures = Balanced;

// Each message is compared as a whole string, so the function name, the order of the two sizes and
// the type names are all part of what is tested. Rewording a message in the library means changing
// its row here.
TEST_F(Failures, NameTheOperationAndWhatWasWrong) {
    const JitBackend cuda = JitBackend_CUDA, llvm = JitBackend_LLVM;
    // The mask has three lanes to match neither operand of the select row, which is why that row
    // reports 3 and 4. Literals made without a size have one lane and broadcast, so the fma row
    // names the clash of its other two operands.
    Var three = literal(llvm, 1.f, 3), four = memory<float>(llvm, {1, 2, 3, 4});
    Var mask = bools(llvm, {1, 0, 1});
    // The calls capture the variables above by reference and run later, in the loop, so those
    // variables must be declared before the table and outlive it.
    struct Case {
        std::function<void()> call;
        const char *message;
    };
    const Case cases[] = {
        {[&] { (void) Var(jit_var_add(*three, *four)); }, "jit_var_add(): incompatible sizes (3 and 4)"},
        {[&] { (void) Var(jit_var_fma(*literal(llvm, 1.f), *three, *four)); }, "jit_var_fma(): incompatible sizes (3 and 4)"},
        {[&] { (void) Var(jit_var_select(*mask, *four, *four)); }, "jit_var_select(): incompatible sizes (3 and 4)"},
        {[&] { (void) Var(jit_var_mul(*literal(cuda, 1.f), *literal(llvm, 1.f))); }, "jit_var_mul(): mixed back ends (CUDA and LLVM)"},
        {[&] { (void) Var(jit_var_sqrt(*mask)); }, "jit_var_sqrt(): operands of type bool are not supported"},
        {[&] { (void) Var(jit_var_lt(*mask, *mask)); }, "jit_var_lt(): operands of type bool are not supported"},
        {[&] { (void) Var(jit_var_div(*literal(llvm, 1u), *literal(llvm, 2u))); }, "jit_var_div(): operands of type uint32 are not supported"},
        {[&] { (void) Var(jit_var_and(*three, *three)); }, "jit_var_and(): operands of type float32 are not supported"},
        {[&] { (void) Var(jit_var_add(*three, *literal(llvm, 1u))); }, "jit_var_add(): operand types differ (float32 and uint32)"},
        {[&] { (void) Var(jit_var_select(*three, *three, *three)); }, "jit_var_select(): the mask must be of type bool, not float32"},
        {[&] { (void) Var(jit_var_add(0, *three)); }, "jit_var_add(): 0 is not a live variable"},
        {[&] { (void) Var(jit_var_cast(*mask, VarType_Float32, 1)); }, "jit_var_cast(): cannot reinterpret bool as float32"},
        {[&] { (void) Var(jit_var_reduce(*mask, ReduceOp_Sum)); }, "jit_var_reduce(): booleans cannot be reduced"},
        {[&] { float x; jit_var_read(*three, 3, &x); }, "jit_var_read(): element 3 is out of range for a variable of size 3"},
        {[&] { (void) Var(jit_var_f32(JitBackend_None, 1.f)); }, "jit_var_literal(): invalid back end 0"},
        {[&] {
             // With a gradient enabled on one operand, the product must still fail with the same
             // text as the plain call, naming jit_var_mul().
             DiffArray<JitBackend_LLVM> a = DiffArray<JitBackend_LLVM>::full(1.f, 3), b = DiffArray<JitBackend_LLVM>::full(1.f, 4);
             a.enable_grad();
             (void) (a * b);
         },
         "jit_var_mul(): incompatible sizes (3 and 4)"},
        {[] { jit_fail("%s %zu %u %d %g", "all", size_t(18446744073709551615ull), 7u, -3, 0.25); },
         "all 18446744073709551615 7 -3 0.25"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failure_of(c.call), c.message);
}

// The flag outlives this test within the process, so the last call switches it back on for
// whatever runs next.
TEST(Flags, ObjectTraversalStartsEnabledAndToggles) {
    EXPECT_NE(jit_flag(JitFlag_EnableObjectTraversal), 0);
    jit_set_flag(JitFlag_EnableObjectTraversal, 0);
    EXPECT_EQ(jit_flag(JitFlag_EnableObjectTraversal), 0);
    jit_set_flag(JitFlag_EnableObjectTraversal, 1);
    EXPECT_NE(jit_flag(JitFlag_EnableObjectTraversal), 0);
}

} // namespace
} // namespace zarn::test
