#include "room/auralization/auralize_file.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sndfile.h>
#include <stdexcept>

#include "room/analysis/sound_file.h"
#include "room/analysis/partitioned_convolution.h"
#include "files/atomic_file.h"

namespace room {
namespace {

/// A WAV file written into a staged file's descriptor, frames in order.
class SoundWriter {
public:
    SoundWriter(const StagedStream &staged, const std::string &target, double sample_rate, size_t channels,
                int format)
        : m_target(target), m_channels(channels) {
        SF_INFO info{};
        info.samplerate = int(sample_rate);
        info.channels = int(channels);
        info.format = SF_FORMAT_WAV | format;
        m_file = sf_open_fd(staged.descriptor(), SFM_WRITE, &info, SF_FALSE);
        if (!m_file)
            throw std::runtime_error("cannot write \"" + target + "\" (" + sf_strerror(nullptr) + ")");
    }
    ~SoundWriter() { sf_close(m_file); }
    SoundWriter(const SoundWriter &) = delete;
    SoundWriter &operator=(const SoundWriter &) = delete;

    /// The first `frames` samples of each channel, times `gain`.
    void write(const std::vector<std::vector<double>> &channels, size_t frames, double gain) {
        m_interleaved.resize(frames * m_channels);
        for (size_t n = 0; n < frames; ++n)
            for (size_t c = 0; c < m_channels; ++c)
                m_interleaved[n * m_channels + c] = channels[c][n] * gain;
        if (sf_writef_double(m_file, m_interleaved.data(), sf_count_t(frames)) != sf_count_t(frames))
            throw std::runtime_error("cannot write \"" + m_target + "\" (" + sf_strerror(m_file) + ")");
    }
    /// Closes the file, so that the staged file holds all of it.
    void close() {
        int status = sf_close(std::exchange(m_file, nullptr));
        if (status != 0)
            throw std::runtime_error("cannot write \"" + m_target + "\"");
    }

private:
    std::string m_target;
    size_t m_channels;
    SNDFILE *m_file = nullptr;
    std::vector<double> m_interleaved;
};

double peak_of(const std::vector<std::vector<double>> &channels, size_t frames) {
    double peak = 0;
    for (const std::vector<double> &x : channels)
        for (size_t n = 0; n < frames; ++n)
            peak = std::max(peak, std::fabs(x[n]));
    return peak;
}

std::string hertz(double rate) { return std::to_string(long(std::lround(rate))) + " Hz"; }

} // namespace

AuralizationReport auralize_file(const std::string &dry, const std::string &response, const std::string &out,
                                 const AuralizationSettings &settings) {
    double response_rate = 0;
    std::vector<std::vector<double>> responses = read_sound_channels(response, response_rate);
    if (responses.front().empty())
        throw std::invalid_argument(response + ": expected an impulse response, got no samples");
    SoundReader reader(dry);
    if (reader.frames() == 0)
        throw std::invalid_argument(dry + ": expected a recording, got no samples");
    if (reader.sample_rate() != response_rate)
        throw std::invalid_argument(dry + ": sampled at " + hertz(reader.sample_rate()) + ", the response " +
                                    response + " at " + hertz(response_rate) +
                                    ": expected one rate (resample the recording)");
    PartitionedConvolution convolution(responses, input_of_outputs(reader.channels(), responses.size(), dry, response),
                                       reader.channels(), convolution_block(responses.front().size()));
    const size_t block = convolution.block(), channels = responses.size();
    AuralizationReport report{channels, reader.frames() + responses.front().size() - 1, reader.sample_rate(), 1, 0};
    const bool normalised = settings.level == WavLevel::normalised;
    const double passes = normalised ? 1.15 : 1.0; // the second pass only copies
    auto progress = [&](double done) {
        if (settings.progress)
            settings.progress(std::min(done / passes, 1.0));
    };

    // Pass 1: the convolution itself, in 32-bit float (the result when absolute).
    StagedStream convolved(out);
    {
        SoundWriter writer(convolved, out, reader.sample_rate(), channels, SF_FORMAT_FLOAT);
        std::vector<std::vector<double>> output(channels, std::vector<double>(block));
        for (size_t start = 0; start < report.frames; start += block) {
            std::vector<std::vector<double>> input = reader.read(block);
            for (std::vector<double> &x : input)
                x.resize(block);
            convolution.process(input, output);
            size_t frames = std::min(block, report.frames - start);
            report.peak = std::max(report.peak, peak_of(output, frames));
            writer.write(output, frames, 1.0);
            progress(double(start + frames) / double(report.frames));
        }
        writer.close();
    }
    if (!normalised) {
        convolved.commit();
        return report;
    }

    // Pass 2: scaled to the peak, into 24-bit PCM.
    report.gain = report.peak > 0 ? std::pow(10.0, settings.peak_dbfs / 20) / report.peak : 1.0;
    SoundReader unscaled(convolved.temporary());
    StagedStream scaled(out);
    SoundWriter writer(scaled, out, reader.sample_rate(), channels, SF_FORMAT_PCM_24);
    for (size_t start = 0; start < report.frames; start += block) {
        std::vector<std::vector<double>> part = unscaled.read(block);
        writer.write(part, part.front().size(), report.gain);
        progress(1.0 + 0.15 * double(start + part.front().size()) / double(report.frames));
    }
    writer.close();
    scaled.commit();
    return report;
}

} // namespace room
