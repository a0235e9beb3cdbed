#include "kelvane/call_counter.h"

#include <mutex>
#include <vector>

namespace kelvane::counting {

__thread uint32_t thread_slot_plus_one = 0;

namespace {

struct FreeSlots {
    std::mutex mutex;
    std::vector<uint32_t> returned;
    uint32_t handed_out = 0;
};

// Never destroyed: threads may end after the program's statics are gone.
FreeSlots &free_slots() {
    static FreeSlots *slots = new FreeSlots;
    return *slots;
}

/// Returns the thread's slot when the thread ends; counting after that, in
/// other thread-exit code, goes to the shared slot.
struct SlotOwner {
    uint32_t slot = slots;
    ~SlotOwner() {
        thread_slot_plus_one = slots + 1;
        if (slot == slots)
            return;
        FreeSlots &free = free_slots();
        std::lock_guard guard(free.mutex);
        free.returned.push_back(slot);
    }
};

uint32_t take_free_slot() {
    FreeSlots &free = free_slots();
    std::lock_guard guard(free.mutex);
    if (!free.returned.empty()) {
        uint32_t slot = free.returned.back();
        free.returned.pop_back();
        return slot;
    }
    return free.handed_out < slots ? free.handed_out++ : slots;
}

} // namespace

uint32_t claim_thread_slot() {
    thread_local SlotOwner owner;
    owner.slot = take_free_slot();
    thread_slot_plus_one = owner.slot + 1;
    return owner.slot;
}

} // namespace kelvane::counting
