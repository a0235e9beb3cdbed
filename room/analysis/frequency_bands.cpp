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

std::vector<FrequencyBand> analysis_bands(BandSet set) {
    std::vector<FrequencyBand> bands;
    if (set == BandSet::octave) {
        const double nominal[] = {125, 250, 500, 1000, 2000, 4000};
        for (int i = 0; i < 6; ++i)
            bands.push_back(make_band(nominal[i], i - 3, 1));
    } else {
        const double nominal[] = {100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250,
                                  1600, 2000, 2500, 3150, 4000, 5000};
        for (int i = 0; i < 18; ++i)
            bands.push_back(make_band(nominal[i], i - 10, 3));
    }
    return bands;
}

BandSet parse_band_set(const std::string &text) {
    if (text == "octave")
        return BandSet::octave;
    if (text == "third")
        return BandSet::third;
    throw std::invalid_argument("--bands: expected \"octave\" or \"third\", got \"" + text + "\"");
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
