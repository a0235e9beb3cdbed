/*
 * Auralisation: a dry recording convolved with a room's impulse response
 * (mono, binaural or ambisonic), file to file, a block at a time, so that
 * memory stays bounded however long the recording is. The result holds
 * every sample of the convolution (the recording's length plus the
 * response's, less one) and is written atomically: a fault anywhere (a
 * NaN in the recording, a write that fails) leaves no file.
 *
 * Level: normalised (the default) scales the whole result so that its peak
 * is at `peak_dbfs` (two passes: the convolution is kept in a temporary
 * float file beside the result, then scaled into 24-bit PCM); absolute
 * keeps the samples of the convolution as they are, in 32-bit float, so
 * that a response written at the absolute level gives the level the room
 * gives the recording.
 */
#pragma once

#include <functional>
#include <string>

#include "room/output/impulse_response.h"

namespace room {

struct AuralizationSettings {
    WavLevel level = WavLevel::normalised;
    double peak_dbfs = -1;                ///< the normalised result's peak, dB re full scale
    std::function<void(double)> progress; ///< share of the work done
};

struct AuralizationReport {
    size_t channels = 0, frames = 0;
    double sample_rate = 0;
    double gain = 1;  ///< applied to the convolution's samples
    double peak = 0;  ///< of the convolution, before the gain (full scale 1)
};

/// Convolves `dry` with `response` into `out`. Throws std::invalid_argument naming the file for a recording
/// or response that cannot be read, is empty, holds a sample that is not finite, or is at another sample
/// rate than the other, and for channel counts that do not pair (input_of_outputs); std::runtime_error when
/// `out` cannot be written. Nothing is written then.
AuralizationReport auralize_file(const std::string &dry, const std::string &response, const std::string &out,
                                 const AuralizationSettings &settings);

} // namespace room
