#include "room/output/synthesis_filter.h"

#include <cmath>

namespace room {

std::vector<double> SynthesisFilter::operator()(const std::vector<double> &impulses) const {
    std::vector<double> out = band_pass.filter(impulses, impulses.size() + advance);
    out.erase(out.begin(), out.begin() + long(advance));
    for (double &x : out)
        x *= gain;
    return out;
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
