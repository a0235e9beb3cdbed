/*
 * Properties: the scene parameters an object is built from, a dictionary of
 * typed values (boolean, integer, floating-point number, string, rgb color,
 * object) in the order they were set.
 *
 * Every lookup that succeeds may mark its key as queried; unqueried() lists
 * the keys nothing asked for, so that the host can reject parameters an
 * object does not know. The marks are mutable: lookups are const.
 * Pointers returned by get_impl stay valid until the dictionary is changed.
 *
 * Lookups (everything const) may run on many threads at once, so that
 * factories can build objects from one dictionary in parallel; changing
 * the dictionary must not overlap them.
 */
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kelvane/export.h"
#include "kelvane/object.h"

namespace kelvane {

class KELVANE_EXPORT Properties {
public:
    using Color3d = std::array<double, 3>;
    using Value = std::variant<bool, int64_t, double, std::string, Color3d, ref<Object>>;

    explicit Properties(std::string plugin_name = {});
    Properties(const Properties &);
    Properties(Properties &&) noexcept;
    Properties &operator=(const Properties &);
    Properties &operator=(Properties &&) noexcept;
    virtual ~Properties();

    const std::string &plugin_name() const { return m_plugin_name; }
    /// The id that objects built from these properties take.
    const std::string &id() const { return m_id; }
    void set_id(std::string id) { m_id = std::move(id); }

    /* Setting a key that exists replaces its value and clears its mark. */
    void set_bool(std::string_view key, bool value);
    void set_int(std::string_view key, int64_t value);
    void set_float(std::string_view key, double value);
    void set_string(std::string_view key, std::string value);
    void set_color(std::string_view key, Color3d value);
    void set_object(std::string_view key, ref<Object> value);

    bool has(std::string_view key) const;
    /// Position of the key, -1 when absent.
    int64_t key_index(std::string_view name) const;
    size_t size() const { return m_entries.size(); }
    const std::string &key(size_t index) const { return m_entries.at(index).key; }
    const Value &value(size_t index) const { return m_entries.at(index).value; }

    /// The value at `index` if it has the type T, else null, or, when
    /// `raise_if_incompatible` is set, std::invalid_argument naming the key,
    /// the expected and the given type. `mark_queried` marks the key when
    /// the lookup succeeds. T is one of bool, int64_t, double, std::string,
    /// Color3d, ref<Object>; an integer also passes as a double (converted).
    /// An index out of range throws std::out_of_range.
    template <typename T> const T *get_impl(int64_t index, bool raise_if_incompatible, bool mark_queried) const;

    /// The texture of variant `variant` that the key `name` stands for:
    /// absent, the uniform texture of `default_value`; a number, the uniform
    /// texture of it; a color, the uniform rgb texture of it (not in an
    /// acoustic variant); an object, itself if it is a texture of `variant`.
    /// Anything else throws std::invalid_argument. Marks the key queried.
    /// `emitter` and `unbounded` are accepted for the interface; this host
    /// treats every texture alike and checks no ranges.
    ref<Object> get_texture_impl(std::string_view name, std::string_view variant, bool emitter, bool unbounded,
                                 double default_value) const;

    /// Keys that no lookup marked, in order.
    std::vector<std::string> unqueried() const;
    /// Clears every mark.
    void reset_queried();

    /// One "key = value" line per entry.
    std::string to_string() const;

private:
    /// A mark that lookups on any thread may set; a copy takes its state.
    struct Mark {
        mutable std::atomic<bool> set{false};
        Mark() = default;
        Mark(const Mark &other) : set(other.set.load(std::memory_order_relaxed)) {}
        Mark &operator=(const Mark &other) {
            set.store(other.set.load(std::memory_order_relaxed), std::memory_order_relaxed);
            return *this;
        }
    };
    struct Entry {
        std::string key;
        Value value;
        Mark queried;
        double as_double = 0.0; // an integer value, seen as a double
    };

    void set(std::string_view key, Value value);
    const Entry &entry(int64_t index) const;

    std::string m_plugin_name;
    std::string m_id;
    std::vector<Entry> m_entries;
};

extern template KELVANE_EXPORT const bool *Properties::get_impl<bool>(int64_t, bool, bool) const;
extern template KELVANE_EXPORT const int64_t *Properties::get_impl<int64_t>(int64_t, bool, bool) const;
extern template KELVANE_EXPORT const double *Properties::get_impl<double>(int64_t, bool, bool) const;
extern template KELVANE_EXPORT const std::string *Properties::get_impl<std::string>(int64_t, bool, bool) const;
extern template KELVANE_EXPORT const Properties::Color3d *Properties::get_impl<Properties::Color3d>(int64_t, bool,
                                                                                                   bool) const;
extern template KELVANE_EXPORT const ref<Object> *Properties::get_impl<ref<Object>>(int64_t, bool, bool) const;

} // namespace kelvane
