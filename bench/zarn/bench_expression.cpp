/*
 * A fused 50-operation expression through the array library against the
 * same expression written as a plain loop over floats. Each pair runs at
 * the same lane count in the same process; the summary prints the ratio.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <optional>
#include <vector>

#include "run_times.h"
#include "zarn/diff_array.h"
#include "zarn/math.h"

namespace {

using Float = zarn::DiffArray<JitBackend_LLVM, float>;

/// Ten steps of five operations each: fma, multiply, add, square root, min.
template <typename T> T expression(const T &x) {
    T y = x;
    for (int step = 0; step < 10; ++step) {
        y = zarn::fmadd(y, T(0.5f), x);
        y = zarn::sqrt(y * y + 0.25f);
        y = zarn::min(y, T(4.f));
    }
    return y;
}

std::vector<float> inputs(size_t lanes) {
    std::vector<float> x(lanes);
    for (size_t i = 0; i < lanes; ++i)
        x[i] = static_cast<float>(i % 1000) * 0.001f;
    return x;
}

void count_lanes(benchmark::State &state) { state.SetItemsProcessed(state.iterations() * state.range(0)); }

/// The reference: what a user would write by hand, free to vectorise.
__attribute__((noinline)) void expression_loop(const float *__restrict x, float *__restrict y, size_t lanes) {
    for (size_t i = 0; i < lanes; ++i)
        y[i] = expression(x[i]);
}

void hand_loop(benchmark::State &state) {
    std::vector<float> x = inputs(state.range(0)), y(x.size());
    for (auto _ : state) {
        expression_loop(x.data(), y.data(), x.size());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    count_lanes(state);
}

void library(benchmark::State &state) {
    Float x = Float::from_vector(inputs(state.range(0)));
    for (auto _ : state) {
        Float y = expression(x);
        jit_var_eval(y.jit_index());
        benchmark::DoNotOptimize(y.index());
    }
    count_lanes(state);
}

BENCHMARK(hand_loop)->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);
BENCHMARK(library)->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 22)->Unit(benchmark::kMillisecond);

/// The ratio table, from each run's real time per iteration.
class RatioReporter : public bench::RunTimes {
public:
    void print_summary() const {
        std::printf("\n%-10s %14s %14s %8s\n", "lanes", "hand loop ms", "library ms", "ratio");
        for (const auto &[lanes, hand] : runs("hand_loop")) {
            std::optional<double> library = time("library", lanes);
            if (!library)
                continue;
            std::printf("%-10lld %14.3f %14.3f %8.2f\n", static_cast<long long>(lanes), hand * 1e3, *library * 1e3,
                        *library / hand);
        }
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    benchmark::Shutdown();
}
