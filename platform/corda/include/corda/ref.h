/*
 * ref<T>: an owning pointer to a counted object. Receiving an object takes a
 * reference; destruction drops it, and the last one deletes the object.
 */
#pragma once

#include <cstddef>
#include <utility>

#include "corda/intrusive_base.h"

namespace corda {

template <typename T> class ref {
public:
    ref() = default;
    ref(std::nullptr_t) {}
    ref(T *ptr) : m_ptr(ptr) { acquire(); }
    ref(const ref &other) : m_ptr(other.m_ptr) { acquire(); }
    ref(ref &&other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}
    template <typename U> ref(const ref<U> &other) : m_ptr(other.get()) { acquire(); }
    ~ref() { release(); }

    ref &operator=(const ref &other) {
        ref(other).swap(*this);
        return *this;
    }
    ref &operator=(ref &&other) noexcept {
        ref(std::move(other)).swap(*this);
        return *this;
    }
    ref &operator=(T *ptr) {
        ref(ptr).swap(*this);
        return *this;
    }

    void swap(ref &other) noexcept { std::swap(m_ptr, other.m_ptr); }
    T *get() const { return m_ptr; }
    T *operator->() const { return m_ptr; }
    T &operator*() const { return *m_ptr; }
    explicit operator bool() const { return m_ptr != nullptr; }
    operator T *() const { return m_ptr; }

private:
    void acquire() {
        if (m_ptr)
            static_cast<const intrusive_base *>(m_ptr)->inc_ref();
    }
    void release() {
        if (m_ptr && static_cast<const intrusive_base *>(m_ptr)->dec_ref())
            delete static_cast<const intrusive_base *>(m_ptr);
        m_ptr = nullptr;
    }

    T *m_ptr = nullptr;
};

} // namespace corda
