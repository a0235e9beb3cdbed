/*
 * Scheduling: turning queued variables into kernels. jit_eval takes every
 * queued variable and all the unevaluated work it needs, builds one kernel
 * per back end and lane count, and runs them, size-1 work first (larger
 * kernels read its results from memory). Queued variables become memory;
 * everything else lives only inside the kernels.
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
