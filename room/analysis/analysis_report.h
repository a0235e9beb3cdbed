/*
 * A response analysis as a table or as JSON: one row or one object per
 * band, units in the headers and keys; a figure without a value is blank
 * (JSON null) and its reason is given beside it.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "room/analysis/response_analysis.h"

namespace room {

/// Where a response came from, for the report's first line.
struct ResponseSource {
    std::string path;
    int channel = 1, channels = 1;
    BandSet bands = BandSet::octaves();
};

void print_analysis_table(std::ostream &out, const ResponseAnalysis &analysis, const ResponseSource &source);
nlohmann::json analysis_json(const ResponseAnalysis &analysis, const ResponseSource &source);

} // namespace room
