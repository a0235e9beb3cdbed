/*
 * Tests the sampling of a BSDF against its density over a grid of configurations and prints a
 * table row for each. The callback hands the parsed arguments to run_check, which picks the
 * variants, builds the grid and counts its statistical tests before the first one runs, because
 * the level of a single test depends on that count. Each configuration then gets its own object
 * from the session, is checked and is printed. The table goes to standard output and the progress
 * line to standard error. The number of failures decides the exit status, which leaves the
 * callback as an exception.
 */
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "commands.h"
#include "sampling_check.h"
#include "session.h"
#include "standard_output.h"

namespace tool {
namespace {

// An empty variant stands for the default pair. Zero samples keep the count set by the grid; the
// option's range starts at 1000, so a user cannot ask for zero by hand.
struct CheckArgs {
    std::string variant;
    bool quick = false;
    uint64_t samples = 0;
};

// Turns the option's text into a list: "all" gives what the session knows, no text gives the
// default pair, and a known name gives a list of one. Another name throws, with the known names in
// the message.
std::vector<std::string> chosen_variants(const CheckArgs &args, const Session &session) {
    std::vector<std::string> known = session.variants();
    if (args.variant == "all")
        return known;
    if (args.variant.empty())
        return {"scalar_acoustic", "llvm_ad_acoustic"};
    for (const std::string &v : known)
        if (v == args.variant)
            return {v};
    std::string names;
    for (const std::string &v : known)
        names += (names.empty() ? "" : ", ") + v;
    throw std::invalid_argument("--variant: expected \"all\" or one of " + names + ", got \"" + args.variant + "\"");
}

std::string fixed(double value, int precision) {
    std::ostringstream oss;
    oss << std::fixed << std::setprecision(precision) << value;
    return oss.str();
}

std::string scientific(double value, int precision = 1) {
    std::ostringstream oss;
    oss << std::scientific << std::setprecision(precision) << value;
    return oss.str();
}

void print_header() {
    std::printf("%-17s %6s %5s %5s %4s | %4s %9s %4s %8s | %-17s | %8s | %-25s | %11s | %s\n", "variant", "width",
                "scat", "theta", "comp", "grid", "chi2", "dof", "p", "below obs/exp", "weight", "albedo mc/expected",
                "energy bias", "verdict");
}

void print_row(const validation::CheckResult &r) {
    const validation::Configuration &c = r.config;
    // The dashes stay when worst_shape() returns null, so a row without a shape test keeps its
    // columns.
    std::string grid = "-", chi2 = "-", dof = "-", p = "-", below = "-";
    if (const validation::ShapeTest *worst = r.worst_shape()) {
        grid = worst->grid;
        chi2 = fixed(worst->result.statistic, 1);
        dof = std::to_string(worst->result.dof);
        p = scientific(worst->result.p_value, 2);
        below = fixed(r.below_observed, 5) + "/" + fixed(r.below_expected, 5);
    }
    std::string albedo = fixed(r.albedo_mc, 6) + "/" + fixed(r.albedo_expected, 6);
    // Signed, but no sign on what rounds to zero
    double percent = 100 * r.energy_bias();
    // Three decimals turn a size below 0.0005 into zero, and fixed(-0.0003, 3) would read
    // "-0.000". A bias of 0.0123 percent becomes "+0.012%"; a negative one brings its own sign.
    std::string bias = std::fabs(percent) < 5e-4 ? "0.000%" : (percent > 0 ? "+" : "") + fixed(percent, 3) + "%";
    std::string verdict = r.passed() ? "pass" : "FAIL";
    if (!r.passed()) {
        std::string why;
        if (!r.shape_passed())
            why += " shape";
        if (!r.mass_passed())
            why += " mass";
        if (!r.weight_passed())
            why += " weight";
        if (!r.albedo_passed())
            why += " albedo";
        // Drops the leading space, which needs at least one reason in the text, as substr(1) of an
        // empty string throws. A new criterion in passed() therefore needs its own word above.
        verdict += " (" + why.substr(1) + ")";
    }
    // The widths repeat those of print_header, so the two format strings must change together.
    std::printf("%-17s %6g %5g %5g %4d | %4s %9s %4s %8s | %-17s | %8s | %-25s | %11s | %s\n", c.variant.c_str(),
                c.width, c.scattering, c.incidence_deg, c.component, grid.c_str(), chi2.c_str(), dof.c_str(),
                p.c_str(), below.c_str(), scientific(r.weight_error).c_str(), albedo.c_str(), bias.c_str(),
                verdict.c_str());
}

void show_progress(size_t done, size_t total, const validation::Configuration &c) {
    std::fprintf(stderr, "\r\033[Kcheck: %zu/%zu %s %s", done + 1, total, c.variant.c_str(), c.label().c_str());
    std::fflush(stderr);
}

int run_check(const GlobalOptions &options, const CheckArgs &args) {
    Session session(options.plugin_path);
    std::vector<std::string> variants = chosen_variants(args, session);
    std::vector<validation::Configuration> grid =
        args.quick ? validation::quick_grid(variants) : validation::full_grid(variants);
    int tests = 0;
    for (auto &c : grid) {
        // Set before the count, so that the tests are counted on the configuration that will run.
        if (args.samples)
            c.samples = args.samples;
        tests += validation::statistical_tests(c);
    }
    const double family_level = 0.01;
    // Shares the family level among the tests. For 100 of them Sidak's formula gives 1 -
    // 0.99^(1/100), about 0.0001 each, which keeps the chance of a false alarm in the whole run
    // near 0.01.
    double level = validation::sidak_level(family_level, tests);
    bool progress = isatty(STDERR_FILENO);
    auto start = std::chrono::steady_clock::now();

    std::printf("%zu configurations, %d statistical tests; each at level %.3g (Sidak, family level %g)\n",
                grid.size(), tests, level, family_level);
    print_header();
    // Each row is written as soon as it is known, and a row that cannot be written ends the check.
    check_standard_output();
    size_t failed = 0;
    for (size_t i = 0; i < grid.size(); ++i) {
        if (progress)
            show_progress(i, grid.size(), grid[i]);
        kelvane::ref<kelvane::Object> bsdf = session.create(grid[i].variant, grid[i].properties());
        validation::CheckResult r = validation::check_configuration(bsdf.get(), grid[i], level);
        if (progress)
            std::fprintf(stderr, "\r\033[K");
        print_row(r);
        check_standard_output();
        failed += !r.passed();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%zu of %zu configurations pass (%.1f s)\n", grid.size() - failed, grid.size(), seconds);
    return failed == 0 ? 0 : 1;
}

} // namespace

void add_check_command(CLI::App &app, const GlobalOptions &options) {
    // Shared ownership keeps the arguments alive in the callback after this function returns;
    // options is held by reference and must outlive the parsing.
    auto args = std::make_shared<CheckArgs>();
    CLI::App *cmd = app.add_subcommand(
        "check", "Test sampling against the density over a grid of configurations (chi-square, weights, albedo)");
    cmd->add_option("--variant", args->variant,
                    "Variant to check, or \"all\" (default: scalar_acoustic and llvm_ad_acoustic)");
    cmd->add_flag("--quick", args->quick, "A representative part of the grid, with fewer samples");
    cmd->add_option("--samples", args->samples, "Samples per configuration (default: 10^6, --quick 2*10^5)")
        ->check(CLI::Range(uint64_t(1000), uint64_t(100000000)));
    cmd->footer("Exits with 0 only if every configuration passes.\n"
                "Examples:\n  acoustic-bsdf check --quick\n  acoustic-bsdf check --variant all\n"
                "  acoustic-bsdf check --variant llvm_ad_rgb --samples 200000");
    cmd->callback([&options, args] {
        // A callback returns nothing, so the status of a failed grid travels out in CLI11's
        // RuntimeError, which carries an exit code.
        int status = run_check(options, *args);
        if (status != 0)
            throw CLI::RuntimeError(status);
    });
}

} // namespace tool
