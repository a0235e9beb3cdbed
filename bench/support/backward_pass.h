/*
 * One backward pass as the benchmarks time it: the adjoint of `loss` flows
 * back to the model's parameters, their gradients are read (which evaluates
 * the pass) and cleared for the next.
 */
#pragma once

#include <benchmark/benchmark.h>

#include "kelvane/parameter_gradients.h"
#include "zarn/ad.h"

namespace bench {

template <typename Float> void backward_pass(const Float &loss, kelvane::ParameterGradients<Float> &parameters) {
    ad_backward(loss.index());
    benchmark::DoNotOptimize(parameters.gradients());
    parameters.clear();
}

} // namespace bench
