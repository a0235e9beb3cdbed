#include "room/acoustics/closest_names.h"

#include <algorithm>
#include <utility>

namespace room {

size_t edit_distance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t substitution = diagonal + (a[i - 1] != b[j - 1]);
            diagonal = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, substitution});
        }
    }
    return row[b.size()];
}

std::vector<std::string> closest_names(const std::string &name, const std::vector<std::string> &candidates,
                                       size_t count) {
    std::vector<std::pair<std::pair<bool, size_t>, std::string>> ranked;
    for (const std::string &candidate : candidates)
        ranked.push_back({{candidate.find(name) == std::string::npos, edit_distance(name, candidate)}, candidate});
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<std::string> names;
    for (size_t i = 0; i < ranked.size() && i < count; ++i)
        names.push_back(ranked[i].second);
    return names;
}

} // namespace room
