/*
 * The block interpreter's inner loops: one function per operation, result
 * type and choice of uniform operands, picked once per kernel so that the
 * loops over lanes hold no branches on the operation.
 */
#pragma once

#include <cstddef>

#include "kernel.h"

namespace zarn {

/// Computes `count` lanes into `out` from the operands `in`; `offset` is the
/// index of the first lane (for the counter).
using StepFn = void (*)(void *out, const void *const *in, size_t count, size_t offset);

/// The loop for `ins`; bit k of `uniform` says that operand k holds one value
/// for all lanes. A Sum's loop adds lane i into accumulator (offset + i) mod
/// 16 of the SumAccumulators at `out` (kernel_sum.h).
StepFn resolve_step(const Instruction &ins, unsigned uniform);

} // namespace zarn
