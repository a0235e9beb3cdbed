/*
 * `room`: simulate a room by energy ray tracing, every source heard at every
 * receiver, and print the parameters per pair and band beside the classical
 * predictions; optionally write, per pair, the picture, the impulse response
 * and the curves. Every output path is checked before the trace, and the
 * files are written together once everything is computed.
 */
#include <cmath>
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <unistd.h>

#include "commands.h"
#include "output_file.h"
#include "room/calibration/calibration_report.h"
#include "room/calibration/calibration_request.h"
#include "room/analysis/room_report.h"
#include "room/early/early_echogram.h"
#include "room/early/hybrid_trace.h"
#include "room/output/curves_csv.h"
#include "room/output/echogram_svg.h"
#include "room/output/impulse_response.h"
#include "room/output/output_names.h"
#include "room/output/room_view_svg.h"
#include "room/output/spatial_response.h"
#include "room/output/wav_note.h"
#include "room/tracing/tracer.h"
#include "room/wavefront/wavefront_tracer.h"
#include "room_options.h"
#include "scene_parameters.h"
#include "session.h"
#include "zarn/jit.h"
#if ACOUSTIC_WITH_MPI
#include "room/mpi/mpi_trace.h"
#endif

namespace tool {
namespace {

namespace fs = std::filesystem;

struct RoomArgs {
    SceneOptions scene;
    uint64_t rays = room::default_rays, seed = room::default_seed;
    unsigned threads = 0;
    double max_time = 0;
    bool json = false, curves = false, early = false, wav_bands = false, mpi = false, sensitivity = false;
    std::optional<size_t> ism_order;
    std::optional<size_t> ambisonics;
    bool binaural = false;
    std::string hrtf = room::default_hrtf_path, listener_front = "1,0,0", listener_up = "0,0,1";
    uint64_t sensitivity_rays = room::wavefront::differentiable_trace().rays;
    std::string plot, wav, wav_level = "normalised", csv, view, view_from;

