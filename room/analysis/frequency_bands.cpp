#include "room/analysis/frequency_bands.h"

#include <cmath>
#include <stdexcept>

namespace room {
namespace {

const double octave_ratio = std::pow(10.0, 0.3);

FrequencyBand make_band(double nominal, int x, int b) {
    double centre = 1000 * std::pow(octave_ratio, double(x) / b);
    double half = std::pow(octave_ratio, 1.0 / (2 * b));
    return {nominal, centre, centre / half, centre * half, b};
}

} // namespace

std::vector<FrequencyBand> analysis_bands(const BandSet &set) {
    std::vector<FrequencyBand> bands;
    int b = set.width() == BandSet::Width::octave ? 1 : 3;
    for (size_t band = 0; band < set.size(); ++band) {
        // BandSet counts third octaves from 1 kHz; a band of 1/b octave is x = step · b / 3 of them.
        int step = set.steps()[band];
        bands.push_back(make_band(set.centre(band), step * b / 3, b));
    }
    return bands;
}

double band_gain(const FrequencyBand &band, double frequency) {
    if (!(frequency > 0))
        return 0.0;
    double omega = frequency / band.centre;
    double x = (omega - 1 / omega) / ((band.upper - band.lower) / band.centre);
    return 1 / std::sqrt(1 + std::pow(x * x, band_filter_order));
}

double band_filter_decay_rate(const FrequencyBand &band) {
    // The slowest poles of the band-pass sit half the bandwidth times sin(π / 2N) left of the axis.
    return M_PI * (band.upper - band.lower) * std::sin(M_PI / (2 * band_filter_order));
}

double band_filter_decay_time(const FrequencyBand &band) {
    return 6 * std::log(10.0) / (2 * band_filter_decay_rate(band));
}

} // namespace room
