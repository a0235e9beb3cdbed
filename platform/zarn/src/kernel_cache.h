/*
 * KernelCache: compiled kernels by key, least recently used first out. A
 * kernel's code and its key stay in memory while it is cached, so the cache
 * holds at most `capacity()` kernels (ZARN_KERNEL_CACHE, else
 * `default_capacity`; jit_set_kernel_cache_capacity changes it); making
 * one more drops the kernel used longest ago, which compiles again if it
 * is needed again.
 */
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace zarn {

/// Kernels the cache keeps at most, now.
size_t kernel_cache_capacity();

template <class Value> class KernelCache {
public:
    static constexpr size_t default_capacity = 512;

    /// `drop` frees what a value holds when it leaves the cache.
    explicit KernelCache(std::function<void(Value &)> drop) : m_drop(std::move(drop)) {}
    ~KernelCache() {
        for (auto &entry : m_order)
            m_drop(entry.second);
    }
    KernelCache(const KernelCache &) = delete;
    KernelCache &operator=(const KernelCache &) = delete;

    /// The value of `key`, now the most recently used, or null.
    Value *find(std::string_view key) {
        auto found = m_index.find(key);
        if (found == m_index.end())
            return nullptr;
        m_order.splice(m_order.begin(), m_order, found->second);
        return &found->second->second;
    }

    /// Adds `value` as the most recently used.
    void insert(std::string key, Value value) {
        m_order.emplace_front(std::move(key), std::move(value));
        m_index.emplace(std::string_view(m_order.front().first), m_order.begin());
    }

    /// Drops the least recently used values beyond `capacity`; how many went.
    size_t trim(size_t capacity) {
        size_t dropped = 0;
        while (m_order.size() > capacity) {
            m_drop(m_order.back().second);
            m_index.erase(std::string_view(m_order.back().first));
            m_order.pop_back();
            ++dropped;
        }
        return dropped;
    }

    size_t size() const { return m_order.size(); }

private:
    using Entry = std::pair<std::string, Value>;
    std::list<Entry> m_order; ///< most recently used first
    std::unordered_map<std::string_view, typename std::list<Entry>::iterator> m_index; ///< keys live in m_order
    std::function<void(Value &)> m_drop;
};

} // namespace zarn
