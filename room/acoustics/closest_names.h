/*
 * The names nearest to one a user misspelt, for the message that refuses
 * it: those that contain it first, then by edit distance (Levenshtein: the
 * fewest insertions, deletions and substitutions from one to the other).
 * The material library and the tool's options both suggest through it.
 */
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace room {

/// The fewest insertions, deletions and substitutions that turn `a` into `b`.
size_t edit_distance(const std::string &a, const std::string &b);

/// The `count` of `candidates` nearest to `name`, in their order where they tie.
std::vector<std::string> closest_names(const std::string &name, const std::vector<std::string> &candidates,
                                       size_t count);

} // namespace room
