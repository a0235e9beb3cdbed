/*
 * Evaluator: runs kernels. The block interpreter is the reference
 * implementation; a native code generator can take its place without the
 * recorder or the scheduler noticing.
 */
#pragma once

#include <cstddef>

#include "kernel.h"

namespace zarn {

class Evaluator {
public:
    virtual ~Evaluator() = default;

    /// Computes every output of `kernel` for all its lanes. Returns the bytes
    /// of scratch memory the run needed.
    virtual size_t run(const Kernel &kernel) = 0;
};

} // namespace zarn
