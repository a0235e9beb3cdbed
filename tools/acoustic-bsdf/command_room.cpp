#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <unistd.h>

#include "commands.h"
#include "model/parameters.h"
#include "output_file.h"
#include "room/acoustics/materials_file.h"
#include "room/calibration/calibration_report.h"
#include "room/analysis/room_report.h"
#include "room/geometry/shoebox.h"
#include "room/output/echogram_svg.h"
#include "room/output/impulse_response.h"
#include "room/tracing/tracer.h"
#include "room_options.h"
#include "scene_parameters.h"
#include "session.h"

namespace tool {
namespace {

struct RoomArgs {
    std::string shoebox, mesh, materials, source, receiver, air;
    std::string absorption = "0.1", scattering = "1", lobe_width = number_text(model::default_specular_lobe_width);
    uint64_t rays = 200000, seed = 1;
    unsigned threads = 0;
    double max_time = 0, radius = 0;
    bool json = false, sensitivity = false;
    uint64_t sensitivity_rays = 20000;
    std::string plot, wav;
};

std::vector<room::Material> build_materials(const RoomArgs &args, const room::RoomShape &shape) {
    if (!args.materials.empty())
        return room::load_materials(args.materials, shape.material_names());
    room::Material material;
    material.absorption = parse_band_values(args.absorption, "--absorption");
    material.scattering = parse_band_values(args.scattering, "--scattering");
    material.specular_lobe_width = parse_band_values(args.lobe_width, "--lobe-width");
    std::vector<room::Material> materials;
    for (const std::string &name : shape.material_names()) {
        material.name = name;
        materials.push_back(material);
    }
    return materials;
}

std::optional<room::AirCondition> parse_air(const std::string &text) {
    if (text.empty())
        return std::nullopt;
    std::vector<double> v;
    try {
        v = parse_numbers(text, 2, "--air");
    } catch (const std::invalid_argument &) {
        throw std::invalid_argument("--air: expected \"temperature,humidity\" (degrees Celsius, percent), got \"" +
                                    text + "\"");
    }
    if (!(v[1] >= 0 && v[1] <= 100) || !(v[0] > -100 && v[0] < 100))
        throw std::invalid_argument("--air: expected a temperature in (-100, 100) C and a humidity in [0, 100] %, "
                                    "got \"" + text + "\"");
    return room::AirCondition{v[0], v[1]};
}

void run_room(const GlobalOptions &options, const RoomArgs &args) {
    require_source_and_receiver("room", args.source, args.receiver);
    if (!args.mesh.empty() && args.shoebox.empty() && args.materials.empty())
        throw std::invalid_argument("--materials: expected a JSON file of materials by group with --mesh");
    std::unique_ptr<room::RoomShape> shape = build_room_shape("room", args.shoebox, args.mesh);
    room::RoomScene scene;
    scene.shape = shape.get();
    scene.materials = build_materials(args, *shape);
    scene.source.position = parse_point(args.source, "--source");
    scene.receiver.position = parse_point(args.receiver, "--receiver");
    scene.receiver.radius = args.radius;
    scene.air = parse_air(args.air);
    if (!(args.radius >= 0))
        throw std::invalid_argument("--radius: expected a positive number of metres");
    if (!(args.max_time >= 0))
        throw std::invalid_argument("--max-time: expected a positive number of seconds");
    if (args.rays == 0)
        throw std::invalid_argument("--rays: expected a positive number, got 0");
    if (args.sensitivity_rays == 0)
        throw std::invalid_argument("--sensitivity-rays: expected a positive number, got 0");
    if (args.sensitivity && scene.air)
        throw std::invalid_argument("--sensitivity: the differentiable tracer has no air absorption; expected no --air");
    check_inside(*shape, scene.source.position, args.source, "--source");
    check_inside(*shape, scene.receiver.position, args.receiver, "--receiver");
    scene.check();
    if (!args.plot.empty())
        check_writable(args.plot, "--plot");
    if (!args.wav.empty())
        check_writable(args.wav, "--wav");

    kelvane::PluginManager manager;
    load_model_plugin(manager, options.plugin_path);
    room::TraceSettings settings;
    settings.rays = args.rays;
    settings.seed = args.seed;
    settings.threads = args.threads;
    settings.max_time = args.max_time;
    if (isatty(STDERR_FILENO))
        settings.progress = [](double done) { show_progress("tracing", done); };
    room::RoomReport report = room::make_report(scene, room::trace(manager, scene, settings));
    std::vector<room::calibration::BandCalibration> sensitivities;
    if (args.sensitivity) {
        if (isatty(STDERR_FILENO))
            std::fprintf(stderr, "\r\033[Kdifferentiating %llu rays per band\n",
                         static_cast<unsigned long long>(args.sensitivity_rays));
        room::calibration::ResponseSettings differentiate;
        differentiate.rays = args.sensitivity_rays;
        differentiate.seed = args.seed;
        differentiate.max_time = args.max_time;
        sensitivities = room::calibration::sensitivities(
            manager, scene, {{scene.source.position, scene.receiver.position}}, {0, 1, 2, 3, 4, 5}, differentiate);
    }

    // Everything is computed before anything is written.
    std::string svg = args.plot.empty() ? "" : room::echogram_svg(report);
    room::ImpulseResponse response;
    if (!args.wav.empty())
        response = room::synthesise_impulse_response(report.trace, shape->volume(), scene.speed_of_sound, args.seed);
    if (!args.plot.empty())
        write_atomically(args.plot, svg, "--plot");
    if (!args.wav.empty())
        room::write_wav(args.wav, response);
    if (args.json) {
        nlohmann::json out = room::report_json(report, false);
        if (!args.wav.empty())
            out["wav_gain"] = response.gain;
        if (args.sensitivity)
            out["sensitivities"] = room::calibration::sensitivities_json(sensitivities, shape->material_names());
        std::cout << out.dump(2) << std::endl;
    } else {
        room::print_table(std::cout, report);
        if (args.sensitivity) {
            std::cout << "\n";
            room::calibration::print_sensitivities(std::cout, sensitivities, shape->material_names());
        }
    }
}

} // namespace

void add_room_command(CLI::App &app, const GlobalOptions &options) {
    auto args = std::make_shared<RoomArgs>();
    CLI::App *cmd = app.add_subcommand("room", "Simulate a room by energy ray tracing: echograms, decay times, "
                                               "an impulse response");
    cmd->add_option("--shoebox", args->shoebox, "Box room of size X,Y,Z metres, corner at the origin");
    cmd->add_option("--mesh", args->mesh, "Closed triangle mesh room (OBJ); its groups name the materials");
    cmd->add_option("--materials", args->materials,
                    "JSON materials by group (or shoebox wall x_min, x_max, y_min, y_max, floor, ceiling), "
                    "e.g. {\"floor\": {\"absorption\": 0.3}, \"default\": {\"absorption\": 0.1}}");
    cmd->add_option("--source", args->source, "Source position x,y,z (m)");
    cmd->add_option("--receiver", args->receiver, "Receiver position x,y,z (m)");
    cmd->add_option("--absorption", args->absorption, "Absorption of every wall: one value or six per band")
        ->capture_default_str();
    cmd->add_option("--scattering", args->scattering, "Scattering of every wall: one value or six")
        ->capture_default_str();
    cmd->add_option("--lobe-width", args->lobe_width, "specular_lobe_width of every wall: one value or six")
        ->capture_default_str();
    cmd->add_option("--rays", args->rays, "Number of rays per band")->capture_default_str();
    cmd->add_option("--seed", args->seed, "Seed of the random numbers")->capture_default_str();
    cmd->add_option("--threads", args->threads, "Threads (0: every core)")->capture_default_str();
    cmd->add_option("--max-time", args->max_time, "Longest path in seconds (0: 1.5 times the Eyring time)");
    cmd->add_option("--radius", args->radius,
                    "Receiver radius in metres (0: sqrt(100 V / (pi N c dt)), 100 crossings per 1 ms bin, "
                    "at most V^(1/3) / 8)");
    cmd->add_option("--air", args->air, "Air absorption (ISO 9613-1) at temperature,humidity, e.g. 20,50");
    cmd->add_flag("--json", args->json, "Print the results as JSON");
    cmd->add_option("--plot", args->plot, "Write an SVG of the echograms and decay curves");
    cmd->add_option("--wav", args->wav, "Write a 48 kHz mono impulse response (WAV)");
    cmd->add_flag("--sensitivity", args->sensitivity,
                  "Also print, per band, d(T20, EDT, C80, D50) / d(absorption, scattering) of every material, "
                  "largest first, from the differentiable tracer");
    cmd->add_option("--sensitivity-rays", args->sensitivity_rays, "Rays of the differentiable tracer per band")
        ->capture_default_str();
    cmd->footer("Examples:\n"
                "  acoustic-bsdf room --shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --absorption 0.1\n"
                "  acoustic-bsdf room --shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --scattering 0.3 "
                "--plot room.svg --wav room.wav\n"
                "  acoustic-bsdf room --mesh hall.obj --materials hall.json --source 2,3,1.5 --receiver 7,4,1.7 "
                "--json\n"
                "  acoustic-bsdf room --mesh examples/calibration/room.obj --materials examples/calibration/start.json "
                "--source 1,1,1.5 --receiver 4,2,0.5 --sensitivity");
    add_room_fit_command(*cmd, options);
    cmd->require_subcommand(0, 1);
    cmd->callback([&options, args, cmd] {
        if (cmd->get_subcommands().empty()) // `room fit` runs on its own
            run_room(options, *args);
    });
}

} // namespace tool
