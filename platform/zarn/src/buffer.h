/*
 * Buffer: the aligned, owned memory of an evaluated variable. All buffers
 * together are counted, so the statistics can report memory in use.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>

namespace zarn {

class Buffer {
public:
    static constexpr size_t alignment = 64;

    Buffer() = default;
    explicit Buffer(size_t bytes) : m_bytes(bytes) {
        if (bytes == 0)
            return;
        m_data = std::aligned_alloc(alignment, (bytes + alignment - 1) / alignment * alignment);
        if (!m_data)
            throw std::bad_alloc();
        s_live_bytes += bytes;
    }
    Buffer(Buffer &&other) noexcept
        : m_data(std::exchange(other.m_data, nullptr)), m_bytes(std::exchange(other.m_bytes, 0)) {}
    Buffer &operator=(Buffer &&other) noexcept {
        Buffer(std::move(other)).swap(*this);
        return *this;
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() {
        if (m_data) {
            std::free(m_data);
            s_live_bytes -= m_bytes;
        }
    }

    void swap(Buffer &other) noexcept {
        std::swap(m_data, other.m_data);
        std::swap(m_bytes, other.m_bytes);
    }
    void *data() { return m_data; }
    const void *data() const { return m_data; }
    size_t bytes() const { return m_bytes; }

    static size_t live_bytes() { return s_live_bytes; }

private:
    void *m_data = nullptr;
    size_t m_bytes = 0;
    static inline std::atomic<size_t> s_live_bytes{0};
};

} // namespace zarn
