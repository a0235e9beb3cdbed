/*
 * The reference evaluator: interprets kernels block by block on the CPU.
 */
#pragma once

#include <memory>

#include "evaluator.h"

namespace zarn {

std::unique_ptr<Evaluator> make_block_interpreter();

} // namespace zarn
