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
#include "output_file.h"
#include "room/acoustics/decay_targets_file.h"
#include "room/acoustics/materials_file.h"
#include "room/calibration/calibration.h"
#include "room/fitting/fit_request.h"
#include "room_calibration.h"
#include "room_options.h"
#include "scene_parameters.h"
#include "session.h"
#include "zarn/jit.h"

namespace tool {
namespace {

struct FitArgs {
    SceneOptions scene;
    room::wavefront::FitRequest request;
    std::string band;                   ///< as given; none: the request's, or with --measured all of the file's
    std::string measured, out, holdout; ///< a calibration against measurements
    double prior_weight = room::calibration::CalibrationSettings().prior_weight;
    std::string target_t30; ///< as given: one or a list per band
    bool json = false;
};

std::string values_text(const std::vector<double> &values, const std::vector<bool> &walls,
                        const std::vector<std::string> &names, bool shared) {
    char text[32];
    std::string out;
    for (size_t w = 0; w < walls.size(); ++w)
        if (walls[w]) {
            std::snprintf(text, sizeof text, "%.4f", values[w]);
            // A shared value is the same on each fitted wall, so the first one stands for all and
            // needs no name.
            if (shared)
                return text;
            out += (out.empty() ? "" : " ") + names[w] + "=" + text;
        }
    return out;
}

/// The request as the options give it: what they name, and a T30 target when one is given.
room::wavefront::FitRequest fit_request(const FitArgs &args) {
    room::wavefront::FitRequest request = args.request;
    request.command = "room fit";
    if (!args.target_t30.empty())
        request.target_t30 = parse_band_value_list(args.target_t30, "--target-t30");
    if (!args.band.empty())
        request.bands = args.band;
    return request;
}

/// `room fit --measured`: every material against a measurement file.
void run_measured_fit(const GlobalOptions &options, const FitArgs &args) {
    const std::pair<bool, const char *> single_target[] = {
        {!args.target_t30.empty(), "--target-t30"},         {!args.request.target.empty(), "--target"},
        {!args.scene.sources.empty(), "--source"},      {!args.scene.receivers.empty(), "--receiver"},
        {!args.scene.positions.empty(), "--positions"}, {args.request.walls != "all", "--walls"},
        {args.request.separate, "--separate"}};
    for (const auto &[given, option] : single_target)
        if (given)
            throw std::invalid_argument(std::string("--measured: the measurements give the targets and the pairs; "
                                                    "expected no ") + option);
    if (args.request.threads)
        jit_set_thread_count(args.request.threads);
    CalibrationRequest r;
    r.scene = &args.scene;
    r.run = &args.request;
    r.measured = args.measured, r.out = args.out, r.bands = args.band, r.holdout = args.holdout;
    r.prior_weight = args.prior_weight, r.json = args.json;
    run_calibration(options, r);
}

void run_fit(const GlobalOptions &options, const FitArgs &args) {
    if (!args.measured.empty())
        return run_measured_fit(options, args);
    if (!args.holdout.empty())
        throw std::invalid_argument("--holdout: expected with --measured only");
    args.scene.require_positions("room fit");
    const room::wavefront::FitRequest request = fit_request(args);
    BuiltScene built = args.scene.build("room fit");
    const room::RoomScene &scene = built.scene;
    const std::vector<std::string> names = built.shape->material_names();
    room::wavefront::FitPlan plan = room::wavefront::plan_fit(request, scene);
    if (!args.out.empty())
        check_writable(args.out, "--out");
    room::wavefront::FitSettings &settings = plan.settings;
    room::TraceSettings &check = plan.check;
    if (request.threads)
        jit_set_thread_count(request.threads);

    kelvane::PluginManager manager;
    load_model_plugin(manager, options.plugin_path);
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
    room::wavefront::RoomFit fit = room::wavefront::fit_room(manager, scene, plan.targets, settings, check);
    const std::vector<room::wavefront::BandFit> &fits = fit.bands;
    if (!args.out.empty())
        write_atomically(args.out, room::materials_text(fit.fitted.materials), "--out");

    if (args.json) {
        nlohmann::json out = {{"bands", room::wavefront::fit_bands_json(fit, request, scene)}};
        std::cout << out.dump(2) << std::endl;
        return;
    }
    const std::optional<room::BandValues> t30 = room::wavefront::target_t30_values(request, scene.bands);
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
        if (t30)
            std::snprintf(target, sizeof target, "%.3f", (*t30)[f.band]);
        if (std::isfinite(f.kuttruff_absorption) && room::wavefront::comparable_with_kuttruff(settings))
            std::snprintf(kuttruff, sizeof kuttruff, "%.4f", f.kuttruff_absorption);
        std::printf("%6d %5zu%s %9.3f %9.3f %10s %9s  %s\n", int(scene.bands.centre(f.band)), f.result.iterations,
                    f.result.converged ? " " : "*", f.result.t30, f.simulated_t30, target, kuttruff, values.c_str());
    }
    std::printf("(T30 fit: the wavefront estimate the fit ended on; T30 sim: the scalar simulator with the fitted "
                "values, %llu rays;\n Kuttruff: the absorption his formula gives for the target, with the measured "
                "free-path variance%s)\n",
                static_cast<unsigned long long>(request.check_rays),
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
    cmd->add_option("--target-t30", args->target_t30,
                    "Target reverberation time T30 (s): one for every band, or 6, 8 or 18 as --absorption, e.g. "
                    "1.4,1.3,1.2,1.1,1.0,0.9")
        ->type_name("SECONDS");
    cmd->add_option("--target", args->request.target,
                    "Target decay curves (JSON): {\"decay_db\": [...]} or {\"bands\": [{\"band_hz\": 500, "
                    "\"decay_db\": [...]}]}, 1 ms bins from the arrival");
    cmd->add_option("--band", args->band,
                    "Bands to fit: all, or some of the --bands, e.g. 500,1000 (default: 500, or with --measured "
                    "all of the file's)");
    cmd->add_option("--measured", args->measured,
                    "Measurements (JSON: bands_hz, pairs of source, receiver and EDT, T20, T30, C80, D50, Ts or "
                    "\"rir\", and an \"average\"): fit every material to all of them, from --materials");
    cmd->add_option("--out", args->out,
                    "Where to write the fitted materials, a materials file by group that --materials reads");
    cmd->add_option("--holdout", args->holdout,
                    "With --measured: pairs (numbered from 1 in the file) left out of the fit and reported apart");
    cmd->add_option("--prior-weight", args->prior_weight,
                    "With --measured: weight of the pull towards the start, in JND² per unit of value squared "
                    "(100: moving a value by 0.1 costs as much as missing a parameter by 1 JND)")
        ->capture_default_str();
    cmd->add_option("--fit", args->request.quantity, "What to fit: absorption, scattering or both")->capture_default_str();
    cmd->add_option("--walls", args->request.walls,
                    "Walls to fit: all, or some of x_min,x_max,y_min,y_max,floor,ceiling (a mesh: its groups)")
        ->capture_default_str();
    cmd->add_flag("--separate", args->request.separate, "Give each fitted wall its own value (default: one shared value)");
    cmd->add_option("--rays", args->request.rays, "Rays of the differentiable tracer per step")->capture_default_str();
    cmd->add_option("--check-rays", args->request.check_rays, "Rays of the scalar simulation of the result")
        ->capture_default_str();
    cmd->add_option("--iterations", args->request.iterations, "Most steps per band")->capture_default_str();
    cmd->add_option("--seed", args->request.seed, "Seed of the random numbers")->capture_default_str();
    cmd->add_option("--max-time", args->request.max_time, "Longest path in seconds (0: 1.2 times the longer of the "
                                                  "target and the starting Eyring time)");
    cmd->add_option("--threads", args->request.threads, "Threads (0: ZARN_THREADS if set, else every core)")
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
