/*
 * Evaluator: runs kernels. The block interpreter is the reference
 * implementation; a native code generator can take its place without the
 * recorder or the scheduler noticing.
 */
#pragma once

#include <cstddef>

#include "kernel.h"

namespace zarn {

/// What one run cost, for the statistics.
struct RunReport {
    size_t scratch_bytes = 0; ///< scratch memory each worker needed
    bool compiled = false;    ///< new native code was made for it
    bool cache_hit = false;   ///< it reused native code made before
    size_t evicted = 0;       ///< compiled kernels dropped from the cache to make room
};

class Evaluator {
public:
    virtual ~Evaluator() = default;

    /// Computes every output of `kernel` for all its lanes, spreading blocks
    /// of lanes over the shared thread pool.
    virtual RunReport run(const Kernel &kernel) = 0;
};

} // namespace zarn
