#include <atomic>

#include "internal.h"
#include "registry.h"

namespace {

std::atomic<int64_t> live_grad_nodes{0};

} // namespace

using namespace zarn;

void jit_stats_count_grad_nodes(int64_t delta) { live_grad_nodes += delta; }

JitStats jit_stats(void) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    JitStats stats;
    stats.live_variables = r.live_variables();
    stats.live_grad_nodes = static_cast<size_t>(live_grad_nodes.load());
    stats.kernels_launched = r.kernels_launched;
    stats.nodes_evaluated = r.nodes_evaluated;
    stats.memory_bytes = Buffer::live_bytes();
    stats.peak_scratch_bytes = r.peak_scratch_bytes;
    stats.kernels_compiled = r.kernels_compiled;
    stats.kernel_cache_hits = r.kernel_cache_hits;
    stats.kernels_cached = r.kernels_cached;
    return stats;
}

void jit_stats_reset(void) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    r.kernels_launched = 0;
    r.nodes_evaluated = 0;
    r.peak_scratch_bytes = 0;
    r.kernels_compiled = 0;
    r.kernel_cache_hits = 0;
}
