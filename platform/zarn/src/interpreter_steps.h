/*
 * The block interpreter's inner loops: one function per operation, result
 * type and choice of uniform operands, picked once per kernel so that the
 * loops over lanes hold no branches on the operation.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel.h"

namespace zarn {

/// Computes `count` lanes into `out` from the operands `in`; `offset` is the
/// index of the first lane (for the counter).
using StepFn = void (*)(void *out, const void *const *in, size_t count, size_t offset);

/// The loop for `ins`; bit k of `uniform` says that operand k holds one value
/// for all lanes. A Sum's loop adds lane i into accumulator (offset + i) mod
/// 16 of the SumAccumulators at `out` (kernel_sum.h).
StepFn resolve_step(const Instruction &ins, unsigned uniform);

/// Computes `count` lanes of a gather into `out`: element index[i] of the
/// `length` elements at `table`, or 0 past its end. `uniform_index` says
/// that `index` holds one value for all lanes.
using GatherFn = void (*)(void *out, const uint32_t *index, const void *table, size_t length, size_t count,
                          bool uniform_index);

GatherFn resolve_gather(VarType type);

} // namespace zarn
