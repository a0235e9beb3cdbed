#include "corda/intrusive_counter.h"

namespace corda {

void intrusive_counter::inc_ref() const noexcept { m_state.fetch_add(2, std::memory_order_relaxed); }

bool intrusive_counter::dec_ref() const noexcept {
    return m_state.fetch_sub(2, std::memory_order_acq_rel) == 3;
}

void *intrusive_counter::self_py() const noexcept { return m_self_py.load(std::memory_order_acquire); }

void intrusive_counter::set_self_py(void *object) noexcept {
    m_self_py.store(object, std::memory_order_release);
}

uint64_t intrusive_counter::ref_count() const noexcept {
    return m_state.load(std::memory_order_relaxed) >> 1;
}

} // namespace corda
