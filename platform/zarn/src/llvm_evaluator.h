/*
 * The native evaluator: each kernel becomes machine code for this CPU,
 * made once per kernel shape and kept in a cache. Only this evaluator's
 * sources see LLVM.
 */
#pragma once

#include <memory>

#include "evaluator.h"

namespace zarn {

std::unique_ptr<Evaluator> make_llvm_evaluator();

} // namespace zarn
