/*
 * The model through the host and the array library against the same
 * formulas written by hand (hand_model.h, built -O3 for this CPU, on as many
 * threads as the library uses): a plain loop, one lane per call, and a
 * vectorised one, a register of lanes per call. Each case runs at the same
 * lane counts in the same process; the summary prints the ratios against
 * both loops, forward plus backward against forward, the compile and
 * cache-hit costs, the thread scaling and the peak memory of a forward plus
 * backward run.
 */
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <omp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hand_loops.h"
#include "figures.h"
#include "kelvane/lane_call.h"
#include "kelvane/plugin_manager.h"
#include "kelvane/properties.h"
#include "kelvane/random_lanes.h"
#include "kelvane/variants.h"
#include "model/parameters/parameters.h"
#include "peak_memory.h"
#include "plugin_host.h"
#include "run_times.h"
#include "zarn/math.h"

namespace {

constexpr float absorption = 0.3f, scattering = 0.4f, lobe_width = 0.2f;

using Inputs = kelvane::LaneInputs;

const Inputs &inputs(size_t lanes) {
    static std::map<size_t, Inputs> made;
    auto found = made.find(lanes);
    if (found == made.end())
        found = made.emplace(lanes, kelvane::random_lanes(lanes, 7)).first;
    return found->second;
}

int library_threads() { return static_cast<int>(jit_thread_count()); }

/* The hand-written loops */

template <int C> hand::Params<C> hand_params() {
    hand::Params<C> p{};
    for (int c = 0; c < C; ++c)
        p.absorption[c] = absorption, p.scattering[c] = scattering;
    p.alpha = std::fmax(lobe_width, 1e-4f);
    return p;
}

using Op = kelvane::LaneOperation;

/// The plain loop (one lane per call) or the vectorised one (a register per call).
enum class Loop { plain, vector };

template <int C> void hand_bench(benchmark::State &state, Op op, Loop loop, int threads) {
    const Inputs &in = inputs(state.range(0));
    const hand::Params<C> p = hand_params<C>();
    hand::Outputs<C> out(in.size());
    for (auto _ : state) {
        if (loop == Loop::plain)
            hand::plain_loop<C>(op, p, in, out, threads);
        else
            hand::vector_loop<C>(op, p, in, out, threads);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

/* The library, through the host */

using support::manager;

kelvane::ref<kelvane::Object> model(const std::string &variant, float width = lobe_width) {
    return manager().create(model::plugin_name, variant, model::Parameters{absorption, scattering, width}.properties());
}

/// The host's many-lane call, as the tool's bench command and a user make it.
void library_bench(benchmark::State &state, const std::string &variant, Op op, bool gradients, size_t threads) {
    size_t before = jit_thread_count();
    jit_set_thread_count(threads);
    kelvane::ref<kelvane::Object> object = model(variant);
    kelvane::LaneCall call(object.get(), op, inputs(state.range(0)), gradients);
    call.run(); // compiles outside the timing
    for (auto _ : state) {
        call.run();
        benchmark::DoNotOptimize(call.gradients().data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    jit_set_thread_count(before);
}

/* Compilation and the cache */

/// A model whose lobe width was never seen: its literal makes a new shape.
void fresh_compile(benchmark::State &state) {
    static int serial = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kelvane::ref<kelvane::Object> object = model("llvm_ad_acoustic", 0.3f + 1e-6f * float(++serial));
        auto call = std::make_unique<kelvane::LaneCall>(object.get(), Op::eval, inputs(64));
        state.ResumeTiming();
        call->run();
        state.PauseTiming();
        call = nullptr;
        object = nullptr;
        state.ResumeTiming();
    }
}

void cache_hit_model(benchmark::State &state) {
    kelvane::ref<kelvane::Object> object = model("llvm_ad_acoustic");
    kelvane::LaneCall call(object.get(), Op::eval, inputs(64));
    call.run();
    jit_stats_reset();
    for (auto _ : state)
        call.run();
    state.counters["compiled"] = double(jit_stats().kernels_compiled);
}

void cache_hit_tiny(benchmark::State &state) {
    using Float = kelvane::LlvmFloat;
    Float x = Float::from_vector(std::vector<float>(8, 1.f));
    jit_var_eval((x + Float(1.f)).jit_index());
    for (auto _ : state) {
        Float y = x + Float(1.f);
        jit_var_eval(y.jit_index());
    }
}

/* Peak memory of forward plus backward, measured first in a quiet process */

struct MemoryFigures {
    double peak_mib = 0, baseline_mib = 0, data_mib = 0;
};

MemoryFigures measure_peak_memory() {
    const size_t lanes = size_t(1) << 22;
    MemoryFigures m;
    kelvane::ref<kelvane::Object> object = model("llvm_ad_acoustic");
    // Warm up the code paths (and the kernel cache) on a few lanes.
    kelvane::LaneCall(object.get(), Op::eval, kelvane::random_lanes(1024, 7), true).run();
    const double mib = 1 << 20;
    m.baseline_mib = double(support::resident_bytes()) / mib;
    {
        std::unique_ptr<kelvane::LaneCall> call;
        {
            Inputs in = kelvane::random_lanes(lanes, 7);
            call = std::make_unique<kelvane::LaneCall>(object.get(), Op::eval, in, true);
        }
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak from here: the arrays are resident
        call->run();
    }
    m.peak_mib = double(support::peak_resident_bytes()) / mib;
    // Inputs wi and wo; one output channel; three gradients of one element.
    m.data_mib = double(lanes) * (6 + 1) * sizeof(float) / (1 << 20);
    return m;
}

/* Registration and the summary */

const Op ops[] = {Op::eval, Op::pdf, Op::sample};
const char *op_name(Op op) { return op == Op::eval ? "eval" : op == Op::pdf ? "pdf" : "sample"; }

void per_lanes(benchmark::internal::Benchmark *b, std::initializer_list<int64_t> lanes) {
    for (int64_t n : lanes)
        b->Arg(n);
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

/// Each case runs as "<case>/plain", "<case>/vector" (the hand-written
/// loops) and "<case>/library" at the same lane counts.
void register_all() {
    size_t all = jit_thread_count();
    const int threads = library_threads();
    for (Op op : ops) {
        std::string acoustic = std::string(op_name(op)) + "_acoustic", rgb = std::string(op_name(op)) + "_rgb";
        for (Loop loop : {Loop::plain, Loop::vector}) {
            const char *suffix = loop == Loop::plain ? "/plain" : "/vector";
            per_lanes(benchmark::RegisterBenchmark((acoustic + suffix).c_str(), [=](benchmark::State &s) {
                hand_bench<1>(s, op, loop, threads);
            }), {1 << 16, 1 << 20, 1 << 22});
            per_lanes(benchmark::RegisterBenchmark((rgb + suffix).c_str(), [=](benchmark::State &s) {
                hand_bench<3>(s, op, loop, threads);
            }), {1 << 16, 1 << 20, 1 << 22});
        }
        per_lanes(benchmark::RegisterBenchmark((acoustic + "/library").c_str(), [=](benchmark::State &s) {
            library_bench(s, "llvm_ad_acoustic", op, false, all);
        }), {1 << 16, 1 << 20, 1 << 22});
        per_lanes(benchmark::RegisterBenchmark((rgb + "/library").c_str(), [=](benchmark::State &s) {
            library_bench(s, "llvm_ad_rgb", op, false, all);
        }), {1 << 16, 1 << 20, 1 << 22});
    }
    for (Op op : {Op::eval, Op::pdf})
        per_lanes(benchmark::RegisterBenchmark((std::string(op_name(op)) + "_acoustic/gradients").c_str(),
                                               [=](benchmark::State &s) {
                                                   library_bench(s, "llvm_ad_acoustic", op, true, all);
                                               }),
                  {1 << 20, 1 << 22});
    for (Op op : ops) {
        std::string name = std::string("scalar_") + op_name(op);
        for (Loop loop : {Loop::plain, Loop::vector})
            per_lanes(benchmark::RegisterBenchmark((name + (loop == Loop::plain ? "/plain" : "/vector")).c_str(),
                                                   [=](benchmark::State &s) { hand_bench<1>(s, op, loop, 1); }),
                      {1 << 20});
        per_lanes(benchmark::RegisterBenchmark((name + "/library").c_str(), [=](benchmark::State &s) {
            library_bench(s, "scalar_acoustic", op, false, 1);
        }), {1 << 20});
    }
    // Thread scaling: the same eval at 2^22 lanes on one thread (the reference) and on all.
    per_lanes(benchmark::RegisterBenchmark("threads/one", [](benchmark::State &s) {
        library_bench(s, "llvm_ad_acoustic", Op::eval, false, 1);
    }), {1 << 22});
    per_lanes(benchmark::RegisterBenchmark("threads/all", [all](benchmark::State &s) {
        library_bench(s, "llvm_ad_acoustic", Op::eval, false, all);
    }), {1 << 22});
    benchmark::RegisterBenchmark("compile/fresh_model_kernel", fresh_compile)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("compile/cache_hit_model_64_lanes", cache_hit_model)
        ->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("compile/cache_hit_one_operation", cache_hit_tiny)->Unit(benchmark::kMicrosecond);
}

/// The summary, from each run's real time per iteration.
class RatioReporter : public bench::RunTimes {
public:
    void print_summary(const MemoryFigures &memory) const {
        auto ms = [](std::optional<double> t) { return t ? fmt("%.3f", *t * 1e3) : std::string("-"); };
        auto times = [](std::optional<double> r) { return r ? fmt("%.2f", *r) : std::string("-"); };
        std::printf("\nThe library against the hand-written loops, same lanes, same threads (ratio: library time"
                    " over the loop's)\n%-16s %-8s %10s %10s %11s %9s %9s\n", "case", "lanes", "plain ms",
                    "vector ms", "library ms", "x plain", "x vector");
        std::vector<std::string> cases;
        for (Op op : ops)
            for (const char *kind : {"_acoustic", "_rgb"})
                cases.push_back(std::string(op_name(op)) + kind);
        for (Op op : ops)
            cases.push_back(std::string("scalar_") + op_name(op));
        for (const std::string &name : cases)
            for (const auto &[lanes, library] : runs(name + "/library"))
                std::printf("%-16s %-8lld %10s %10s %11.3f %9s %9s\n", name.c_str(), static_cast<long long>(lanes),
                            ms(time(name + "/plain", lanes)).c_str(), ms(time(name + "/vector", lanes)).c_str(),
                            library * 1e3, times(ratio(name + "/library", name + "/plain", lanes)).c_str(),
                            times(ratio(name + "/library", name + "/vector", lanes)).c_str());
        std::printf("\nForward plus backward (gradients of the mean) against the forward pass\n");
        for (const auto &[name, forward] : gradient_pairs())
            for (int64_t lanes : {1 << 20, 1 << 22})
                std::printf("%-16s %-8lld %10s ms %8s x\n", name.c_str(), static_cast<long long>(lanes),
                            ms(time(name + "/gradients", lanes)).c_str(),
                            times(ratio(name + "/gradients", forward, lanes)).c_str());
        auto speedup = ratio("threads/one", "threads/all", 1 << 22);
        if (speedup) {
            size_t threads = jit_thread_count();
            std::printf("\nthreads: eval at 2^22 lanes, %zu threads %.2fx one thread = %.2f x threads"
                        " (target >= 0.6)\n", threads, *speedup, *speedup / double(threads));
        }
        auto at = [&](const char *name) { return time(name, 0).value_or(0.0); };
        std::printf("compile: fresh model kernel %.2f ms; cache hit: model eval of 64 lanes %.1f us, "
                    "one operation %.1f us (target < 50 us)\n",
                    at("compile/fresh_model_kernel") * 1e3, at("compile/cache_hit_model_64_lanes") * 1e6,
                    at("compile/cache_hit_one_operation") * 1e6);
        double budget = 2 * memory.data_mib + 64;
        std::printf("memory: forward plus backward at 2^22 lanes: peak resident %.0f MiB, %.0f MiB above the"
                    " process before its inputs; budget 2 x %.0f MiB data + 64 MiB = %.0f MiB\n",
                    memory.peak_mib, memory.peak_mib - memory.baseline_mib, memory.data_mib, budget);
    }

    /// The figures of the table of targets (bench/support/figures.h) that
    /// this benchmark measures.
    void report_figures() const {
        bench::report_figure("eval_over_vector_hand_4194304",
                             ratio("eval_acoustic/library", "eval_acoustic/vector", 1 << 22),
                             "llvm_ad_acoustic against the vectorised hand loop, all threads");
        for (const char *op : {"eval", "pdf"})
            bench::report_figure(std::string("scalar_") + op + "_over_plain_hand",
                                 ratio(std::string("scalar_") + op + "/library", std::string("scalar_") + op + "/plain",
                                       1 << 20),
                                 "scalar_acoustic through the host against the plain hand loop, one thread");
    }

private:
    /// Each differentiated case and the forward run it is compared with.
    static std::vector<std::pair<std::string, std::string>> gradient_pairs() {
        return {{"eval_acoustic", "eval_acoustic/library"}, {"pdf_acoustic", "pdf_acoustic/library"}};
    }
    template <typename... A> static std::string fmt(const char *format, A... a) {
        char text[64];
        std::snprintf(text, sizeof text, format, a...);
        return text;
    }
};

} // namespace

int main(int argc, char **argv) {
    // A fixed threshold: large blocks go back to the system when freed, so
    // the resident size follows the bytes in use.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    // Idle hand-loop threads sleep, as the library's workers do; spinning
    // ones steal the cores of a shared machine from the next run. The
    // runtime reads this before main, hence the restart.
    if (!std::getenv("OMP_WAIT_POLICY")) {
        setenv("OMP_WAIT_POLICY", "passive", 1);
        execv("/proc/self/exe", argv);
    }
    MemoryFigures memory = measure_peak_memory();
    benchmark::Initialize(&argc, argv);
    register_all();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary(memory);
    reporter.report_figures();
    benchmark::Shutdown();
}
