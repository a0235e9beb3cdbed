/*
 * intrusive_base: the counted base of every object that crosses a library
 * boundary. Its members forward to the embedded counter; the last dec_ref
 * deletes the object through its virtual destructor (see ref<T>).
 */
#pragma once

#include "corda/intrusive_counter.h"

namespace corda {

class CORDA_EXPORT intrusive_base {
public:
    CORDA_INLINE intrusive_base() noexcept {}
    CORDA_INLINE intrusive_base(const intrusive_base &) noexcept {}
    CORDA_INLINE intrusive_base &operator=(const intrusive_base &) noexcept { return *this; }
    CORDA_INLINE virtual ~intrusive_base() {}

    CORDA_INLINE void inc_ref() const noexcept { m_counter.inc_ref(); }
    CORDA_INLINE bool dec_ref() const noexcept { return m_counter.dec_ref(); }
    CORDA_INLINE void *self_py() const noexcept { return m_counter.self_py(); }
    CORDA_INLINE void set_self_py(void *object) noexcept { m_counter.set_self_py(object); }
    uint64_t ref_count() const noexcept { return m_counter.ref_count(); }

private:
    intrusive_counter m_counter;
};

} // namespace corda
