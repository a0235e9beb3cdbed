#include "room/tracing/interruption.h"

#include <atomic>

namespace room {
namespace {

std::atomic<bool> &requested() {
    static std::atomic<bool> flag{false};
    return flag;
}

} // namespace

void request_interruption() { requested().store(true); }
void withdraw_interruption() { requested().store(false); }
bool interruption_requested() { return requested().load(std::memory_order_relaxed); }

void throw_if_interrupted() {
    if (interruption_requested())
        throw Interrupted();
}

} // namespace room
