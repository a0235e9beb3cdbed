/*
 * Scheduling: turning queued variables into kernels. jit_eval takes every
 * queued variable and all the unevaluated work it needs and builds one
 * kernel per back end, lane count and phase: a sum is computed inside the
 * kernel of its operand, and work that reads it runs in a later phase.
 * In a phase, work of one lane runs first (larger kernels load its
 * results). Queued variables and sums become memory; everything else lives
 * only inside the kernels, computed again where a later phase needs it
 * unless storing it is cheaper.
 */
#pragma once

#include <cstdint>

#include "evaluator.h"
#include "registry.h"

namespace zarn {

/// Queues `index`; false if it is already evaluated. Expects the lock held.
bool schedule(Registry &r, uint32_t index);
/// Evaluates everything queued. Expects the lock held.
void evaluate_scheduled(Registry &r);
/// Makes `index` a literal or memory, evaluating the queue if needed.
void evaluate(Registry &r, uint32_t index);

/// The evaluator that runs kernels (see jit_set_evaluator); expects the lock held.
Evaluator &evaluator();

} // namespace zarn
