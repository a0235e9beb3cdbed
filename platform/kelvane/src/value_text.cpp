/*
 * Formats numbers with "%g", so six significant digits remain: 0.1234567 reads "0.123457". An
 * empty list gives "[]".
 */
#include "value_text.h"

#include <cstdio>

namespace kelvane {

std::string number_text(double value) {
    // Ample room: a long result such as "-1.23457e-308" takes 13 characters.
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

std::string list_text(const std::vector<double> &values) {
    std::string text = "[";
    for (size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + number_text(values[i]);
    return text + "]";
}

} // namespace kelvane
