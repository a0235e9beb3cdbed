#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>

#include "commands.h"
#include "kelvane/random_lanes.h"
#include "zarn/math.h"
#include "kelvane/parameter_gradients.h"
#include "kelvane/variant_dispatch.h"
#include "scene_parameters.h"
#include "session.h"

namespace tool {
namespace {

struct BenchArgs {
    std::string variant = "llvm_ad_acoustic", op = "eval";
    bool grad = false, json = false;
    uint64_t lanes = 1 << 20, repeat = 5;
    std::vector<std::string> parameters;
};

using Lanes = kelvane::RandomLanes;

size_t peak_resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stoul(line.substr(6)) * 1024;
    return 0;
}

/// One call of the operation on all lanes, results evaluated.
template <typename Tag> struct Runner {
    using Float = typename Tag::Float;
    using Spectrum = typename Tag::Spectrum;
    const typename Tag::BSDF *bsdf;
    const Lanes &lanes;
    std::string op;
    kelvane::ParameterGradients<Float> *gradients;

    void array_call() const {
        kelvane::SurfaceInteraction<Float, Spectrum> si;
        zarn::Array<Float, 3> wo;
        for (int k = 0; k < 3; ++k) {
            si.wi[k] = Float::from_vector(lanes.wi[k]);
            wo[k] = Float::from_vector(lanes.wo[k]);
        }
        kelvane::BSDFContext ctx;
        zarn::mask_t<Float> active(true);
        std::vector<Float> results;
        if (op == "eval") {
            Spectrum v = bsdf->eval(ctx, si, wo, active);
            for (size_t c = 0; c < Spectrum::Size; ++c)
                results.push_back(v[c]);
        } else if (op == "pdf") {
            results.push_back(bsdf->pdf(ctx, si, wo, active));
        } else {
            zarn::Array<Float, 2> u(Float::from_vector(lanes.u[1]), Float::from_vector(lanes.u[2]));
            auto [bs, weight] = bsdf->sample(ctx, si, Float::from_vector(lanes.u[0]), u, active);
            results = {bs.wo.x(), bs.wo.y(), bs.wo.z(), bs.pdf};
            for (size_t c = 0; c < Spectrum::Size; ++c)
                results.push_back(weight[c]);
        }
        if (gradients) {
            // The mean of the results, differentiated.
            Float total(0.f);
            for (const Float &r : results)
                total = total + zarn::sum(r);
            ad_backward((total * Float(1.f / float(results.size() * lanes.wi[0].size()))).index());
            gradients->gradients();
            gradients->clear();
            return;
        }
        for (const Float &r : results)
            jit_var_schedule(r.jit_index());
        jit_eval();
    }

    void scalar_call() const {
        kelvane::BSDFContext ctx;
        float sink = 0.f;
        for (size_t i = 0; i < lanes.wi[0].size(); ++i) {
            kelvane::SurfaceInteraction<float, Spectrum> si;
            si.wi = zarn::Array<float, 3>(lanes.wi[0][i], lanes.wi[1][i], lanes.wi[2][i]);
            zarn::Array<float, 3> wo(lanes.wo[0][i], lanes.wo[1][i], lanes.wo[2][i]);
            if (op == "eval")
                sink += bsdf->eval(ctx, si, wo, true)[0];
            else if (op == "pdf")
                sink += bsdf->pdf(ctx, si, wo, true);
            else
                sink += bsdf->sample(ctx, si, lanes.u[0][i], {lanes.u[1][i], lanes.u[2][i]}, true).first.pdf;
        }
        volatile float keep = sink;
        (void)keep;
    }

    void operator()() const {
        if constexpr (Tag::is_array)
            array_call();
        else
            scalar_call();
    }
};

void run_bench(const GlobalOptions &options, const BenchArgs &args) {
    if (args.grad && args.op == "sample")
        throw std::invalid_argument("bench: --grad takes eval or pdf");
    Session session(options.plugin_path);
    kelvane::ref<kelvane::Object> object = session.create(args.variant, parse_scene_parameters(args.parameters));
    Lanes lanes = kelvane::random_lanes(args.lanes, 1);

    using clock = std::chrono::steady_clock;
    double first = 0;
    std::vector<double> seconds;
    size_t compiled = 0;
    kelvane::with_variant(args.variant, [&](auto tag) {
        using Tag = decltype(tag);
        std::unique_ptr<kelvane::ParameterGradients<typename Tag::Float>> gradients;
        if (args.grad) {
            if constexpr (!Tag::is_array)
                throw std::invalid_argument("bench: --grad needs a differentiable variant, not \"" + args.variant +
                                            "\"");
            else
                gradients = std::make_unique<kelvane::ParameterGradients<typename Tag::Float>>(object.get());
        }
        Runner<Tag> run{static_cast<const typename Tag::BSDF *>(object.get()), lanes, args.op, gradients.get()};
        size_t compiled_before = jit_stats().kernels_compiled;
        for (uint64_t k = 0; k <= args.repeat; ++k) {
            auto start = clock::now();
            run();
            double elapsed = std::chrono::duration<double>(clock::now() - start).count();
            if (k == 0) {
                first = elapsed;
                compiled = jit_stats().kernels_compiled - compiled_before;
            } else {
                seconds.push_back(elapsed);
            }
        }
    });
    std::sort(seconds.begin(), seconds.end());
    double median = seconds[seconds.size() / 2];
    double lanes_per_second = double(args.lanes) / median;
    // The first call records, compiles and runs; a later one only records and runs.
    double compile = std::max(0.0, first - median);
    size_t peak = peak_resident_bytes();
    if (args.json) {
        std::cout << nlohmann::json{{"variant", args.variant},       {"op", args.op},
                                    {"grad", args.grad},             {"lanes", args.lanes},
                                    {"repeat", args.repeat},         {"threads", jit_thread_count()},
                                    {"median_seconds", median},      {"lanes_per_second", lanes_per_second},
                                    {"first_call_seconds", first},   {"compile_seconds", compile},
                                    {"kernels_compiled", compiled},  {"peak_resident_bytes", peak}}
                         .dump()
                  << std::endl;
        return;
    }
    std::cout << args.variant << " " << args.op << (args.grad ? " with gradients" : "") << ", " << args.lanes
              << " lanes, " << args.repeat << " runs on " << jit_thread_count() << " threads\n"
              << "  median " << median * 1e3 << " ms: " << lanes_per_second / 1e6 << " M lanes/s\n"
              << "  first call " << first * 1e3 << " ms (compile about " << compile * 1e3 << " ms, " << compiled
              << " kernels compiled)\n"
              << "  peak resident memory " << double(peak) / (1 << 20) << " MiB\n";
}

} // namespace

