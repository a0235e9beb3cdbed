/*
 * CallCounter: counts calls made from any number of threads at once, at
 * about the cost of a plain increment. Each running thread owns one slot
 * of every counter and adds to it alone, so no increment is lost and none
 * needs a locked instruction; threads beyond the slots share one atomic.
 * A thread's slot returns to the pool when the thread ends; its counts stay.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "kelvane/export.h"

namespace kelvane {

namespace counting {

constexpr uint32_t slots = 32;

/// This thread's slot plus one; 0 until it has one (initial-exec: the host
/// library is loaded with the program, and the access is two loads).
extern __thread uint32_t thread_slot_plus_one __attribute__((tls_model("initial-exec"))) KELVANE_EXPORT;

/// Gives this thread a slot (or `slots`, the shared one) and returns it.
KELVANE_EXPORT uint32_t claim_thread_slot();

inline uint32_t thread_slot() {
    uint32_t slot = thread_slot_plus_one;
    return slot ? slot - 1 : claim_thread_slot();
}

} // namespace counting

class CallCounter {
public:
    void add() const {
        uint32_t slot = counting::thread_slot();
        if (slot < counting::slots)
            m_slot[slot].store(m_slot[slot].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
        else
            m_shared.fetch_add(1, std::memory_order_relaxed);
    }
    /// All calls so far (exact once the counting threads are done).
    size_t total() const {
        size_t sum = m_shared.load(std::memory_order_relaxed);
        for (const auto &slot : m_slot)
            sum += slot.load(std::memory_order_relaxed);
        return sum;
    }

private:
    mutable std::atomic<size_t> m_slot[counting::slots] = {};
    mutable std::atomic<size_t> m_shared{0};
};

} // namespace kelvane