    /// Whether the run traces: it has an output besides --view.
    bool traces() const { return json || sensitivity || !plot.empty() || !wav.empty() || !csv.empty(); }
};

struct Output {
    std::string path, option;
    std::function<std::string()> content;
    size_t pair = 0;
};

/// Every file the run writes, with what goes in it; known before the trace, so that each can be checked.
std::vector<Output> planned_outputs(const RoomArgs &args, const room::RoomScene &scene, const room::RoomReport *report,
                                    const room::RunResponses *responses) {
    std::vector<Output> outputs;
    for (size_t i = 0; i < scene.pairs(); ++i) {
        size_t s = i / scene.receivers.size(), r = i % scene.receivers.size();
        if (!args.plot.empty())
            outputs.push_back(
                {room::pair_path(args.plot, scene, s, r), "--plot", [=] { return room::echogram_svg(*report, i); }, i});
        if (!args.wav.empty()) {
            outputs.push_back({room::pair_path(args.wav, scene, s, r), "--wav",
                               [=] { return room::wav_bytes(responses->pairs[i].total); }, i});
            if (args.wav_bands)
                for (size_t b = 0; b < scene.bands.size(); ++b)
                    outputs.push_back({room::pair_path(args.wav, scene, s, r, room::band_label(scene.bands, b)), "--wav",
                                       [=] { return room::wav_bytes(responses->pairs[i].bands[b]); }, i});
        }
        if (!args.csv.empty())
            outputs.push_back({(fs::path(args.csv) / room::pair_path("curves.csv", scene, s, r)).string(), "--csv",
                               [=] { return room::curves_csv(*report, i); }, i});
    }
    return outputs;
}

void check_outputs(const RoomArgs &args, const room::RoomScene &scene) {
    if (!args.view.empty())
        check_writable(args.view, "--view");
    if (!args.csv.empty()) {
        fs::path folder(args.csv);
        if (!fs::is_directory(folder))
            check_writable(folder.string(), "--csv"); // it can be made
    }
    std::vector<room::PlannedFile> planned;
    if (!args.view.empty())
        planned.push_back({args.view, "--view", 0});
    for (const Output &output : planned_outputs(args, scene, nullptr, nullptr)) {
        size_t s = output.pair / scene.receivers.size(), r = output.pair % scene.receivers.size();
        planned.push_back({output.path, output.option + " of " + room::pair_description(scene, s, r), output.pair});
        if (output.option != "--csv" || fs::is_directory(args.csv))
            check_writable(output.path, output.option);
    }
    room::check_distinct_files(planned);
}

/// The paths of the impulse responses the run writes, in the order of planned_outputs.
std::vector<std::string> wav_paths(const RoomArgs &args, const room::RoomScene &scene) {
    std::vector<std::string> paths;
    for (const Output &output : planned_outputs(args, scene, nullptr, nullptr))
        if (output.option == "--wav")
            paths.push_back(output.path);
    return paths;
}

/// The response's format as the options ask for it, and the listener's frame; checked before the trace.
struct WavFormat {
    room::ResponseFormat format;
    room::ListenerFrame listener;
    std::unique_ptr<room::HrtfSet> hrtf;
};

room::ListenerFrame listener_frame(const RoomArgs &args) {
    return room::ListenerFrame(parse_point(args.listener_front, "--listener-front"),
                               parse_point(args.listener_up, "--listener-up"), "--listener-front", "--listener-up");
}

WavFormat wav_format(const RoomArgs &args) {
    WavFormat wav;
    if (args.ambisonics) {
        room::check_ambisonic_order((long long)*args.ambisonics, "--ambisonics");
        wav.format.ambisonic_order = *args.ambisonics;
    }
    wav.format.binaural = args.binaural;
    if (args.ambisonics && args.binaural)
        throw std::invalid_argument("--binaural: expected either --ambisonics or --binaural, got both (one --wav "
                                    "holds one response)");
    if (wav.format.spatial() && args.wav.empty())
        throw std::invalid_argument(std::string(args.binaural ? "--binaural" : "--ambisonics") +
                                    ": expected with --wav, the response it writes");
    if (wav.format.spatial() && args.wav_bands)
        throw std::invalid_argument("--wav-bands: expected with a mono --wav, got a spatial one");
    wav.listener = listener_frame(args);
    if (args.binaural)
        wav.hrtf = std::make_unique<room::HrtfSet>(args.hrtf, 48000, "--hrtf");
    return wav;
}

/// What the files hold, for the note: "mono", "4 channels of ambisonics of order 1 (...)", "binaural ...".
std::string format_words(const WavFormat &wav) {
    std::ostringstream out;
    if (wav.format.ambisonic_order)
        out << wav.format.channels() << " channels of ambisonics of order " << wav.format.ambisonic_order
            << " (AmbiX: ACN channel order, SN3D normalisation; x front, y left, z up of a listener facing "
            << number_text(wav.listener.front().x) << "," << number_text(wav.listener.front().y) << ","
            << number_text(wav.listener.front().z) << ")";
    else if (wav.format.binaural)
        out << "binaural (left, right) through " << wav.hrtf->path() << " (measured at "
            << number_text(wav.hrtf->measured_sample_rate()) << " Hz)";
    else
        out << "mono";
    return out.str();
}

/// "1 source and 2 receivers".
std::string positions_text(const room::RoomScene &scene) {
    auto count = [](size_t n, const char *one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); };
    return count(scene.sources.size(), "source") + " and " + count(scene.receivers.size(), "receiver");
}

/// The --view-from angles, or the default view.
room::ViewDirection view_direction(const RoomArgs &args) {
    if (args.view_from.empty())
        return {};
    if (args.view.empty())
        throw std::invalid_argument("--view-from: expected with --view, the picture it turns");
    room::ViewDirection from;
    try {
        std::vector<double> angles = parse_numbers(args.view_from, 2, "--view-from");
        from = {angles[0], angles[1]};
    } catch (const std::invalid_argument &) {
        from.elevation = NAN;
    }
    room::check_view_direction(from, "--view-from", args.view_from);
    return from;
}

/// The listener's frame where the run has one: given, or asked for by a spatial response.
std::optional<room::ListenerFrame> shown_listener(const RoomArgs &args) {
    const RoomArgs defaults;
    if (!args.ambisonics && !args.binaural && args.listener_front == defaults.listener_front &&
        args.listener_up == defaults.listener_up)
        return std::nullopt;
    return listener_frame(args);
}

/// Writes the --view picture of the scene, its receivers at `radii`; returns the note on what it shows.
std::string write_view(const RoomArgs &args, const room::RoomScene &scene, const std::vector<double> &radii) {
    room::RoomView view = room::room_view(scene, radii, view_direction(args), shown_listener(args));
    write_atomically(args.view, room::room_view_svg(view), "--view");
    return "wrote " + args.view + ": the " + view.room + " in " + std::to_string(view.faces.size()) + " faces of " +
           std::to_string(view.groups.size()) + " groups, " + positions_text(scene);
}

/// `room --view` without an output to trace for: the picture alone, and a warning when a trace would stop.
void view_alone(const RoomArgs &args) {
    check_writable(args.view, "--view");
    if (args.rays == 0) // the default spheres' radius follows the rays
        throw std::invalid_argument("--rays: expected a positive number of rays");
    room::check_max_time(args.max_time, "--max-time");
    BuiltScene built = args.scene.build("room", false);
    room::TraceSettings settings;
    settings.rays = args.rays;
    settings.max_time = args.max_time;
    std::cout << write_view(args, built.scene, room::planned_receiver_radii(built.scene, settings))
              << " (no trace: --json, --plot, --wav, --csv or --sensitivity would add one)" << std::endl;
    if (built.scene.sources.empty() || built.scene.receivers.empty())
        return;
    try {
        room::plan_trace(built.scene, settings);
    } catch (const std::invalid_argument &e) {
        std::cerr << "acoustic-bsdf: warning: a trace of this scene would stop: " << e.what() << std::endl;
    }
}

#if ACOUSTIC_WITH_MPI
/// With --mpi under mpirun, the ranks this process joins (once, left at exit); none otherwise.
const room::mpi::Session *mpi_session(const RoomArgs &args) {
    if (!args.mpi || !room::mpi::launched_by_mpirun())
        return nullptr;
    static room::mpi::Session session;
    return &session;
}
#endif

/// The trace, or with --mpi under mpirun this rank's share of it: the whole on rank 0, none elsewhere.
std::optional<room::TraceResult> trace_room(const RoomArgs &args, const kelvane::PluginManager &manager,
                                            const room::RoomScene &scene, const room::TraceSettings &settings) {
#if ACOUSTIC_WITH_MPI
    if (const room::mpi::Session *session = mpi_session(args))
        return room::mpi::trace_across_ranks(*session, manager, scene, settings);
#else
    // Reports the option as an error rather than ignoring it, since under mpirun each process
    // would otherwise trace the whole room and write the same files.
    if (args.mpi)
        throw std::invalid_argument("--mpi: this build has no MPI (install libopenmpi-dev and build again)");
#endif
    return room::trace(manager, scene, settings);
}

/// Whether this process speaks for the run: always, but for the ranks above 0 of a run under mpirun.
bool speaks(const RoomArgs &args) {
#if ACOUSTIC_WITH_MPI
    // Asking this may itself start the MPI session, as mpi_session builds it on first use.
    if (const room::mpi::Session *session = mpi_session(args))
        return session->rank() == 0;
#endif
    (void)args;
    return true;
}

/// The threads of the trace: as given, or the cores shared between the ranks on this machine.
unsigned trace_threads(const RoomArgs &args) {
#if ACOUSTIC_WITH_MPI
    // Ranks on one machine would otherwise each start a thread per core. With 16 cores and 4 local
    // ranks each gets 4; with 32 ranks the division gives 0, which max raises to 1. An explicit
    // --threads is kept as given, per rank.
    if (const room::mpi::Session *session = mpi_session(args); session && !args.threads)
        return std::max(1u, unsigned(jit_thread_count()) / unsigned(session->local_size()));
#endif
    // A zero is passed on and leaves the choice to the trace.
    return args.threads;
}

void run_room(const GlobalOptions &options, const RoomArgs &args) {
    room::WavLevel level = parse_wav_level(args.wav_level, "--wav-level");
    if (args.curves && !args.json)
        throw std::invalid_argument("--curves: expected with --json, whose output they join");
    if (args.early && !args.json)
        throw std::invalid_argument("--early: expected with --json, whose output the arrivals join");
    if (args.wav_bands && args.wav.empty())
        throw std::invalid_argument("--wav-bands: expected with --wav, whose name the band files take");
    WavFormat wav = wav_format(args);
    view_direction(args); // checked before the trace
    if (!args.view.empty() && !args.traces())
        return view_alone(args);
    BuiltScene built = args.scene.build("room");
    const room::RoomScene &scene = built.scene;
    room::TraceSettings differentiate = room::wavefront::differentiable_trace();
    differentiate.rays = args.sensitivity_rays;
    differentiate.seed = args.seed;
    differentiate.max_time = args.max_time;
    room::calibration::check_sensitivity_run(differentiate, room::InputNames());

    if (args.threads)
        jit_set_thread_count(args.threads);
    room::TraceSettings settings;
    settings.rays = args.rays;
    settings.seed = args.seed;
    settings.threads = trace_threads(args);
    settings.max_time = args.max_time;
    settings.spatial_order = wav.format.trace_order();
    room::TracePlan plan = room::plan_trace(scene, settings);
    settings.threads = plan.threads;
    check_outputs(args, scene);
    kelvane::PluginManager manager;
    load_model_plugin(manager, options.plugin_path);
    if (speaks(args) && !args.view.empty()) // to look at during the trace
        std::cerr << "acoustic-bsdf: " << write_view(args, scene, plan.receiver_radii) << std::endl;
    // Every rank finds them (they are quick), so that every rank's rays leave out the same paths.
    room::EarlyPart early = room::early_part(manager, scene, args.ism_order, settings.threads, settings.names);
    if (speaks(args) && !early.note.empty())
        std::cerr << "acoustic-bsdf: " << early.note << std::endl;
    settings.image_source_order = early.order;
    if (speaks(args)) {
        std::cerr << std::setprecision(3) << "acoustic-bsdf: tracing " << plan.max_time << " s of response"
                  << (plan.automatic ? " (1.5 times the longest predicted T60, " : "");
        if (plan.automatic)
            std::cerr << plan.predicted_t60 << " s at " << scene.bands.name(plan.longest_band) << ")";
        std::cerr << " for " << scene.pairs() << (scene.pairs() == 1 ? " pair" : " pairs") << " in "
                  << scene.bands.size() << " bands on " << plan.threads << " threads: about "
                  << room::memory_text(double(plan.memory_bytes)) << " of echograms" << std::endl;
        if (isatty(STDERR_FILENO))
            settings.progress = [](double done) { show_progress("tracing", done); };
    }
    std::optional<room::TraceResult> traced = trace_room(args, manager, scene, settings);
    if (!traced)
        return; // rank 0 has the result and writes it
    if (early.order > 0)
        room::add_early_arrivals(*traced, std::move(early.arrivals));
    room::RoomReport report = room::make_report(scene, std::move(*traced));
    std::vector<room::calibration::BandCalibration> sensitivities;
    if (args.sensitivity) {
        std::cerr << "acoustic-bsdf: differentiating " << args.sensitivity_rays << " rays per band and pair"
                  << std::endl;
        sensitivities = room::calibration::scene_sensitivities(manager, scene, differentiate);
    }

    // Everything is computed before anything is written, and the files appear together.
    room::RunResponses responses;
    if (!args.wav.empty())
        responses = wav.format.spatial()
                        ? room::synthesise_run_responses(report.trace.pairs, scene.bands, report.trace.bin_width,
                                                         wav.format, wav.hrtf.get(),
                                                         {built.shape->volume(), scene.speed_of_sound, args.seed,
                                                          level, wav.listener, 48000})
                        : room::synthesise_run_responses(report.trace.pairs, scene.bands, report.trace.bin_width,
                                                         built.shape->volume(), scene.speed_of_sound, args.seed,
                                                         level, args.wav_bands);
    if (!args.csv.empty() && !fs::is_directory(args.csv)) {
        std::error_code error;
        if (!fs::create_directory(args.csv, error))
            throw std::invalid_argument("--csv: cannot make the folder \"" + args.csv + "\": " + error.message());
    }
    room::StagedFiles files;
    for (const Output &output : planned_outputs(args, scene, &report, &responses))
        files.stage(output.path, output.content(), output.option);
    files.commit();

    for (const std::string &warning : report.warnings())
        std::cerr << "acoustic-bsdf: warning: " << warning << std::endl;
    if (args.json) {
        nlohmann::json out = room::report_json(report, {args.curves, args.early});
        if (!args.wav.empty()) {
            out["wav_gain"] = responses.gain;
            out["wav_level"] = args.wav_level;
            out["wav"] = room::wav_json(responses, wav_paths(args, scene));
        }
        if (args.sensitivity)
            out["sensitivities"] =
                room::calibration::sensitivities_json(sensitivities, built.shape->material_names(), scene.bands);
        std::cout << out.dump(2) << std::endl;
    } else {
        room::print_table(std::cout, report);
        if (!args.wav.empty())
            std::cout << room::wav_note(responses, scene.bands, wav_paths(args, scene), format_words(wav)) << "\n";
        if (args.sensitivity) {
            std::cout << "\n";
            room::calibration::print_sensitivities(std::cout, sensitivities, built.shape->material_names(),
                                                   scene.bands);
        }
    }
}

} // namespace

