#include "room/output/synthesis_filter.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace room {

std::vector<double> SynthesisFilter::operator()(const std::vector<double> &impulses) const {
    std::vector<double> out = band_pass.filter(impulses, impulses.size() + advance);
    out.erase(out.begin(), out.begin() + long(advance));
    for (double &x : out)
        x *= gain;
    return out;
}

FrequencyBand synthesised_band(const FrequencyBand &band, double sample_rate) {
    constexpr double highest = 0.45; // of the sample rate
    if (!(band.lower < highest * sample_rate)) {
        std::ostringstream message;
        message << "sample rate: expected more than " << band.lower / highest << " Hz to synthesise the "
                << band.nominal << " Hz band, got " << sample_rate << " Hz";
        throw std::invalid_argument(message.str());
    }
    FrequencyBand carried = band;
    carried.upper = std::min(band.upper, highest * sample_rate);
    return carried;
}

SynthesisFilter synthesis_filter(const FrequencyBand &band, double sample_rate) {
    ButterworthBandPass band_pass(band.lower, band.upper, synthesis_filter_order, sample_rate);
    // Long enough for the slowest poles to fall 160 dB
    size_t length = size_t(std::ceil(std::log(1e8) / band_pass.decay_rate() * sample_rate));
    std::vector<double> impulse(1, 1.0);
    std::vector<double> energy = band_pass.filter(impulse, length);
    double sum = 0, moment = 0;
    for (size_t n = 0; n < length; ++n) {
        energy[n] *= energy[n];
        sum += energy[n], moment += double(n) * energy[n];
    }
    for (double &e : energy)
        e /= sum;
    return {std::move(band_pass), 1 / std::sqrt(sum), size_t(std::lround(moment / sum)), std::move(energy)};
}

} // namespace room
