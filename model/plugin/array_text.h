/*
 * The text form of a float array: "[a, b, c]", with arrays of 20 or more
 * elements shortened to their first and last five.
 */
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>

#include "zarn/diff_array.h"

namespace acoustic {

/// A character buffer that grows to the larger of twice its size and the need.
class TextBuffer {
public:
    void reserve_for(size_t extra) {
        size_t need = m_text.size() + extra;
        if (need > m_text.capacity())
            m_text.reserve(std::max(2 * m_text.capacity(), need));
    }
    void append(const char *text) { m_text += text; }
    void append(const std::string &text) { m_text += text; }
    std::string take() { return std::move(m_text); }

private:
    std::string m_text;
};

inline std::string format_element(float value) {
    char buffer[21];
    std::snprintf(buffer, sizeof buffer, "%g", static_cast<double>(value));
    return buffer;
}

template <JitBackend Backend> std::string array_text(const zarn::DiffArray<Backend, float> &array) {
    uint32_t index = array.jit_index();
    jit_var_schedule(index);
    size_t size = jit_var_size(index);

    constexpr size_t shown_at_each_end = 5, shorten_from = 20;
    bool shortened = size >= shorten_from;
    size_t printed = shortened ? 2 * shown_at_each_end : size;
    size_t separators = shortened ? printed : (size > 0 ? size - 1 : 0);

    TextBuffer text;
    text.reserve_for(1 + 20 * printed + (shortened ? 34 : 0) + 2 * separators + 1);
    text.append("[");
    for (size_t i = 0; i < size; ++i) {
        if (shortened && i == shown_at_each_end) {
            text.append("   " + std::to_string(size - 2 * shown_at_each_end) + " skipped ..");
            i = size - shown_at_each_end - 1;
            text.append(", ");
            continue;
        }
        float value = 0.f;
        jit_var_read(index, i, &value);
        text.append(format_element(value));
        if (i + 1 < size)
            text.append(", ");
    }
    text.append("]");
    return text.take();
}

} // namespace acoustic