void add_room_command(CLI::App &app, const GlobalOptions &options) {
    auto args = std::make_shared<RoomArgs>();
    CLI::App *cmd = app.add_subcommand("room", "Simulate a room by energy ray tracing: echograms, decay times, "
                                               "an impulse response");
    args->scene.add_to(*cmd);
    cmd->add_option("--rays", args->rays, "Number of rays per source and band")->capture_default_str();
    cmd->add_option("--seed", args->seed, "Seed of the random numbers")->capture_default_str();
    cmd->add_option("--threads", args->threads, "Threads (0: ZARN_THREADS if set, else every core)")
        ->capture_default_str();
    cmd->add_option("--max-time", args->max_time,
                    "Longest path in seconds (0: the latest direct sound of all pairs plus 1.5 times the longest "
                    "predicted Sabine T60, a decay of 90 dB); a pair's results are those of a run with it alone at "
                    "the same --max-time");
    cmd->add_flag("--json", args->json, "Print the inputs and results as JSON");
    cmd->add_flag("--curves", args->curves, "With --json: the echogram and Schroeder curve of every pair and band");
    cmd->add_option("--ism-order", args->ism_order,
                    "Image sources up to this many reflections give the early part exactly (a shoebox's lattice, a "
                    "mesh's planar faces checked for visibility); the tracer leaves out their purely specular paths. "
                    "0: the tracer alone (default 2, or lower with a note for a mesh of many faces)");
    cmd->add_flag("--early", args->early,
                  "With --json: every pair's early arrivals (time, energy and level per band, order, surfaces hit, "
                  "direction of arrival)");
    cmd->add_option("--csv", args->csv, "Write the echograms and Schroeder curves of every pair as CSV into this folder");
    cmd->add_option("--plot", args->plot, "Write an SVG of the echograms and decay curves (one per pair)");
    cmd->add_option("--view", args->view,
                    "Write an SVG of the room in 3D: its faces coloured by group with each group's area, the sources "
                    "and the receivers' spheres (at the radius the trace uses) by name; alone, without --json, --plot, "
                    "--wav, --csv or --sensitivity, it writes the picture and traces nothing (no --source or "
                    "--receiver needed)")
        ->type_name("FILE.svg");
    cmd->add_option("--view-from", args->view_from,
                    "Where --view looks from: azimuth from +x towards +y and elevation, in degrees (default -60,30: "
                    "the front right, above)")
        ->type_name("AZ,EL");
    cmd->add_option("--wav", args->wav,
                    "Write a 48 kHz mono impulse response (WAV, one per pair), synthesised from the echograms: a "
                    "minimum-phase direct sound, then per band noise weighted to its echogram and band-pass filtered");
    cmd->add_option("--wav-level", args->wav_level,
                    "normalised (24-bit; one gain for every file of the run, its loudest sample at 0.9) or absolute "
                    "(32-bit float; a response's squares sum to its energy relative to the source's direct sound "
                    "at 10 m over all bands, 10 log10 of it the strength G)")
        ->capture_default_str();
    cmd->add_option("--ambisonics", args->ambisonics,
                    "With --wav: an ambisonic response of this order (1-3), (N+1)^2 channels in ACN order with SN3D "
                    "normalisation (AmbiX); arrivals from their directions, the late sound from where its energy "
                    "came from");
    cmd->add_flag("--binaural", args->binaural,
                  "With --wav: a binaural response (left, right) through the HRTF set of --hrtf");
    cmd->add_option("--hrtf", args->hrtf,
                    "The HRTF set of --binaural: a SOFA (AES69) file of SimpleFreeFieldHRIR, resampled to 48 kHz")
        ->capture_default_str();
    cmd->add_option("--listener-front", args->listener_front,
                    "The direction every receiver faces, x,y,z in room axes: the front of its spatial response")
        ->capture_default_str();
    cmd->add_option("--listener-up", args->listener_up,
                    "The receivers' up, x,y,z (made square to the front); left is up x front")
        ->capture_default_str();
    cmd->add_flag("--wav-bands", args->wav_bands,
                  "Also write each band's impulse response, NAME-125.wav, ...: their sum is the response");
    cmd->add_flag("--mpi", args->mpi,
                  "Under mpirun: share the rays between the ranks, by batches; the result is bit for bit that of "
                  "one process (rank 0 prints and writes it)");
    cmd->add_flag("--sensitivity", args->sensitivity,
                  "Also print, per band, d(EDT, T20, C80, D50) / d(absorption, scattering) of every material, "
                  "averaged over the pairs, largest first, from the differentiable tracer");
    cmd->add_option("--sensitivity-rays", args->sensitivity_rays, "Rays of the differentiable tracer per band")
        ->capture_default_str();
    cmd->footer("Examples:\n"
                "  acoustic-bsdf room --shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --absorption 0.1\n"
                "  acoustic-bsdf room --shoebox 10,7,4 --materials examples/shoebox.json --source 2,3,1.5 --receiver "
                "7,4,1.7\n"
                "  acoustic-bsdf room --shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --scattering 0.3 "
                "--plot out/room.svg --wav out/room.wav\n"
                "  acoustic-bsdf room --shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --view out/room-view.svg\n"
                "  acoustic-bsdf room --mesh examples/hall.obj --materials examples/hall.json --source 2,7,1.5 "
                "--receiver 14,5,1.2 --json\n"
                "  acoustic-bsdf room --mesh examples/hall.obj --materials examples/hall.json --source 2,7,1.5 "
                "--receiver 14,5,1.2 --ism-order 3 --json --early\n"
                "  acoustic-bsdf room --mesh examples/hall.obj --materials examples/hall.json --source 2,7,1.5 "
                "--receiver 14,5,1.2 --listener-front -1,0,0 --rays 20000 --wav out/hall-binaural.wav --binaural\n"
                "  acoustic-bsdf room --shoebox 10,7,4 --positions examples/positions.json --absorption 0.2 --bands "
                "third --json\n"
                "  acoustic-bsdf room --shoebox 10,7,4 --source 2,3,1.5 --receiver 7,4,1.7 --directivity "
                "examples/speaker.json --front 1,0,0\n"
                "  acoustic-bsdf room --mesh examples/calibration/room.obj --materials examples/calibration/start.json "
                "--source 1,1,1.5 --receiver 4,2,0.5 --sensitivity");
    add_room_fit_command(*cmd, options);
    add_room_batch_command(*cmd, options);
    cmd->require_subcommand(0, 1);
    cmd->callback([&options, args, cmd] {
        if (!cmd->get_subcommands().empty()) // `room fit` and `room batch` run on their own
            return;
        try {
            run_room(options, *args);
        } catch (const std::exception &) {
            if (speaks(*args))
                throw;
            throw CLI::RuntimeError(1); // rank 0 says it once
        }
    });
}

} // namespace tool
