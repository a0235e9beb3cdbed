/*
 * `bench`: times the host's many-lane call (kelvane/lane_call.h) of one
 * operation on random lanes, as your own program would call the model: on
 * inputs already copied into the call, and with the copy of the host's
 * arrays into it (a new call each time).
 */
#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "kelvane/lane_call.h"
#include "kelvane/random_lanes.h"
#include "kelvane/variants.h"
#include "out_of_memory.h"
#include "peak_memory.h"
#include "scene_parameters.h"
#include "session.h"
#include "zarn/jit.h"
#include "zarn/traits.h"

namespace tool {
namespace {

// Times one operation on random lanes and reports the figures as text or as a JSON object. Parsing
// the subcommand fills the arguments and fires the callback into run_bench, which creates the
// object and one set of inputs for all timings. A first loop reruns a single prepared call, and a
// second builds a new call in each pass, so their medians separate running from copying in. The
// first run of all is kept apart because it also pays for compilation.
struct BenchArgs {
    std::string variant = "llvm_ad_acoustic", op = "eval";
    bool grad = false, json = false;
    uint64_t lanes = 1 << 20, repeat = 5;
    std::vector<std::string> parameters;
};

void run_bench(const GlobalOptions &options, const BenchArgs &args) {
    // This combination is refused before a session or any lanes are created, so the mistake costs
    // no setup.
    if (args.grad && args.op == "sample")
        throw std::invalid_argument("bench: --grad takes eval or pdf");
    Session session(options.plugin_path);
    kelvane::ref<kelvane::Object> object = session.create(args.variant, parse_scene_parameters(args.parameters));
    // visit_variant turns the variant's name into its Float and Spectrum types, and the lambda
    // answers from Float alone: JIT variants count as differentiable, others do not.
    bool differentiable = kelvane::visit_variant(
        args.variant, []<typename Float, typename Spectrum>() { return zarn::is_jit_v<Float>; });
    if (args.grad && !differentiable)
        throw std::invalid_argument("bench: --grad needs a differentiable variant, not \"" + args.variant + "\"");
    const kelvane::LaneOperation op = kelvane::lane_operation(args.op);
    const std::string lanes = std::to_string(args.lanes) + " random lanes";
    const kelvane::LaneInputs inputs = while_doing("preparing " + lanes, [&] { return kelvane::random_lanes(args.lanes, 1); });
    // The call is built outside the timed region, so the first loop measures run() without the
    // copy.
    kelvane::LaneCall call =
        while_doing("copying in " + lanes, [&] { return kelvane::LaneCall(object.get(), op, inputs, args.grad); });

    using clock = std::chrono::steady_clock;
    // steady_clock never goes backwards, so a change of the system time cannot distort an
    // interval.
    auto since = [](clock::time_point start) { return std::chrono::duration<double>(clock::now() - start).count(); };
    double first = 0;
    std::vector<double> seconds;
    // The kernel count is cumulative, so the count before the first run is subtracted to leave
    // just the kernels that run compiled.
    size_t compiled = 0, compiled_before = jit_stats().kernels_compiled;
    // The bound is inclusive: a repeat of 5 makes six runs, one warm-up and five that enter the
    // median.
    for (uint64_t k = 0; k <= args.repeat; ++k) {
        auto start = clock::now();
        while_doing("running " + args.op + " on " + std::to_string(args.lanes) + " lanes", [&] { call.run(); });
        double elapsed = since(start);
        // The first run stays out of the median and feeds the compile estimate instead: 900 ms
        // here against a later median of 100 ms reports 800 ms. The estimate is clamped at zero in
        // case the first run happens to be faster.
        if (k == 0) {
            first = elapsed;
            compiled = jit_stats().kernels_compiled - compiled_before;
        } else {
            seconds.push_back(elapsed);
        }
    }
    // The same call made afresh from the host's arrays each time: the copy in, then the run.
    std::vector<double> copy_seconds, with_copy_seconds;
    for (uint64_t k = 0; k < args.repeat; ++k) {
        auto start = clock::now();
        kelvane::LaneCall fresh =
            while_doing("copying in " + lanes, [&] { return kelvane::LaneCall(object.get(), op, inputs, args.grad); });
        // Both readings use the same start, so the later one includes this one: a 2 ms copy and an
        // 8 ms run are stored as 2 and 10. The call is destroyed after the second reading, which
        // keeps its cleanup out of the times.
        copy_seconds.push_back(since(start));
        while_doing("running " + args.op + " on " + std::to_string(args.lanes) + " lanes", [&] { fresh.run(); });
        with_copy_seconds.push_back(since(start));
    }
    // The vector is taken by value, so sorting leaves the caller's order alone. An even count
    // yields the upper middle value: 1, 2, 3, 9 gives 3. An empty vector would be read out of
    // bounds; the minimum of 1 on --repeat rules that out.
    auto median_of = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double median = median_of(seconds), median_with_copy = median_of(with_copy_seconds);
    // This median divides the bytes copied to give the copy rate. The default 1,048,576 lanes make
    // 25,165,824 bytes, so 10 ms would mean about 2.5 GB/s.
    double copy_in = median_of(copy_seconds);
    // The arrays the operation reads: wi and wo, or wi and the three sample numbers.
    double copied_bytes = double(args.lanes) * 6 * sizeof(float);
    double lanes_per_second = double(args.lanes) / median;
    // The first call records, compiles and runs; a later one only records and runs.
    double compile = std::max(0.0, first - median);
    // Read after both loops, so that the peak can reflect the fresh calls, which coexist with the
    // reused one.
    size_t peak = support::peak_resident_bytes();
    // JSON keeps plain seconds and bytes, while the text below scales to milliseconds, decimal
    // gigabytes and binary MiB. Returning here leaves the JSON object as the sole report.
    if (args.json) {
        std::cout << nlohmann::json{{"variant", args.variant},
                                    {"op", args.op},
                                    {"grad", args.grad},
                                    {"lanes", args.lanes},
                                    {"repeat", args.repeat},
                                    {"threads", jit_thread_count()},
                                    {"median_seconds", median},
                                    {"lanes_per_second", lanes_per_second},
                                    {"median_seconds_with_copy_in", median_with_copy},
                                    {"copy_in_seconds", copy_in},
                                    {"copy_in_bytes_per_second", copied_bytes / copy_in},
                                    {"first_call_seconds", first},
                                    {"compile_seconds", compile},
                                    {"kernels_compiled", compiled},
                                    {"peak_resident_bytes", peak}}
                         .dump()
                  << std::endl;
        return;
    }
    std::cout << args.variant << " " << args.op << (args.grad ? " with gradients" : "") << ", " << args.lanes
              << " lanes, " << args.repeat << " runs on " << jit_thread_count() << " threads\n"
              << "  median " << median * 1e3 << " ms: " << lanes_per_second / 1e6
              << " M lanes/s (inputs already copied in)\n"
              << "  with the copy-in: median " << median_with_copy * 1e3 << " ms: "
              << double(args.lanes) / median_with_copy / 1e6 << " M lanes/s (the copy-in alone " << copy_in * 1e3
              << " ms, " << copied_bytes / copy_in / 1e9 << " GB/s)\n"
              << "  first call " << first * 1e3 << " ms (compile about " << compile * 1e3 << " ms, " << compiled
              << " kernels compiled)\n"
              << "  peak resident memory " << double(peak) / (1 << 20) << " MiB\n";
}

} // namespace

void add_bench_command(CLI::App &app, const GlobalOptions &options) {
    // The options write into these fields during parsing, after this function has returned. The
    // callback's copy of the shared pointer keeps them alive until then.
    auto args = std::make_shared<BenchArgs>();
    CLI::App *cmd = app.add_subcommand("bench", "Time an operation on many random lanes through the host");
    cmd->add_option("--variant", args->variant, "Variant to use")->capture_default_str();
    // The check fails during parsing, so run_bench receives one of these three names from the
    // command line.
    cmd->add_option("--op", args->op, "Operation")
        ->check(CLI::IsMember({"eval", "pdf", "sample"}))
        ->capture_default_str();
    cmd->add_flag("--grad", args->grad, "Also differentiate the mean result (eval, pdf; differentiable variants)");
    // The upper bound is 67,108,864 lanes. The lower bound excludes an empty call, for which a
    // rate would mean nothing.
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
    // options is captured by reference, so run_bench sees the values present when the callback
    // fires, and the caller must keep that object alive through parsing.
    cmd->callback([&options, args] { run_bench(options, *args); });
}

} // namespace tool
