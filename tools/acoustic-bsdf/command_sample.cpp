#include <algorithm>
#include <iomanip>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "context_options.h"
#include "directions.h"
#include "kelvane/lane_rows.h"
#include "kelvane/random_lanes.h"
#include "kelvane/variant_dispatch.h"
#include "out_of_memory.h"
#include "scene_parameters.h"
#include "session.h"
#include "standard_output.h"

namespace tool {
namespace {

struct SampleArgs {
    std::string variant = "scalar_acoustic";
    std::string wi;
    // The options registered below restrict count to 1 to 100000000 and batch to 1 to 2^26. A
    // batch of at least 1 is what lets the loop in run_sample advance. The default batch is 262144
    // directions.
    uint64_t count = 10, seed = 1, batch = uint64_t(1) << 18;
    bool csv = false, json = false;
    ContextOptions context;
    std::vector<std::string> parameters;
};

void print_text(const kelvane::SampleResult &r) {
    std::cout << std::setprecision(7);
    for (size_t i = 0; i < r.wo.size(); ++i) {
        std::cout << "wo (" << r.wo[i][0] << ", " << r.wo[i][1] << ", " << r.wo[i][2] << ")  pdf " << r.pdf[i]
                  << "  lobe " << r.lobe[i] << "  flags " << r.flags[i] << "  weight";
        for (float w : r.weight[i])
            std::cout << " " << w;
        std::cout << "\n";
    }
}

// The columns must stay in the order print_csv writes them. With three channels the header ends in
// weight0,weight1,weight2.
void print_csv_header(size_t channels) {
    std::cout << "wox,woy,woz,pdf,sampled_lobe,sampled_flags";
    for (size_t c = 0; c < channels; ++c)
        std::cout << ",weight" << c;
    std::cout << "\n";
}

void print_csv(const kelvane::SampleResult &r) {
    // Nine significant digits are enough to read a 32-bit float back exactly; the text form
    // settles for seven.
    std::cout << std::setprecision(9);
    for (size_t i = 0; i < r.wo.size(); ++i) {
        std::cout << r.wo[i][0] << "," << r.wo[i][1] << "," << r.wo[i][2] << "," << r.pdf[i] << "," << r.lobe[i]
                  << "," << r.flags[i];
        for (float w : r.weight[i])
            std::cout << "," << w;
        std::cout << "\n";
    }
}

/// The samples of one batch as the members of the JSON array "samples", each but the very first after a comma.
void print_json_samples(const kelvane::SampleResult &r, bool first_batch) {
    // Each sample is dumped on its own, so the whole array never exists as one JSON value in
    // memory. The brackets around it come from run_sample.
    for (size_t i = 0; i < r.wo.size(); ++i)
        std::cout << (first_batch && i == 0 ? "" : ",")
                  << nlohmann::json{{"wo", r.wo[i]},
                                    {"pdf", r.pdf[i]},
                                    {"sampled_lobe", r.lobe[i]},
                                    {"sampled_flags", r.flags[i]},
                                    {"weight", r.weight[i]}}
                         .dump();
}

/// The next `count` lanes of the seeded numbers, for one batch: sample1, then sample2, per direction.
kelvane::SampleResult sample_batch(const kelvane::Object *bsdf, const kelvane::BSDFContext &ctx, kelvane::Direction wi,
                                   uint64_t count, kelvane::SeededSampleNumbers &numbers) {
    std::vector<float> u[3];
    numbers.next(count, u);
    std::vector<std::array<float, 2>> sample2(count);
    for (uint64_t i = 0; i < count; ++i)
        sample2[i] = {u[1][i], u[2][i]};
    std::vector<float> &sample1 = u[0];
    std::vector<kelvane::Direction> wis(count, wi);
    return kelvane::sample_lanes(bsdf, ctx, wis, sample1, sample2);
}

// Drawn and printed batch by batch, so that memory does not grow with --count; the generator
// runs on across batches, so the draws are those of one batch.
void run_sample(const GlobalOptions &options, const SampleArgs &args) {
    if (args.wi.empty())
        throw std::invalid_argument("sample: --wi is missing");
    if (args.csv && args.json)
        throw std::invalid_argument("sample: give at most one of --csv and --json");
    kelvane::Direction wi = parse_direction(args.wi, "--wi");
    kelvane::BSDFContext ctx = args.context.context();
    Session session(options.plugin_path);
    kelvane::ref<kelvane::Object> bsdf = session.create(args.variant, parse_scene_parameters(args.parameters));

    kelvane::SeededSampleNumbers numbers(args.seed);
    if (args.json)
        std::cout << "{\"samples\":[";
    for (uint64_t done = 0; done < args.count;) {
        uint64_t count = std::min(args.batch, args.count - done);
        kelvane::SampleResult r = while_doing("drawing a batch of " + std::to_string(count) + " samples", [&] {
            return sample_batch(bsdf.get(), ctx, wi, count, numbers);
        });
        if (args.json)
            print_json_samples(r, done == 0);
        else if (args.csv) {
            if (done == 0)
                print_csv_header(r.weight.empty() ? 0 : r.weight[0].size());
            print_csv(r);
        } else
            print_text(r);
        check_standard_output();
        done += count;
    }
    if (args.json)
        std::cout << "],\"seed\":" << nlohmann::json(args.seed).dump()
                  << ",\"variant\":" << nlohmann::json(args.variant).dump() << "}" << std::endl;
}

} // namespace

void add_sample_command(CLI::App &app, const GlobalOptions &options) {
    // The callback runs during parsing, after this function has returned, so the arguments are
    // shared between the option bindings and the callback. The global options are captured by
    // reference and must still exist at that point.
    auto args = std::make_shared<SampleArgs>();
    CLI::App *cmd = app.add_subcommand("sample", "Draw outgoing directions with their density, lobe and weight");
    cmd->add_option("--wi", args->wi, "Incident direction x,y,z (local frame, +z the normal)");
    cmd->add_option("--count", args->count, "Number of directions to draw")
        ->check(CLI::Range(uint64_t(1), uint64_t(100000000)))
        ->capture_default_str();
    cmd->add_option("--seed", args->seed, "Seed of the random numbers")->capture_default_str();
    // The range is enforced while parsing, so a value outside it is a command line error with exit
    // status 2.
    cmd->add_option("--batch", args->batch, "Directions drawn per call of the model; memory follows it, the "
                                            "results do not")
        ->check(CLI::Range(uint64_t(1), uint64_t(1) << 26))
        ->capture_default_str();
    cmd->add_option("--variant", args->variant, "Variant to use")->capture_default_str();
    args->context.add_to(*cmd);
    cmd->add_flag("--csv", args->csv, "Print CSV: wo, pdf, sampled_lobe, sampled_flags, weight channels");
    cmd->add_flag("--json", args->json, "Print one JSON object");
    cmd->add_option("parameters", args->parameters, "Scene parameters, KEY=VALUE");
    cmd->footer("Examples:\n  acoustic-bsdf sample --wi 0,0,1\n"
                "  acoustic-bsdf sample --wi 0.5,0,0.866 --count 1000 --seed 7 --csv specular_lobe_width=0.1\n"
                "  acoustic-bsdf sample --json --variant llvm_ad_rgb --component 0 --wi 0,0.6,0.8 scattering=0.2");
    cmd->callback([&options, args] { run_sample(options, *args); });
}

} // namespace tool