void add_bench_command(CLI::App &app, const GlobalOptions &options) {
    auto args = std::make_shared<BenchArgs>();
    CLI::App *cmd = app.add_subcommand("bench", "Time an operation on many random lanes through the host");
    cmd->add_option("--variant", args->variant, "Variant to use")->capture_default_str();
    cmd->add_option("--op", args->op, "Operation")
        ->check(CLI::IsMember({"eval", "pdf", "sample"}))
        ->capture_default_str();
    cmd->add_flag("--grad", args->grad, "Also differentiate the mean result (eval, pdf; differentiable variants)");
    cmd->add_option("--lanes", args->lanes, "Lanes per call")
        ->check(CLI::Range(uint64_t(1), uint64_t(1) << 26))
        ->capture_default_str();
    cmd->add_option("--repeat", args->repeat, "Timed calls after the first")
        ->check(CLI::Range(uint64_t(1), uint64_t(10000)))
        ->capture_default_str();
    cmd->add_flag("--json", args->json, "Print one JSON object");
    cmd->add_option("parameters", args->parameters, "Scene parameters, KEY=VALUE");
    cmd->footer("Examples:\n  acoustic-bsdf bench --op eval --lanes 1048576\n"
                "  acoustic-bsdf bench --variant llvm_ad_rgb --op eval --grad --lanes 4194304 --repeat 3\n"
                "  acoustic-bsdf bench --variant scalar_acoustic --op sample --lanes 100000 --json");
    cmd->callback([&options, args] { run_bench(options, *args); });
}

} // namespace tool
