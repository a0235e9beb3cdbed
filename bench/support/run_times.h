/*
 * The console reporter the benchmarks' summaries read from: beside the
 * usual table it keeps each run's real time per iteration, in seconds
 * whatever unit the run prints in, by the benchmark's name
 * ("eval_acoustic/library") and the lane count it ran at (its argument;
 * 0 for a benchmark without one).
 */
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench {

class RunTimes : public benchmark::ConsoleReporter {
public:
    /// Seconds per iteration by lane count, fewest lanes first.
    using ByLanes = std::map<int64_t, double>;

    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                m_seconds[run.run_name.function_name][lanes_of(run)] =
                    run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
    }

    /// Every run of `name`; none if it did not run.
    const ByLanes &runs(const std::string &name) const {
        static const ByLanes none;
        auto found = m_seconds.find(name);
        return found == m_seconds.end() ? none : found->second;
    }

    /// Seconds per iteration of `name` at `lanes`, if it ran.
    std::optional<double> time(const std::string &name, int64_t lanes = 0) const {
        const ByLanes &all = runs(name);
        auto at = all.find(lanes);
        return at == all.end() ? std::nullopt : std::optional<double>(at->second);
    }

    /// The time of `a` over that of `b` at `lanes`, if both ran.
    std::optional<double> ratio(const std::string &a, const std::string &b, int64_t lanes) const {
        auto x = time(a, lanes), y = time(b, lanes);
        return x && y ? std::optional<double>(*x / *y) : std::nullopt;
    }

private:
    static int64_t lanes_of(const Run &run) { return std::strtoll(run.run_name.args.c_str(), nullptr, 10); }

    std::map<std::string, ByLanes> m_seconds;
};

} // namespace bench
