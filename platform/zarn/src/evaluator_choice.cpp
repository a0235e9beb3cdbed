/*
 * Which evaluator runs kernels: chosen by jit_set_evaluator, else by
 * ZARN_EVALUATOR (interpreter or llvm), else the native one when built.
 */
#include <cstdlib>
#include <cstring>
#include <memory>

#include "block_interpreter.h"
#include "registry.h"
#include "scheduler.h"
#ifdef ZARN_HAVE_LLVM
#include "llvm_evaluator.h"
#endif

namespace zarn {
namespace {

bool is_built(JitEvaluator which) {
#ifdef ZARN_HAVE_LLVM
    if (which == JitEvaluator_LLVM)
        return true;
#endif
    return which == JitEvaluator_Interpreter;
}

JitEvaluator default_choice() {
    const char *text = std::getenv("ZARN_EVALUATOR");
    if (text && std::strcmp(text, "interpreter") == 0)
        return JitEvaluator_Interpreter;
    if (text && std::strcmp(text, "llvm") == 0 && !is_built(JitEvaluator_LLVM))
        jit_fail("ZARN_EVALUATOR: the llvm evaluator is not built into this library");
    return is_built(JitEvaluator_LLVM) ? JitEvaluator_LLVM : JitEvaluator_Interpreter;
}

JitEvaluator &choice() {
    static JitEvaluator current = default_choice();
    return current;
}

} // namespace

Evaluator &evaluator() {
#ifdef ZARN_HAVE_LLVM
    if (choice() == JitEvaluator_LLVM) {
        static std::unique_ptr<Evaluator> native = make_llvm_evaluator();
        return *native;
    }
#endif
    static std::unique_ptr<Evaluator> interpreter = make_block_interpreter();
    return *interpreter;
}

} // namespace zarn

using namespace zarn;

void jit_set_evaluator(JitEvaluator which) {
    if (!is_built(which))
        jit_fail("jit_set_evaluator(): evaluator %d is not built into this library", int(which));
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    choice() = which;
}

JitEvaluator jit_evaluator(void) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    return choice();
}

int jit_has_evaluator(JitEvaluator which) { return is_built(which); }
