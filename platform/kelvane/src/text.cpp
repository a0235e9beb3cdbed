/*
 * Adds `amount` spaces after each newline, leaving the first line alone: "a\nb" with 2 gives "a\n
 * b".
 */
#include "kelvane/text.h"

namespace kelvane::string {

std::string indent(const std::string &text, size_t amount) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        result += c;
        if (c == '\n')
            result.append(amount, ' ');
    }
    return result;
}

} // namespace kelvane::string
