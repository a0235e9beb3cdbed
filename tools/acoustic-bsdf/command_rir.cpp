#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>

#include "commands.h"
#include "out_of_memory.h"
#include "room/analysis/analysis_report.h"
#include "room/analysis/response_analysis.h"
#include "room/analysis/sound_file.h"
#include "standard_output.h"

namespace tool {
namespace {

struct AnalyzeArgs {
    std::string path, bands = "octave";
    // Empty means that no channel was asked for, which read_sound_channel is told as such rather
    // than as a default number.
    std::optional<int> channel;
    bool json = false;
};

void run_analyze(const AnalyzeArgs &args) {
    room::BandSet set = room::BandSet::parse(args.bands, "--bands");
    room::SoundChannel sound =
        while_doing("reading " + args.path, [&] { return room::read_sound_channel(args.path, args.channel); });
    if (!sound.cut_short.empty())
        std::cerr << "acoustic-bsdf: warning: " << args.path << ": " << sound.cut_short
                  << ": analysed as cut short" << std::endl;
    room::ResponseAnalysis analysis;
    try {
        analysis = while_doing("analysing the " + std::to_string(sound.samples.size()) + " samples of " + args.path,
                               [&] { return room::analyse_response(sound.samples, sound.sample_rate, set); });
    } catch (const std::invalid_argument &e) {
        std::string message = e.what();
        // Faults of an option name it; faults of the response name the file.
        throw std::invalid_argument(message.rfind("--", 0) == 0 ? message : args.path + ": " + message);
    }
    room::ResponseSource source{args.path, sound.channel, sound.channels, set};
    if (args.json)
        std::cout << room::analysis_json(analysis, source).dump(2) << "\n";
    else
        room::print_analysis_table(std::cout, analysis, source);
    check_standard_output();
}

} // namespace

void add_rir_command(CLI::App &app, const GlobalOptions &) {
    CLI::App *rir = app.add_subcommand("rir", "Measured room impulse responses");
    rir->require_subcommand(1);
    auto args = std::make_shared<AnalyzeArgs>();
    CLI::App *cmd = rir->add_subcommand(
        "analyze", "ISO 3382-1 analysis of an impulse response: per band EDT, T20, T30 (with the correlation "
                   "of each regression), C50, C80, D50 and Ts, after the noise floor is found and cut off");
    cmd->add_option("FILE", args->path, "The impulse response: a WAV (or any file libsndfile reads), any rate")
        ->required();
    cmd->add_option("--bands", args->bands, "Frequency bands: " + room::band_set_forms())
        ->capture_default_str();
    cmd->add_option("--channel", args->channel, "The channel to analyse, from 1 (needed unless the file is mono)");
    cmd->add_flag("--json", args->json, "Print one JSON object, one entry per band");
    cmd->footer("Examples:\n"
                "  acoustic-bsdf rir analyze examples/shoebox-rir.wav\n"
                "  acoustic-bsdf rir analyze examples/shoebox-rir.wav --bands third --json");
    cmd->callback([args] { run_analyze(*args); });
}

} // namespace tool
