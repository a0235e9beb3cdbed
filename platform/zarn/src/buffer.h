/*
 * Buffer: the aligned, owned memory of an evaluated variable, or memory
 * adopted from its owner (aligned only to its elements). All buffers
 * together are counted, so the statistics can report memory in use.
 *
 * Large buffers come from and return to a cache of freed ones by size:
 * a kernel's outputs are mostly the size of the last kernel's, and fresh
 * pages from the system cost a page fault each (the better part of a
 * backward pass at millions of lanes). A request takes the smallest freed
 * block that holds it, if that is at most four times as large: arrays that
 * shrink step by step (the lanes a wavefront still traces) reuse the
 * blocks of the larger ones, whose pages are there already, instead of
 * piling up blocks of sizes that never come back. The cache holds at most
 * `BufferCache::capacity` bytes and is not memory in use. It is never
 * destroyed, so buffers freed during exit still find it; under the address
 * sanitizer its blocks are poisoned while they wait, so that a use after
 * free is still caught.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <map>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#else
#define ASAN_POISON_MEMORY_REGION(address, bytes) ((void) (address), (void) (bytes))
#define ASAN_UNPOISON_MEMORY_REGION(address, bytes) ((void) (address), (void) (bytes))
#endif

namespace zarn {

class BufferCache {
public:
    static constexpr size_t smallest = size_t(1) << 16;   ///< smaller buffers go straight to malloc
    static constexpr size_t capacity = size_t(512) << 20; ///< bytes kept at most

    static BufferCache &instance() {
        static BufferCache *cache = new BufferCache;
        return *cache;
    }
    /// A freed block of at least `bytes` and at most four times as many, or
    /// null; `bytes` becomes the block's size.
    void *take(size_t &bytes) {
        std::lock_guard guard(m_mutex);
        auto found = m_free.lower_bound(bytes);
        if (found == m_free.end() || found->first > 4 * bytes)
            return nullptr;
        void *block = found->second.back();
        bytes = found->first;
        found->second.pop_back();
        if (found->second.empty())
            m_free.erase(found);
        m_cached -= bytes;
        ASAN_UNPOISON_MEMORY_REGION(block, bytes);
        return block;
    }
    /// Keeps `block` for reuse, or frees it when the cache is full.
    void give(void *block, size_t bytes) noexcept {
        {
            std::lock_guard guard(m_mutex);
            if (m_cached + bytes <= capacity) {
                try {
                    m_free[bytes].push_back(block);
                    m_cached += bytes;
                    ASAN_POISON_MEMORY_REGION(block, bytes);
                    return;
                } catch (const std::bad_alloc &) {
                    // no memory to note it down: let it go instead
                }
            }
        }
        std::free(block);
    }
private:
    BufferCache() = default;

    std::mutex m_mutex;
    std::map<size_t, std::vector<void *>> m_free; ///< never an empty list
    size_t m_cached = 0;
};

/// A buffer that the system would not give; says how large it was.
class BufferAllocationError : public std::bad_alloc {
public:
    explicit BufferAllocationError(size_t bytes) {
        std::snprintf(m_message, sizeof m_message, "out of memory: cannot allocate %.1f MiB for an array",
                      double(bytes) / (1 << 20));
    }
    const char *what() const noexcept override { return m_message; }

private:
    char m_message[80]; // no allocation while memory is short
};

class Buffer {
public:
    static constexpr size_t alignment = 64;

    Buffer() = default;
    explicit Buffer(size_t bytes) : m_bytes(bytes) {
        if (bytes == 0)
            return;
        m_block = bytes;
        m_data = block(m_block);
        s_live_bytes += bytes;
    }

    /// A block of at least `bytes` (then its size), from the cache when large.
    static void *block(size_t &bytes) {
        size_t rounded = allocated(bytes);
        bytes = rounded;
        void *data = rounded >= BufferCache::smallest ? BufferCache::instance().take(bytes) : nullptr;
        if (!data) {
            bytes = rounded;
            data = std::aligned_alloc(alignment, rounded);
        }
        if (!data)
            throw BufferAllocationError(rounded);
        return data;
    }
    /// Gives back a block of block()'s.
    static void free_block(void *data, size_t bytes) noexcept {
        if (bytes >= BufferCache::smallest)
            BufferCache::instance().give(data, bytes);
        else
            std::free(data);
    }
    /// Memory that someone else owns: `release(owner)` runs, if given, when
    /// the buffer goes, and nothing is freed here.
    static Buffer adopt(void *data, size_t bytes, void (*release)(void *), void *owner) noexcept {
        Buffer buffer;
        buffer.m_data = data;
        buffer.m_bytes = bytes;
        buffer.m_release = release ? release : [](void *) {};
        buffer.m_owner = owner;
        s_live_bytes += bytes;
        return buffer;
    }
    Buffer(Buffer &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_bytes(std::exchange(other.m_bytes, 0)),
          m_block(std::exchange(other.m_block, 0)),
          m_release(std::exchange(other.m_release, nullptr)), m_owner(std::exchange(other.m_owner, nullptr)) {}
    Buffer &operator=(Buffer &&other) noexcept {
        Buffer(std::move(other)).swap(*this);
        return *this;
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() {
        if (m_release) {
            m_release(m_owner);
            s_live_bytes -= m_bytes;
        } else if (m_data) {
            free_block(m_data, m_block);
            s_live_bytes -= m_bytes;
        }
    }

    void swap(Buffer &other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_bytes, other.m_bytes);
        std::swap(m_block, other.m_block);
        std::swap(m_release, other.m_release);
        std::swap(m_owner, other.m_owner);
    }
    void *data() { return m_data; }
    const void *data() const { return m_data; }
    size_t bytes() const { return m_bytes; }

    static size_t live_bytes() { return s_live_bytes; }

private:
    static size_t allocated(size_t bytes) { return (bytes + alignment - 1) / alignment * alignment; }

    void *m_data = nullptr;
    size_t m_bytes = 0;
    size_t m_block = 0; ///< the allocated block's size, for owned memory
    void (*m_release)(void *) = nullptr; ///< set for adopted memory
    void *m_owner = nullptr;
    static inline std::atomic<size_t> s_live_bytes{0};
};

} // namespace zarn
