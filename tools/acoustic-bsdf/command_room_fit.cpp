/*
 * `room fit`: which wall materials give a room (a shoebox or a mesh) a reverberation time,
 * or a decay curve? The options and the printed results of the room library's
 * fit_room: gradient descent on the differentiable wavefront tracer, band by
 * band, and the fitted values simulated by the scalar tracer, whose T30 is
 * what the room would measure with them.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <unistd.h>

#include "commands.h"
#include "model/parameters/parameters.h"
#include "room/acoustics/decay_targets_file.h"
#include "room/fitting/fit_options.h"
#include "room/fitting/room_fit.h"
#include "room/tracing/trace_plan.h"
#include "room_calibration.h"
#include "room_options.h"
#include "scene_parameters.h"
#include "session.h"
#include "zarn/jit.h"

namespace tool {
namespace {

struct FitArgs {
    SceneOptions scene{"0.3"};
    std::string target_file, band, quantity = "absorption", walls = "all";
    std::string measured, out, holdout; ///< a calibration against measurements
    double prior_weight = 100;
    double target_t30 = 0, max_time = 0;
    uint64_t rays = 10000, check_rays = 100000, seed = 1;
    unsigned threads = 0;
    size_t iterations = 100;
    bool separate = false, json = false;
};

std::string values_text(const std::vector<double> &values, const std::vector<bool> &walls,
                        const std::vector<std::string> &names, bool shared) {
    char text[32];
    std::string out;
    for (size_t w = 0; w < walls.size(); ++w)
        if (walls[w]) {
            std::snprintf(text, sizeof text, "%.4f", values[w]);
            if (shared)
                return text;
            out += (out.empty() ? "" : " ") + names[w] + "=" + text;
        }
    return out;
}

std::vector<room::wavefront::BandTarget> band_targets(const FitArgs &args, const std::vector<size_t> &bands,
                                                      const room::BandSet &set) {
    std::vector<room::wavefront::BandTarget> targets;
    try {
        room::DecayTargets curves{set, {}};
        if (!args.target_file.empty())
            curves = room::load_decay_targets(args.target_file, set);
        for (size_t band : bands) {
            room::wavefront::FitTarget target;
            if (args.target_file.empty())
                target.t30 = args.target_t30;
            else
                target.decay_db = curves.curve(band);
            targets.push_back({band, target});
        }
    } catch (const std::invalid_argument &e) {
        throw std::invalid_argument(std::string("--target: ") + e.what());
    }
    return targets;
}

/// `room fit --measured`: every material against a measurement file.
/// Checks the options both fits share for their traces, and sets the threads.
void apply_run_options(const FitArgs &args) {
    if (!(args.max_time >= 0 && std::isfinite(args.max_time)) || args.rays == 0 || args.check_rays == 0 ||
        args.iterations == 0)
        throw std::invalid_argument("room fit: --max-time, --rays, --check-rays and --iterations must be "
                                    "positive and finite");
    if (args.threads)
        jit_set_thread_count(args.threads);
}

void run_measured_fit(const GlobalOptions &options, const FitArgs &args) {
    const std::pair<bool, const char *> single_target[] = {
        {args.target_t30 != 0, "--target-t30"},         {!args.target_file.empty(), "--target"},
        {!args.scene.sources.empty(), "--source"},      {!args.scene.receivers.empty(), "--receiver"},
        {!args.scene.positions.empty(), "--positions"}, {args.walls != "all", "--walls"},
        {args.separate, "--separate"}};
    for (const auto &[given, option] : single_target)
        if (given)
            throw std::invalid_argument(std::string("--measured: the measurements give the targets and the pairs; "
                                                    "expected no ") + option);
    if (!(args.prior_weight >= 0) || !std::isfinite(args.prior_weight))
        throw std::invalid_argument("--prior-weight: expected a number of 0 or more, got " +
                                    number_text(args.prior_weight));
    apply_run_options(args);
    CalibrationRequest r;
    r.scene = &args.scene;
    r.measured = args.measured, r.out = args.out, r.bands = args.band, r.quantity = args.quantity;
    r.holdout = args.holdout, r.prior_weight = args.prior_weight, r.max_time = args.max_time;
    r.rays = args.rays, r.check_rays = args.check_rays, r.seed = args.seed, r.iterations = args.iterations;
    r.json = args.json;
    run_calibration(options, r);
}

void run_fit(const GlobalOptions &options, const FitArgs &args) {
    if (!args.measured.empty())
        return run_measured_fit(options, args);
    for (const auto &[given, option] : {std::pair{!args.out.empty(), "--out"}, {!args.holdout.empty(), "--holdout"}})
        if (given)
            throw std::invalid_argument(std::string(option) + ": expected with --measured only");
    args.scene.require_positions("room fit");
    const bool has_t30 = args.target_t30 != 0;
    if (has_t30 == !args.target_file.empty())
        throw std::invalid_argument("room fit: give either --target-t30 SECONDS or --target FILE.json");
    if (has_t30 && !(args.target_t30 > 0 && std::isfinite(args.target_t30)))
        throw std::invalid_argument("--target-t30: expected a positive number of seconds, got " +
                                    (std::ostringstream() << args.target_t30).str());
    BuiltScene built = args.scene.build("room fit");
    const room::RoomScene &scene = built.scene;
    const std::vector<std::string> names = built.shape->material_names();
    if (scene.sources.size() != 1 || scene.receivers.size() != 1)
        throw std::invalid_argument("room fit: expected one source and one receiver, got " +
                                    std::to_string(scene.sources.size()) + " and " +
                                    std::to_string(scene.receivers.size()));
    apply_run_options(args);
    std::vector<size_t> bands = room::wavefront::parse_fit_bands(args.band.empty() ? "500" : args.band, scene.bands, "--band");
    room::wavefront::FitSettings settings;
    settings.quantity = room::wavefront::parse_fit_quantity(args.quantity, "--fit");
    settings.walls = room::wavefront::parse_fit_walls(args.walls, names, "--walls");
    settings.shared = !args.separate;
    settings.max_iterations = args.iterations;
    settings.trace.rays = args.rays;
    settings.trace.seed = args.seed;
    settings.trace.max_time = args.max_time;
    std::vector<room::wavefront::BandTarget> targets = band_targets(args, bands, scene.bands);

    kelvane::PluginManager manager;
    load_model_plugin(manager, options.plugin_path);
    room::TraceSettings check;
    check.rays = args.check_rays;
    check.seed = args.seed;
    check.threads = args.threads;
    room::plan_trace(scene, check); // fails now rather than after the fit
    if (isatty(STDERR_FILENO)) {
        settings.progress = [](const room::wavefront::FitStep &step) {
            std::fprintf(stderr, "\r\033[Kfit band %zu: step %zu, loss %.4g, T30 %.3f s", step.band + 1,
                         step.iteration, step.loss, step.t30);
        };
        check.progress = [](double done) {
            std::fprintf(stderr, "\r\033[K");
            show_progress("simulating", done);
        };
    }
    room::wavefront::RoomFit fit = room::wavefront::fit_room(manager, scene, targets, settings, check);
    const std::vector<room::wavefront::BandFit> &fits = fit.bands;

    if (args.json) {
        nlohmann::json out = nlohmann::json::array();
        for (const room::wavefront::BandFit &f : fits) {
            nlohmann::json walls;
            for (size_t w = 0; w < names.size(); ++w)
                walls[names[w]] = {{"absorption", f.result.values.absorption[w]},
                                                       {"scattering", f.result.values.scattering[w]}};
            auto number = [](double x) { return std::isfinite(x) ? nlohmann::json(x) : nlohmann::json(); };
            out.push_back({{"band_hz", scene.bands.centre(f.band)}, {"walls", walls},
                           {"iterations", f.result.iterations}, {"converged", f.result.converged},
                           {"loss", f.result.loss}, {"fit_t30", number(f.result.t30)},
                           {"simulated_t30", number(f.simulated_t30)},
                           {"target_t30", args.target_t30 > 0 ? nlohmann::json(args.target_t30) : nlohmann::json()},
                           {"kuttruff_absorption", number(f.kuttruff_absorption)}});
        }
        std::cout << nlohmann::json{{"bands", out}}.dump(2) << std::endl;
        return;
    }
    std::printf("%6s %6s %9s %9s %10s %9s  %s\n", "band", "steps", "T30 fit", "T30 sim", "target", "Kuttruff",
                "fitted values");
    for (const room::wavefront::BandFit &f : fits) {
        std::string values;
        if (settings.quantity != room::wavefront::FitQuantity::scattering)
            values += "absorption " + values_text(f.result.values.absorption, settings.walls, names, settings.shared);
        if (settings.quantity != room::wavefront::FitQuantity::absorption)
            values += std::string(values.empty() ? "" : "; ") + "scattering " +
                      values_text(f.result.values.scattering, settings.walls, names, settings.shared);
        char target[16] = "curve", kuttruff[16] = "-";
        if (args.target_t30 > 0)
            std::snprintf(target, sizeof target, "%.3f", args.target_t30);
        if (std::isfinite(f.kuttruff_absorption) && room::wavefront::comparable_with_kuttruff(settings))
            std::snprintf(kuttruff, sizeof kuttruff, "%.4f", f.kuttruff_absorption);
        std::printf("%6d %5zu%s %9.3f %9.3f %10s %9s  %s\n", int(scene.bands.centre(f.band)), f.result.iterations,
                    f.result.converged ? " " : "*", f.result.t30, f.simulated_t30, target, kuttruff, values.c_str());
    }
    std::printf("(T30 fit: the wavefront estimate the fit ended on; T30 sim: the scalar simulator with the fitted "
                "values, %llu rays;\n Kuttruff: the absorption his formula gives for the target, with the measured "
                "free-path variance%s)\n",
                static_cast<unsigned long long>(args.check_rays),
                std::any_of(fits.begin(), fits.end(), [](auto &f) { return !f.result.converged; })
                    ? ";\n * stopped short of the target: held at a bound of [0, 1], or out of --iterations"
                    : "");
}

} // namespace

void add_room_fit_command(CLI::App &room_command, const GlobalOptions &options) {
    auto args = std::make_shared<FitArgs>();
    CLI::App *cmd = room_command.add_subcommand(
        "fit", "Fit wall materials of a room to a target T30 or decay curve, by gradient descent on the "
               "differentiable tracer");
    args->scene.add_to(*cmd);
    cmd->add_option("--target-t30", args->target_t30, "Target reverberation time T30 (s)");
    cmd->add_option("--target", args->target_file,
                    "Target decay curves (JSON): {\"decay_db\": [...]} or {\"bands\": [{\"band_hz\": 500, "
                    "\"decay_db\": [...]}]}, 1 ms bins from the arrival");
    cmd->add_option("--band", args->band,
                    "Bands to fit: all, or some of the --bands, e.g. 500,1000 (default: 500, or with --measured "
                    "all of the file's)");
    cmd->add_option("--measured", args->measured,
                    "Measurements (JSON: bands_hz, pairs of source, receiver and EDT, T20, T30, C80, D50, Ts or "
                    "\"rir\", and an \"average\"): fit every material to all of them, from --materials");
    cmd->add_option("--out", args->out, "With --measured: where to write the fitted materials (JSON by group)");
    cmd->add_option("--holdout", args->holdout,
                    "With --measured: pairs (numbered from 1 in the file) left out of the fit and reported apart");
    cmd->add_option("--prior-weight", args->prior_weight,
                    "With --measured: weight of the pull towards the start, in JND² per unit of value squared "
                    "(100: moving a value by 0.1 costs as much as missing a parameter by 1 JND)")
        ->capture_default_str();
    cmd->add_option("--fit", args->quantity, "What to fit: absorption, scattering or both")->capture_default_str();
    cmd->add_option("--walls", args->walls,
                    "Walls to fit: all, or some of x_min,x_max,y_min,y_max,floor,ceiling (a mesh: its groups)")
        ->capture_default_str();
    cmd->add_flag("--separate", args->separate, "Give each fitted wall its own value (default: one shared value)");
    cmd->add_option("--rays", args->rays, "Rays of the differentiable tracer per step")->capture_default_str();
    cmd->add_option("--check-rays", args->check_rays, "Rays of the scalar simulation of the result")
        ->capture_default_str();
    cmd->add_option("--iterations", args->iterations, "Most steps per band")->capture_default_str();
    cmd->add_option("--seed", args->seed, "Seed of the random numbers")->capture_default_str();
    cmd->add_option("--max-time", args->max_time, "Longest path in seconds (0: 1.2 times the longer of the "
                                                  "target and the starting Eyring time)");
    cmd->add_option("--threads", args->threads, "Threads (0: ZARN_THREADS if set, else every core)")
        ->capture_default_str();
    cmd->add_flag("--json", args->json, "Print the results as JSON");
    cmd->footer("Examples:\n"
                "  acoustic-bsdf room fit --shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --target-t30 1.2 "
                "--band 500\n"
                "  acoustic-bsdf room fit --shoebox 6,5,3 --source 1.5,2,1.4 --receiver 4.2,3.1,1.6 --target-t30 "
                "0.5 --walls floor,ceiling --separate\n"
                "  acoustic-bsdf room fit --shoebox 6,5,3 --source 1.5,2,1.4 --receiver 4.2,3.1,1.6 --target "
                "examples/measured-decay.json --band 1000\n"
                "  acoustic-bsdf room fit --mesh examples/calibration/room.obj --materials "
                "examples/calibration/start.json --measured examples/calibration/measured.json --band 1000 --rays 4000 "
                "--check-rays 20000 --out out/fitted.json");
    cmd->callback([&options, args] { run_fit(options, *args); });
}

} // namespace tool
