/*
 * The model through the host and the array library against the same
 * formulas written by hand over plain floats (hand_model.h, built -O3 for
 * this CPU, on as many threads as the library uses). Each pair runs at the
 * same lane count in the same process; the summary prints the ratios, the
 * compile and cache-hit costs, the thread scaling and the peak memory of a
 * forward plus backward run.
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
#include <random>
#include <string>
#include <vector>

#include "hand_model.h"
#include "kelvane/lane_call.h"
#include "kelvane/plugin_manager.h"
#include "kelvane/properties.h"
#include "kelvane/random_lanes.h"
#include "kelvane/variants.h"
#include "model/parameters.h"
#include "peak_memory.h"
#include "plugin_host.h"
#include "zarn/math.h"

namespace {

constexpr float absorption = 0.3f, scattering = 0.4f, lobe_width = 0.2f;
const int64_t lane_counts[] = {1 << 16, 1 << 20, 1 << 22};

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


template <int C> struct HandOutputs {
    std::vector<float> value[C], pdf, wo[3];
    std::vector<unsigned> lobe;
    explicit HandOutputs(size_t n) : pdf(n), lobe(n) {
        for (auto &v : value)
            v.resize(n);
        for (auto &v : wo)
            v.resize(n);
    }
};

using Op = kelvane::LaneOperation;

/// Plain loops over arrays, vectorised over lanes (omp simd) and shared
/// out in chunks over the threads, as a user would write them.
template <int C> void hand_run(Op op, const Inputs &in, HandOutputs<C> &out, int threads) {
    const hand::Params<C> p = hand_params<C>();
    const long n = static_cast<long>(in.size());
    const float *__restrict wix = in.wi[0].data(), *__restrict wiy = in.wi[1].data(), *__restrict wiz = in.wi[2].data();
    const float *__restrict wox = in.wo[0].data(), *__restrict woy = in.wo[1].data(), *__restrict woz = in.wo[2].data();
    const float *__restrict u0 = in.u[0].data(), *__restrict u1 = in.u[1].data(), *__restrict u2 = in.u[2].data();
    float *__restrict value[C];
    for (int c = 0; c < C; ++c)
        value[c] = out.value[c].data();
    float *__restrict pdf = out.pdf.data();
    float *__restrict ox = out.wo[0].data(), *__restrict oy = out.wo[1].data(), *__restrict oz = out.wo[2].data();
    unsigned *__restrict lobe = out.lobe.data();
    switch (op) {
    case Op::eval:
#pragma omp parallel for simd num_threads(threads) schedule(simd : dynamic, 4096)
        for (long i = 0; i < n; ++i) {
            float v[C];
            hand::eval(p, {wix[i], wiy[i], wiz[i]}, {wox[i], woy[i], woz[i]}, v);
            for (int c = 0; c < C; ++c)
                value[c][i] = v[c];
        }
        break;
    case Op::pdf:
#pragma omp parallel for simd num_threads(threads) schedule(simd : dynamic, 4096)
        for (long i = 0; i < n; ++i)
            pdf[i] = hand::pdf(p, {wix[i], wiy[i], wiz[i]}, {wox[i], woy[i], woz[i]});
        break;
    case Op::sample:
#pragma omp parallel for simd num_threads(threads) schedule(simd : dynamic, 4096)
        for (long i = 0; i < n; ++i) {
            hand::Sample<C> s = hand::sample(p, {wix[i], wiy[i], wiz[i]}, u0[i], u1[i], u2[i]);
            ox[i] = s.wo.x, oy[i] = s.wo.y, oz[i] = s.wo.z;
            pdf[i] = s.pdf;
            lobe[i] = s.lobe;
            for (int c = 0; c < C; ++c)
                value[c][i] = s.weight[c];
        }
        break;
    }
}

template <int C> void hand_bench(benchmark::State &state, Op op, int threads) {
    const Inputs &in = inputs(state.range(0));
    HandOutputs<C> out(in.size());
    for (auto _ : state) {
        hand_run<C>(op, in, out, threads);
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

struct Pair {
    std::string name, target;
};

void register_all(std::vector<Pair> &pairs) {
    auto reg = [](const std::string &name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    auto per_lanes = [](benchmark::internal::Benchmark *b) {
        for (int64_t n : lane_counts)
            b->Arg(n);
        b->Unit(benchmark::kMillisecond)->UseRealTime();
    };
    const Op ops[] = {Op::eval, Op::pdf, Op::sample};
    const char *op_names[] = {"eval", "pdf", "sample"};
    size_t all = jit_thread_count();
    for (int k = 0; k < 3; ++k) {
        Op op = ops[k];
        std::string acoustic = std::string(op_names[k]) + "_acoustic", rgb = std::string(op_names[k]) + "_rgb";
        per_lanes(benchmark::RegisterBenchmark((acoustic + "/hand").c_str(), [op](benchmark::State &s) {
            hand_bench<1>(s, op, library_threads());
        }));
        per_lanes(benchmark::RegisterBenchmark((acoustic + "/library").c_str(), [op, all](benchmark::State &s) {
            library_bench(s, "llvm_ad_acoustic", op, false, all);
        }));
        per_lanes(benchmark::RegisterBenchmark((rgb + "/hand").c_str(), [op](benchmark::State &s) {
            hand_bench<3>(s, op, library_threads());
        }));
        per_lanes(benchmark::RegisterBenchmark((rgb + "/library").c_str(), [op, all](benchmark::State &s) {
            library_bench(s, "llvm_ad_rgb", op, false, all);
        }));
        pairs.push_back({acoustic, "<= 1.5"});
        pairs.push_back({rgb, "<= 1.5"});
    }
    per_lanes(benchmark::RegisterBenchmark("grad_acoustic/hand", [](benchmark::State &s) {
        hand_bench<1>(s, Op::eval, library_threads());
    }));
    per_lanes(benchmark::RegisterBenchmark("grad_acoustic/library", [all](benchmark::State &s) {
        library_bench(s, "llvm_ad_acoustic", Op::eval, true, all);
    }));
    pairs.push_back({"grad_acoustic", "<= 3"});
    for (int k = 0; k < 3; ++k) {
        Op op = ops[k];
        std::string name = std::string("scalar_") + op_names[k];
        benchmark::RegisterBenchmark((name + "/hand").c_str(), [op](benchmark::State &s) { hand_bench<1>(s, op, 1); })
            ->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
        benchmark::RegisterBenchmark((name + "/library").c_str(), [op](benchmark::State &s) {
            library_bench(s, "scalar_acoustic", op, false, 1);
        })
            ->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
        pairs.push_back({name, "<= 1.3"});
    }
    // Thread scaling: the same eval at 2^22 lanes on one thread (the reference) and on all.
    benchmark::RegisterBenchmark("threads/hand", [](benchmark::State &s) {
        library_bench(s, "llvm_ad_acoustic", Op::eval, false, 1);
    })->Arg(1 << 22)->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("threads/library", [all](benchmark::State &s) {
        library_bench(s, "llvm_ad_acoustic", Op::eval, false, all);
    })->Arg(1 << 22)->Unit(benchmark::kMillisecond)->UseRealTime();
    reg("compile/fresh_model_kernel", fresh_compile);
    reg("compile/cache_hit_model_64_lanes", cache_hit_model);
    benchmark::RegisterBenchmark("compile/cache_hit_one_operation", cache_hit_tiny)->Unit(benchmark::kMicrosecond);
}

/// Collects real time per iteration of every run for the summary.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration)
                seconds[run.run_name.function_name][run.run_name.args] =
                    run.GetAdjustedRealTime() * multiplier(run.time_unit);
    }
    static double multiplier(benchmark::TimeUnit unit) {
        switch (unit) {
        case benchmark::kMicrosecond: return 1e-6;
        case benchmark::kMillisecond: return 1e-3;
        case benchmark::kSecond: return 1;
        default: return 1e-9;
        }
    }
    void print_summary(const std::vector<Pair> &pairs, const MemoryFigures &memory) const {
        std::printf("\n%-16s %-10s %12s %12s %8s  %s\n", "case", "lanes", "hand ms", "library ms", "ratio",
                    "target");
        for (const Pair &p : pairs) {
            auto hand = seconds.find(p.name + "/hand"), lib = seconds.find(p.name + "/library");
            if (hand == seconds.end() || lib == seconds.end())
                continue;
            for (const auto &[lanes, h] : hand->second) {
                auto l = lib->second.find(lanes);
                if (l != lib->second.end())
                    std::printf("%-16s %-10s %12.3f %12.3f %8.2f  %s\n", p.name.c_str(), lanes.c_str(), h * 1e3,
                                l->second * 1e3, l->second / h, p.target.c_str());
            }
        }
        auto one = seconds.find("threads/hand"), many = seconds.find("threads/library");
        if (one != seconds.end() && many != seconds.end() && !one->second.empty() && !many->second.empty()) {
            double speedup = one->second.begin()->second / many->second.begin()->second;
            size_t threads = jit_thread_count();
            std::printf("\nthreads: eval at 2^22 lanes, %zu threads %.2fx one thread = %.2f x threads"
                        " (target >= 0.6)\n", threads, speedup, speedup / double(threads));
        }
        auto at = [&](const char *name) {
            auto found = seconds.find(name);
            return found == seconds.end() || found->second.empty() ? 0.0 : found->second.begin()->second;
        };
        std::printf("compile: fresh model kernel %.2f ms; cache hit: model eval of 64 lanes %.1f us, "
                    "one operation %.1f us (target < 50 us)\n",
                    at("compile/fresh_model_kernel") * 1e3, at("compile/cache_hit_model_64_lanes") * 1e6,
                    at("compile/cache_hit_one_operation") * 1e6);
        double budget = 2 * memory.data_mib + 64;
        std::printf("memory: forward plus backward at 2^22 lanes: peak resident %.0f MiB, %.0f MiB above the"
                    " process before its inputs; budget 2 x %.0f MiB data + 64 MiB = %.0f MiB\n",
                    memory.peak_mib, memory.peak_mib - memory.baseline_mib, memory.data_mib, budget);
    }

private:
    std::map<std::string, std::map<std::string, double>> seconds;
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
    std::vector<Pair> pairs;
    register_all(pairs);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary(pairs, memory);
    benchmark::Shutdown();
}
