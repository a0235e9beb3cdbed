/*
 * The figures a benchmark measures for the table of targets that
 * scripts/bench-table prints: one JSON object per line, {"figure": name,
 * "value": number, "detail": text}, appended to the file that the
 * environment's BENCH_FIGURES names (nothing is written when it is unset).
 * A figure that could not be measured has the value null and says why.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

namespace bench {

/// `x` to four significant digits, for a figure's detail.
inline std::string number(double x) {
    std::ostringstream text;
    text.precision(4);
    text << x;
    return text.str();
}

/// The machine's load over the last minute, which a figure's detail names.
inline std::string load_average() {
    std::ifstream load("/proc/loadavg");
    std::string one;
    load >> one;
    return one.empty() ? "unknown" : one;
}

/// `missing` says why when there is no value.
inline void report_figure(const std::string &name, std::optional<double> value, const std::string &detail = "",
                          const std::string &missing = "not measured: its benchmarks did not run") {
    const char *path = std::getenv("BENCH_FIGURES");
    if (!path || !*path)
        return;
    nlohmann::json line = {{"figure", name}, {"value", nullptr}, {"detail", detail}};
    if (value)
        line["value"] = *value;
    else
        line["detail"] = detail.empty() ? missing : detail + "; " + missing;
    std::ofstream out(path, std::ios::app);
    out << line.dump() << '\n';
    out.close();
    if (!out) {
        std::fprintf(stderr, "BENCH_FIGURES: cannot append to \"%s\"\n", path);
        std::exit(1);
    }
}

} // namespace bench
