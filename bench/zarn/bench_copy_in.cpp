/*
 * Building an array from host memory (from_vector, what the host's
 * many-lane calls use) against memcpy of the same bytes between two
 * resident buffers, in the same process: the summary prints each one's
 * bandwidth and their ratio.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "figures.h"
#include "zarn/diff_array.h"

namespace {

using Float = zarn::DiffArray<JitBackend_LLVM, float>;

std::vector<float> host_values(size_t n) {
    std::vector<float> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = float(i % 1000) * 0.001f;
    return v;
}

void count_bytes(benchmark::State &state) {
    state.SetBytesProcessed(state.iterations() * state.range(0) * int64_t(sizeof(float)));
}

/// The reference: one memcpy into a buffer already touched, as the best copy
/// of host memory there is.
void memcpy_resident(benchmark::State &state) {
    std::vector<float> from = host_values(state.range(0)), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size() * sizeof(float));
        benchmark::ClobberMemory();
    }
    count_bytes(state);
}

/// A new array of the library made from the host's values, then dropped.
void copy_in(benchmark::State &state) {
    std::vector<float> from = host_values(state.range(0));
    for (auto _ : state) {
        Float x = Float::from_vector(from);
        benchmark::DoNotOptimize(x.index());
    }
    count_bytes(state);
}

BENCHMARK(memcpy_resident)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(copy_in)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond)->UseRealTime();

/// Collects each run's real time per iteration for the summary.
class BandwidthReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                seconds[run.run_name.function_name][std::stoll(run.run_name.args)] =
                    run.GetAdjustedRealTime() * 1e-3;
    }
    void print_summary() const {
        std::printf("\n%-10s %14s %14s %8s\n", "floats", "memcpy GB/s", "copy-in GB/s", "ratio");
        auto reference = seconds.find("memcpy_resident"), library = seconds.find("copy_in");
        if (reference == seconds.end() || library == seconds.end())
            return;
        for (const auto &[n, t] : reference->second) {
            auto found = library->second.find(n);
            if (found == library->second.end())
                continue;
            double bytes = double(n) * sizeof(float);
            std::printf("%-10lld %14.2f %14.2f %8.2f\n", static_cast<long long>(n), bytes / t / 1e9,
                        bytes / found->second / 1e9, t / found->second);
        }
    }
    void report_figures() const {
        std::optional<double> share;
        auto reference = seconds.find("memcpy_resident"), library = seconds.find("copy_in");
        if (reference != seconds.end() && library != seconds.end() && reference->second.count(1 << 22) &&
            library->second.count(1 << 22))
            share = reference->second.at(1 << 22) / library->second.at(1 << 22);
        bench::report_figure("copy_in_over_memcpy_4194304", share,
                             "from_vector's bandwidth over memcpy's between resident buffers");
    }

private:
    std::map<std::string, std::map<int64_t, double>> seconds;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    BandwidthReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    reporter.report_figures();
    benchmark::Shutdown();
}
