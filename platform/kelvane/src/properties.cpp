/*
 * Keeps named, typed values in the order they were first set and remembers which were read. set
 * writes an entry, key_index turns a name into a position, and get_impl or get_texture_impl reads
 * the entry there, checks its type and marks it as queried. unqueried and reset_queried let the
 * plugin manager detect properties that a factory ignored. The helpers at the top only word the
 * error messages and the text form.
 */
#include "kelvane/properties.h"

#include <algorithm>
#include <stdexcept>

#include "kelvane/host_textures.h"
#include "kelvane/text.h"
#include "kelvane/variants.h"
#include "value_text.h"

namespace kelvane {

namespace {

/* How types and values read in messages: "a string", "a string ("abc")" */

template <typename T> const char *type_text() {
    if constexpr (std::is_same_v<T, bool>)
        return "a boolean";
    else if constexpr (std::is_same_v<T, int64_t>)
        return "an integer";
    else if constexpr (std::is_same_v<T, double>)
        return "a floating-point number";
    else if constexpr (std::is_same_v<T, std::string>)
        return "a string";
    else if constexpr (std::is_same_v<T, Properties::Color3d>)
        return "an rgb color";
    else
        return "an object";
}

// The visitor has one overload for each type a property can hold; a new type needs its own here
// and a branch in type_text. An object shows just its class name, which keeps error messages
// short.
std::string value_text(const Properties::Value &value) {
    struct Text {
        std::string operator()(bool v) const { return v ? "true" : "false"; }
        std::string operator()(int64_t v) const { return std::to_string(v); }
        std::string operator()(double v) const { return number_text(v); }
        std::string operator()(const std::string &v) const { return "\"" + v + "\""; }
        std::string operator()(const Properties::Color3d &v) const { return list_text({v.begin(), v.end()}); }
        std::string operator()(const ref<Object> &v) const { return v ? std::string(v->class_name()) : "nullptr"; }
    };
    return std::visit(Text{}, value);
}

// Joins type and value for the "got ..." part of a message: the integer 3 reads "an integer (3)".
std::string described(const Properties::Value &value) {
    const char *type = std::visit([](const auto &v) { return type_text<std::decay_t<decltype(v)>>(); }, value);
    return std::string(type) + " (" + value_text(value) + ")";
}

std::string property_quoted(std::string_view key) { return "property \"" + std::string(key) + "\""; }

} // namespace

Properties::Properties(std::string plugin_name) : m_plugin_name(std::move(plugin_name)) {}
Properties::Properties(const Properties &) = default;
Properties::Properties(Properties &&) noexcept = default;
Properties &Properties::operator=(const Properties &) = default;
Properties &Properties::operator=(Properties &&) noexcept = default;
Properties::~Properties() = default;

// Setting an existing key replaces its value in place, so keys stay unique and an entry keeps its
// index. The new value counts as unread even if the old one had been read.
void Properties::set(std::string_view key, Value value) {
    int64_t index = key_index(key);
    if (index < 0) {
        m_entries.emplace_back();
        m_entries.back().key = key;
        index = static_cast<int64_t>(m_entries.size() - 1);
    }
    Entry &entry = m_entries[static_cast<size_t>(index)];
    entry.value = std::move(value);
    entry.queried.set = false;
    // Kept beside the integer, so that reading it as a double writes nothing.
    if (const int64_t *integer = std::get_if<int64_t>(&entry.value))
        entry.as_double = static_cast<double>(*integer);
}

void Properties::set_bool(std::string_view key, bool value) { set(key, value); }
void Properties::set_int(std::string_view key, int64_t value) { set(key, value); }
void Properties::set_float(std::string_view key, double value) { set(key, value); }
void Properties::set_string(std::string_view key, std::string value) { set(key, std::move(value)); }
void Properties::set_color(std::string_view key, Color3d value) { set(key, value); }
void Properties::set_object(std::string_view key, ref<Object> value) { set(key, std::move(value)); }

bool Properties::has(std::string_view key) const { return key_index(key) >= 0; }

// Returns -1 for an unknown name. The index is signed for that reason, and entry rejects a -1 that
// is passed on unchecked.
int64_t Properties::key_index(std::string_view name) const {
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i].key == name)
            return static_cast<int64_t>(i);
    return -1;
}

const Properties::Entry &Properties::entry(int64_t index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_entries.size())
        throw std::out_of_range("property index " + std::to_string(index) + " out of range (there are " +
                                std::to_string(m_entries.size()) + ")");
    return m_entries[static_cast<size_t>(index)];
}

