/*
 * InputNames: how messages name an input, the way its caller gave it: an
 * option of the command line ("--lobe-width", "--receiver"), a key of a
 * batch's job ("jobs.jsonl:3: lobe_width", "jobs.jsonl:3: receivers[1]"), or
 * an argument of the Python package ("specular_lobe_width", "receivers[1]").
 * Inputs are known by their job keys; each style turns a key into its name.
 */
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace room {

struct InputNames {
    enum class Style { options, keys, arguments };
    Style style = Style::options;
    std::string prefix; ///< before a key: "jobs.jsonl:3: "

    static InputNames keys(std::string prefix) { return {Style::keys, std::move(prefix)}; }
    static InputNames arguments() { return {Style::arguments, {}}; }

    /// "lobe_width" as "--lobe-width", "jobs.jsonl:3: lobe_width" or "specular_lobe_width".
    std::string operator()(const std::string &key) const;
    /// Item `index` of a list: "--receiver" (an option per item), "jobs.jsonl:3: receivers[1]", "receivers[1]".
    std::string item(const std::string &key, size_t index) const;
};

} // namespace room
