#include <iomanip>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "context_options.h"
#include "directions.h"
#include "kelvane/batch.h"
#include "kelvane/random_lanes.h"
#include "kelvane/variant_dispatch.h"
#include "scene_parameters.h"
#include "session.h"

namespace tool {
namespace {

struct SampleArgs {
    std::string variant = "scalar_acoustic";
    std::string wi;
    uint64_t count = 10, seed = 1;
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

void print_csv(const kelvane::SampleResult &r) {
    std::cout << std::setprecision(9) << "wox,woy,woz,pdf,sampled_lobe,sampled_flags";
    for (size_t c = 0; c < (r.weight.empty() ? 0 : r.weight[0].size()); ++c)
        std::cout << ",weight" << c;
    std::cout << "\n";
    for (size_t i = 0; i < r.wo.size(); ++i) {
        std::cout << r.wo[i][0] << "," << r.wo[i][1] << "," << r.wo[i][2] << "," << r.pdf[i] << "," << r.lobe[i]
                  << "," << r.flags[i];
        for (float w : r.weight[i])
            std::cout << "," << w;
        std::cout << "\n";
    }
}

void print_json(const SampleArgs &args, const kelvane::SampleResult &r) {
    nlohmann::json samples = nlohmann::json::array();
    for (size_t i = 0; i < r.wo.size(); ++i)
        samples.push_back({{"wo", r.wo[i]},
                           {"pdf", r.pdf[i]},
                           {"sampled_lobe", r.lobe[i]},
                           {"sampled_flags", r.flags[i]},
                           {"weight", r.weight[i]}});
    std::cout << nlohmann::json{{"variant", args.variant}, {"seed", args.seed}, {"samples", samples}}.dump()
              << std::endl;
}

void run_sample(const GlobalOptions &options, const SampleArgs &args) {
    if (args.wi.empty())
        throw std::invalid_argument("sample: --wi is missing");
    if (args.csv && args.json)
        throw std::invalid_argument("sample: give at most one of --csv and --json");
    kelvane::Direction wi = parse_direction(args.wi, "--wi");
    kelvane::BSDFContext ctx = args.context.context();
    Session session(options.plugin_path);
    kelvane::ref<kelvane::Object> bsdf = session.create(args.variant, parse_scene_parameters(args.parameters));

    std::vector<float> u[3];
    kelvane::seeded_sample_numbers(args.count, args.seed, u);
    std::vector<std::array<float, 2>> sample2(args.count);
    for (uint64_t i = 0; i < args.count; ++i)
        sample2[i] = {u[1][i], u[2][i]};
    std::vector<kelvane::Direction> wis(args.count, wi);
    kelvane::SampleResult r = kelvane::with_variant(args.variant, [&](auto tag) {
        return kelvane::sample_lanes<decltype(tag)>(bsdf.get(), ctx, wis, u[0], sample2);
    });
    if (args.json)
        print_json(args, r);
    else if (args.csv)
        print_csv(r);
    else
        print_text(r);
}

} // namespace

void add_sample_command(CLI::App &app, const GlobalOptions &options) {
    auto args = std::make_shared<SampleArgs>();
    CLI::App *cmd = app.add_subcommand("sample", "Draw outgoing directions with their density, lobe and weight");
    cmd->add_option("--wi", args->wi, "Incident direction x,y,z (local frame, +z the normal)");
    cmd->add_option("--count", args->count, "Number of directions to draw")
        ->check(CLI::Range(uint64_t(1), uint64_t(100000000)))
        ->capture_default_str();
    cmd->add_option("--seed", args->seed, "Seed of the random numbers")->capture_default_str();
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
