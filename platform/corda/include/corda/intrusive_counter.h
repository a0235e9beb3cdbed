/*
 * intrusive_counter: the reference count embedded in every counted object.
 *
 * The state word holds (count << 1) | 1, so a new counter (state 1) has no
 * references yet. A language binding may attach its own object with
 * set_self_py; the count itself stays here. The counting members are
 * implemented in the corda library and are thread-safe; the inline
 * constructors are compiled into every library that builds objects.
 */
#pragma once

#include <atomic>
#include <cstdint>

#define CORDA_EXPORT __attribute__((visibility("default")))
// Inline members are emitted, and so exported, by every library that builds
// counted objects, whether or not the compiler inlined them there.
#define CORDA_INLINE __attribute__((used))

namespace corda {

class CORDA_EXPORT intrusive_counter {
public:
    CORDA_INLINE intrusive_counter() noexcept {}
    // A copy starts afresh: references belong to an object, not to its value.
    CORDA_INLINE intrusive_counter(const intrusive_counter &) noexcept {}
    CORDA_INLINE intrusive_counter(intrusive_counter &&) noexcept {}
    CORDA_INLINE intrusive_counter &operator=(const intrusive_counter &) noexcept { return *this; }
    CORDA_INLINE intrusive_counter &operator=(intrusive_counter &&) noexcept { return *this; }

    void inc_ref() const noexcept;
    /// Drops one reference; true when none remain and the owner must be deleted.
    bool dec_ref() const noexcept;
    /// The binding object attached to this one, or null.
    void *self_py() const noexcept;
    void set_self_py(void *object) noexcept;

    /// References held now (for tests and diagnostics).
    uint64_t ref_count() const noexcept;

private:
    mutable std::atomic<uintptr_t> m_state{1};
    std::atomic<void *> m_self_py{nullptr};
};

} // namespace corda
