/*
 * The fused reverse pass: the model's eval, pdf and sample weight through
 * the host, forward alone (results evaluated) against forward plus the
 * backward pass of their mean to the three parameters (gradients read),
 * on the same resident lanes in the same process. The summary prints the
 * ratio of each pair.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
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
#include "run_times.h"
#include "zarn/math.h"

namespace {

using Tag = kelvane::VariantTag<kelvane::LlvmFloat, kelvane::Spectrum<kelvane::LlvmFloat, 1>>;
using Float = Tag::Float;
using Spectrum = Tag::Spectrum;

enum class Op { eval, pdf, sample_weight };
const char *const op_names[] = {"eval", "pdf", "sample_weight"};

kelvane::ref<kelvane::Object> model() {
    return support::manager().create(model::plugin_name, "llvm_ad_acoustic",
                                     model::Parameters{0.3, 0.4, 0.2}.properties());
}

/// The lanes of one benchmark, resident before it starts.
struct Lanes {
    kelvane::SurfaceInteraction<Float, Spectrum> si;
    zarn::Array<Float, 3> wo;
    Float u0;
    zarn::Array<Float, 2> u;

    explicit Lanes(size_t n) {
        kelvane::LaneInputs in = kelvane::random_lanes(n, 7);
        for (int k = 0; k < 3; ++k) {
            si.wi[k] = Float::from_vector(in.wi[k]);
            wo[k] = Float::from_vector(in.wo[k]);
        }
        u0 = Float::from_vector(in.u[0]);
        u = zarn::Array<Float, 2>(Float::from_vector(in.u[1]), Float::from_vector(in.u[2]));
        for (const Float *v : {&si.wi[0], &si.wi[1], &si.wi[2], &wo[0], &wo[1], &wo[2], &u0, &u[0], &u[1]})
            jit_var_schedule(v->jit_index());
        jit_eval();
    }

    /// The operation's result (one channel).
    Float result(const Tag::BSDF *bsdf, Op op) const {
        kelvane::BSDFContext ctx;
        zarn::mask_t<Float> active(true);
        switch (op) {
        case Op::eval: return bsdf->eval(ctx, si, wo, active)[0];
        case Op::pdf: return bsdf->pdf(ctx, si, wo, active);
        default: return bsdf->sample(ctx, si, u0, u, active).second[0];
        }
    }
};

void forward(benchmark::State &state, Op op) {
    kelvane::ref<kelvane::Object> object = model();
    auto *bsdf = static_cast<const Tag::BSDF *>(object.get());
    Lanes lanes(state.range(0));
    jit_var_eval(lanes.result(bsdf, op).jit_index()); // compiles outside the timing
    for (auto _ : state) {
        Float r = lanes.result(bsdf, op);
        jit_var_eval(r.jit_index());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void forward_backward(benchmark::State &state, Op op) {
    kelvane::ref<kelvane::Object> object = model();
    auto *bsdf = static_cast<const Tag::BSDF *>(object.get());
    kelvane::ParameterGradients<Float> parameters(object.get());
    Lanes lanes(state.range(0));
    auto run = [&] {
        bench::backward_pass(zarn::sum(lanes.result(bsdf, op)) * Float(1.f / float(state.range(0))), parameters);
    };
    run();
    jit_stats_reset();
    for (auto _ : state)
        run();
    state.counters["kernels"] = double(jit_stats().kernels_launched) / double(state.iterations());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

/// The ratio table, from each run's real time per iteration.
class RatioReporter : public bench::RunTimes {
public:
    void print_summary() const {
        std::printf("\n%-14s %-10s %12s %14s %8s  %s\n", "case", "lanes", "forward ms", "with grad ms", "ratio",
                    "target");
        for (const char *op : op_names)
            for (const auto &[lanes, forward] : runs(std::string(op) + "/forward"))
                if (std::optional<double> with = time(std::string(op) + "/backward", lanes))
                    std::printf("%-14s %-10lld %12.3f %14.3f %8.2f  <= 3\n", op, static_cast<long long>(lanes),
                                forward * 1e3, *with * 1e3, *with / forward);
    }
    /// Each ratio at 2^20 and 2^22 lanes, for the table of targets.
    void report_figures() const {
        for (const char *op : op_names)
            for (int64_t lanes : {1 << 20, 1 << 22})
                bench::report_figure(std::string(op) + "_gradients_over_forward_" + std::to_string(lanes),
                                     ratio(std::string(op) + "/backward", std::string(op) + "/forward", lanes),
                                     "llvm_ad_acoustic, all threads, gradients of the mean read");
    }
};

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    for (int k = 0; k < 3; ++k) {
        Op op = Op(k);
        using Bench = void (*)(benchmark::State &, Op);
        const std::pair<const char *, Bench> kinds[] = {{"/forward", forward}, {"/backward", forward_backward}};
        for (auto [suffix, fn] : kinds)
            benchmark::RegisterBenchmark((std::string(op_names[k]) + suffix).c_str(),
                                         [op, fn = fn](benchmark::State &s) { fn(s, op); })
                ->Arg(1 << 20)
                ->Arg(1 << 22)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print_summary();
    reporter.report_figures();
    benchmark::Shutdown();
}
