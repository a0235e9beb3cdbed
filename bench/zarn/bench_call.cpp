/*
 * What a call of a small kernel costs once its code is cached: the model's
 * eval of 64 resident lanes through the host (recording, scheduling, the
 * cache look-up and the run), its recording alone, the same with a new
 * lobe width every call (a literal's value: nothing may compile), and eval
 * with its backward pass. The summary prints microseconds per call.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "backward_pass.h"
#include "figures.h"
#include "kelvane/parameter_gradients.h"
#include "kelvane/properties.h"
#include "model/parameters/parameters.h"
#include "kelvane/random_lanes.h"
#include "kelvane/variant_dispatch.h"
#include "plugin_host.h"
#include "zarn/math.h"

namespace {

using Tag = kelvane::VariantTag<kelvane::LlvmFloat, kelvane::Spectrum<kelvane::LlvmFloat, 1>>;
using Float = Tag::Float;
using Spectrum = Tag::Spectrum;

constexpr size_t lanes = 64;

kelvane::ref<kelvane::Object> model(double width = 0.2) {
    return support::manager().create(model::plugin_name, "llvm_ad_acoustic",
                                     model::Parameters{0.3, 0.4, width}.properties());
}

struct Lanes {
    kelvane::SurfaceInteraction<Float, Spectrum> si;
    zarn::Array<Float, 3> wo;

    Lanes() {
        kelvane::LaneInputs in = kelvane::random_lanes(lanes, 7);
        for (int k = 0; k < 3; ++k) {
            si.wi[k] = Float::from_vector(in.wi[k]);
            wo[k] = Float::from_vector(in.wo[k]);
        }
    }
    Float eval(const kelvane::Object *object) const {
        kelvane::BSDFContext ctx;
        return static_cast<const Tag::BSDF *>(object)->eval(ctx, si, wo, zarn::mask_t<Float>(true))[0];
    }
};

void cache_hit(benchmark::State &state) {
    kelvane::ref<kelvane::Object> object = model();
    Lanes in;
    jit_var_eval(in.eval(object.get()).jit_index());
    jit_stats_reset();
    for (auto _ : state)
        jit_var_eval(in.eval(object.get()).jit_index());
    state.counters["compiled"] = double(jit_stats().kernels_compiled);
}

void recording_only(benchmark::State &state) {
    kelvane::ref<kelvane::Object> object = model();
    Lanes in;
    for (auto _ : state)
        benchmark::DoNotOptimize(in.eval(object.get()).index());
}

/// Every call with another lobe width: the literal's value changes, the code must not.
void new_literal(benchmark::State &state) {
    std::vector<kelvane::ref<kelvane::Object>> models;
    for (int i = 0; i < 256; ++i)
        models.push_back(model(0.05 + 0.001 * i));
    Lanes in;
    jit_var_eval(in.eval(models[0].get()).jit_index());
    jit_stats_reset();
    size_t next = 0;
    for (auto _ : state)
        jit_var_eval(in.eval(models[next++ % models.size()].get()).jit_index());
    state.counters["compiled"] = double(jit_stats().kernels_compiled);
}

void with_gradients(benchmark::State &state) {
    kelvane::ref<kelvane::Object> object = model();
    kelvane::ParameterGradients<Float> parameters(object.get());
    Lanes in;
    auto run = [&] { bench::backward_pass(zarn::sum(in.eval(object.get())), parameters); };
    run();
    jit_stats_reset();
    for (auto _ : state)
        run();
    state.counters["compiled"] = double(jit_stats().kernels_compiled);
}

class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs)
            if (run.run_type == Run::RT_Iteration) {
                auto compiled = run.counters.find("compiled");
                rows.push_back({run.run_name.function_name, run.GetAdjustedRealTime(),
                                compiled == run.counters.end() ? -1.0 : double(compiled->second)});
            }
    }
    void print_summary() const {
        std::printf("\n%-34s %12s %10s\n", "call of 64 lanes, code cached", "us per call", "compiled");
        for (const Row &row : rows)
            std::printf("%-34s %12.1f %10s\n", row.name.c_str(), row.microseconds,
                        row.compiled < 0 ? "" : std::to_string(int(row.compiled)).c_str());
        std::printf("targets: eval under 50 us; nothing compiled when only a literal changes\n");
    }
    /// The cached call's time and what a new literal compiled, for the table of targets.
    void report_figures() const {
        std::optional<double> eval, compiled;
        for (const Row &row : rows) {
            if (row.name == "eval")
                eval = row.microseconds;
            if (row.name == "eval, a new lobe width each call")
                compiled = row.compiled;
        }
        bench::report_figure("cache_hit_eval_64_lanes_us", eval, "model eval of 64 resident lanes, code cached");
        bench::report_figure("literal_change_kernels_compiled", compiled,
                             "kernels compiled over the calls with a new lobe width each");
    }

private:
    struct Row {
        std::string name;
        double microseconds, compiled;
    };
    std::vector<Row> rows;
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RegisterBenchmark("eval", cache_hit)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("eval, recording only", recording_only)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("eval, a new lobe width each call", new_literal)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark("eval with gradients", with_gradients)->Unit(benchmark::kMicrosecond)->UseRealTime();
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    reporter.report_figures();
    benchmark::Shutdown();
}
