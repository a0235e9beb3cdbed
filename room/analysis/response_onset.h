/*
 * The start of a measured impulse response, by ISO 3382-1's rule: the first
 * sample whose square rises to 20 dB below the greatest.
 */
#pragma once

#include <cstddef>
#include <vector>

namespace room {

/// The onset's sample; the size when the response is silent.
size_t response_onset(const std::vector<double> &samples);

} // namespace room
