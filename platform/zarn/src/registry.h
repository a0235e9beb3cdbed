/*
 * Registry: the recorder's table of variables, its reference counts, the
 * queue of scheduled variables and the evaluation counters. One mutex
 * guards all of it; the entry points in jit.h take it, everything declared
 * here expects it held.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "variable.h"

namespace zarn {

class Registry {
public:
    std::mutex mutex;

    /// The variable behind `index`; fails naming `caller` if there is none.
    Variable &checked(uint32_t index, const char *caller);
    Variable &operator[](uint32_t index) { return m_variables[index]; }

    /// A fresh entry with one reference (owned by the caller).
    uint32_t allocate();
    void inc_ref(uint32_t index);
    /// Drops one reference; the last frees the variable and, in turn, the
    /// operands it was the last to hold.
    void dec_ref(uint32_t index);

    size_t live_variables() const { return m_live; }

    /* Scheduling */
    std::vector<uint32_t> scheduled; ///< each entry holds one reference
    uint32_t next_epoch() { return ++m_epoch; }

    /* Counters for JitStats */
    size_t kernels_launched = 0;
    size_t nodes_evaluated = 0;
    size_t peak_scratch_bytes = 0;
    size_t kernels_compiled = 0;
    size_t kernel_cache_hits = 0;
    size_t kernels_cached = 0; ///< not reset: a count of now

private:
    void release(uint32_t index, std::vector<uint32_t> &dead);

    std::deque<Variable> m_variables{1}; // entry 0 is never used
    std::vector<uint32_t> m_free;
    size_t m_live = 0;
    uint32_t m_epoch = 0;
};

Registry &registry();

} // namespace zarn
