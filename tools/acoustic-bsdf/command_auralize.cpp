/*
 * `auralize`: a dry recording heard in a room, by convolution with the
 * room's impulse response (room --wav), file to file in bounded memory.
 */
#include <cmath>
#include <iomanip>
#include <iostream>
#include <memory>
#include <unistd.h>

#include "commands.h"
#include "room/auralization/auralize_file.h"
#include "room_options.h"
#include "scene_parameters.h"
#include "standard_output.h"

namespace tool {
namespace {

struct AuralizeArgs {
    std::string dry, response, out, level = "normalised";
    double peak = -1;
};

void print_report(const AuralizeArgs &args, const room::AuralizationReport &report) {
    std::cout << std::fixed << std::setprecision(1) << args.out << ": " << report.channels
              << (report.channels == 1 ? " channel" : " channels") << ", " << std::setprecision(0) << report.sample_rate << " Hz, " << std::setprecision(1)
              << double(report.frames) / report.sample_rate << " s, ";
    if (args.level == "absolute")
        std::cout << "32-bit float at the absolute level (the convolution's samples as they are; peak "
                  << 20 * std::log10(std::max(report.peak, 1e-30)) << " dBFS)\n";
    else
        std::cout << "24-bit, normalised to a peak of " << args.peak << " dBFS (the convolution times "
                  << std::setprecision(2) << 20 * std::log10(report.gain) << " dB)\n";
    check_standard_output();
}

void run_auralize(const AuralizeArgs &args) {
    room::AuralizationSettings settings;
    settings.level = parse_wav_level(args.level, "--level");
    settings.peak_dbfs = args.peak;
    if (!(args.peak <= 0 && args.peak >= -100))
        throw std::invalid_argument("--peak: expected dB re full scale from -100 to 0, got " + number_text(args.peak));
    if (isatty(STDERR_FILENO))
        settings.progress = [](double done) { show_progress("auralizing", done); };
    print_report(args, room::auralize_file(args.dry, args.response, args.out, settings));
}

} // namespace

void add_auralize_command(CLI::App &app, const GlobalOptions &) {
    auto args = std::make_shared<AuralizeArgs>();
    CLI::App *cmd = app.add_subcommand(
        "auralize", "Convolve a dry recording with an impulse response (mono, binaural or ambisonic) by "
                    "partitioned FFT convolution, a block at a time, into a WAV of the whole convolution");
    cmd->add_option("DRY", args->dry,
                    "The dry recording (WAV or any file libsndfile reads): mono, or as many channels as the "
                    "response (convolved channel by channel), at the response's sample rate")
        ->required();
    cmd->add_option("--ir", args->response, "The impulse response, e.g. from room --wav (any channel count)")
        ->required();
    cmd->add_option("--out", args->out, "The result (WAV), as many channels as the response")->required();
    cmd->add_option("--level", args->level,
                    "normalised (24-bit, the peak at --peak) or absolute (32-bit float, the samples of the "
                    "convolution as they are)")
        ->capture_default_str();
    cmd->add_option("--peak", args->peak, "The normalised result's peak in dB re full scale")->capture_default_str();
    cmd->footer("Examples:\n"
                "  acoustic-bsdf auralize examples/dry-clicks.wav --ir examples/shoebox-rir.wav --out out/wet.wav\n"
                "  acoustic-bsdf auralize examples/dry-clicks.wav --ir examples/shoebox-rir.wav --out out/wet.wav "
                "--level absolute");
    cmd->callback([args] { run_auralize(*args); });
}

} // namespace tool