// Returns a pointer into the entry, not a copy, so it must not be used after the property is set
// again. On a type mismatch it throws or returns null, as raise_if_incompatible says, and leaves
// the entry unmarked.
template <typename T>
const T *Properties::get_impl(int64_t index, bool raise_if_incompatible, bool mark_queried) const {
    const Entry &e = entry(index);
    const T *result = std::get_if<T>(&e.value);
    // The one conversion allowed: an integer 3 asked for as a double yields the 3.0 that set
    // stored beside it. A double is not readable as an integer, nor a boolean as a number.
    if constexpr (std::is_same_v<T, double>) {
        if (std::holds_alternative<int64_t>(e.value))
            result = &e.as_double;
    }
    if (!result) {
        if (raise_if_incompatible)
            throw std::invalid_argument(property_quoted(e.key) + ": expected " + type_text<T>() + ", got " +
                                        described(e.value));
        return nullptr;
    }
    // Marking happens in a const method, so several threads may read the same properties; the
    // atomic store keeps that free of a data race, and relaxed order suffices because the flag
    // guards no other data.
    if (mark_queried)
        e.queried.set.store(true, std::memory_order_relaxed);
    return result;
}

// get_impl is defined only in this source file, so callers elsewhere can link to just these types,
// one for each kind of value.
template const bool *Properties::get_impl<bool>(int64_t, bool, bool) const;
template const int64_t *Properties::get_impl<int64_t>(int64_t, bool, bool) const;
template const double *Properties::get_impl<double>(int64_t, bool, bool) const;
template const std::string *Properties::get_impl<std::string>(int64_t, bool, bool) const;
template const Properties::Color3d *Properties::get_impl<Properties::Color3d>(int64_t, bool, bool) const;
template const ref<Object> *Properties::get_impl<ref<Object>>(int64_t, bool, bool) const;

// Turns a property into a texture of the requested variant: numbers and colors are wrapped in a
// uniform texture, and a texture object is passed through. The variant name is checked before the
// lookup, so an unknown one throws even when the property is absent and the default would apply.
ref<Object> Properties::get_texture_impl(std::string_view name, std::string_view variant, bool, bool,
                                         double default_value) const {
    if (std::find(variant_names.begin(), variant_names.end(), variant) == variant_names.end())
        throw_unknown_variant(variant);
    int64_t index = key_index(name);
    if (index < 0)
        return make_uniform_texture(variant, default_value);

    const Entry &e = entry(index);
    std::string wanted = "expected a texture of variant \"" + std::string(variant) + "\"";
    ref<Object> texture;
    if (const int64_t *integer = std::get_if<int64_t>(&e.value)) {
        texture = make_uniform_texture(variant, static_cast<double>(*integer));
    } else if (const double *number = std::get_if<double>(&e.value)) {
        texture = make_uniform_texture(variant, *number);
    } else if (const Color3d *color = std::get_if<Color3d>(&e.value)) {
        // visit_variant runs the lambda with the variant's own types; only a spectrum of three
        // channels can hold a color, so a single-channel variant is refused rather than converted.
        bool rgb = visit_variant(variant, []<typename Float, typename Spectrum>() { return Spectrum::Size == 3; });
        if (!rgb)
            throw std::invalid_argument(property_quoted(name) + ": an rgb color cannot be a texture of variant \"" +
                                        std::string(variant) + "\"");
        texture = make_uniform_texture(variant, *color);
    } else if (const ref<Object> *object = std::get_if<ref<Object>>(&e.value)) {
        // A null reference and an object of another type share this error. variant_name is
        // compared only after both are ruled out.
        const Object *o = object->get();
        if (!o || o->type() != ObjectType::Texture)
            throw std::invalid_argument(property_quoted(name) + ": " + wanted + ", got " + described(e.value));
        if (o->variant_name() != variant)
            throw std::invalid_argument(property_quoted(name) + ": " + wanted + ", got one of variant \"" +
                                        std::string(o->variant_name()) + "\"");
        // Shares the stored object instead of copying it, so the caller and the property refer to
        // the same texture.
        texture = *object;
    } else {
        // Booleans and strings end up here.
        throw std::invalid_argument(property_quoted(name) + ": expected a texture, a number or an rgb color, got " +
                                    described(e.value));
    }
    // Set only after a texture was obtained; each error above leaves the property unread.
    e.queried.set.store(true, std::memory_order_relaxed);
    return texture;
}

// Keys come back in the order they were first set, so the error that names the first one is
// predictable.
std::vector<std::string> Properties::unqueried() const {
    std::vector<std::string> keys;
    for (const Entry &e : m_entries)
        if (!e.queried.set.load(std::memory_order_relaxed))
            keys.push_back(e.key);
    return keys;
}

void Properties::reset_queried() {
    for (Entry &e : m_entries)
        e.queried.set = false;
}

std::string Properties::to_string() const {
    std::string text = "Properties[\n  plugin_name = \"" + m_plugin_name + "\",\n";
    for (const Entry &e : m_entries) {
        std::string value;
        // Objects print their full text here, unlike in error messages. A null one fails the
        // second condition and falls to value_text, which prints "nullptr".
        if (const ref<Object> *object = std::get_if<ref<Object>>(&e.value); object && *object)
            value = (*object)->to_string();
        else
            value = value_text(e.value);
        // Indenting the value's later lines keeps a nested object aligned: "A[\n  x\n]" becomes
        // "A[\n    x\n  ]".
        text += "  " + e.key + " = " + string::indent(value, 2) + ",\n";
    }
    return text + "]";
}

} // namespace kelvane
