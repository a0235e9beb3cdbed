#include "room/output/wav_note.h"

#include <cmath>
#include <sstream>

namespace room {
namespace {

double sample_rate_of(const RunResponses &run) {
    return run.pairs.empty() ? default_sample_rate : run.pairs[0].total.sample_rate;
}

std::string joined(const std::vector<std::string> &paths) {
    std::string text;
    for (const std::string &path : paths)
        text += (text.empty() ? "" : ", ") + path;
    return text;
}

} // namespace

std::string wav_note(const RunResponses &run, const BandSet &bands, const std::vector<std::string> &paths,
                     const std::string &format) {
    std::ostringstream out;
    out.precision(3);
    out << "(" << paths.size() << (paths.size() == 1 ? " file, " : " files, ") << sample_rate_of(run) / 1000
        << " kHz " << format << ", ";
    if (run.level == WavLevel::absolute) {
        out << "32-bit float at the absolute level: the squares of a response's samples sum to its energy "
               "relative to the direct sound of the same source at 10 m (all "
            << bands.size() << " bands), 10 log10 of it the strength G";
        if (paths.size() > run.pairs.size())
            out << "; a band's file holds the band's share, its G less 10 log10(" << bands.size()
                << ") = " << 10 * std::log10(double(bands.size())) << " dB";
        if (run.peak > 1)
            out << "; samples reach " << run.peak << ", past full scale, which players clip";
    } else {
        out << "24-bit, one gain for all, normalised to a peak of 0.9 over them: samples are " << run.gain
            << " times the absolute signal, whose squares sum to the echograms' energy";
    }
    out << ": " << joined(paths) << ")";
    return out.str();
}

nlohmann::json wav_json(const RunResponses &run, const std::vector<std::string> &paths) {
    return {{"level", run.level == WavLevel::absolute ? "absolute" : "normalised"},
            {"gain", run.gain},
            {"peak", run.peak},
            {"sample_rate_hz", sample_rate_of(run)},
            {"files", paths}};
}

} // namespace room
