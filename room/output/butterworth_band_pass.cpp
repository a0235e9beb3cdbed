#include "room/output/butterworth_band_pass.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace room {

ButterworthBandPass::ButterworthBandPass(double lower, double upper, int order, double sample_rate)
    : m_sample_rate(sample_rate) {
    if (!(lower > 0 && lower < upper && upper < sample_rate / 2) || order < 1) {
        std::ostringstream message;
        message << "expected a band-pass of order 1 or more between 0 Hz and the Nyquist frequency of "
                << sample_rate / 2 << " Hz, got order " << order << " from " << lower << " to " << upper << " Hz";
        throw std::invalid_argument(message.str());
    }
    auto prewarped = [&](double f) { return 2 * sample_rate * std::tan(M_PI * f / sample_rate); };
    double w_lower = prewarped(lower), w_upper = prewarped(upper);
    double w0 = std::sqrt(w_lower * w_upper), width = w_upper - w_lower;
    double slowest = 0;
    for (int k = 0; k < order; ++k) {
        std::complex<double> p = std::polar(1.0, M_PI * (2 * k + order + 1) / (2.0 * order));
        // Each prototype pole p gives the two roots of s² − p Δω s + ω0² = 0; the upper ones, with their
        // conjugates, make the sections.
        std::complex<double> root = std::sqrt(p * p * width * width - 4 * w0 * w0);
        for (std::complex<double> s : {(p * width + root) / 2.0, (p * width - root) / 2.0}) {
            if (s.imag() <= 0)
                continue;
            std::complex<double> z = (2 * sample_rate + s) / (2 * sample_rate - s);
            slowest = std::max(slowest, std::abs(z));
            m_sections.push_back({1, -2 * z.real(), std::norm(z)});
        }
    }
    m_decay_rate = -std::log(slowest) * sample_rate;
    // Unit gain at the centre, ω0 mapped back, section by section: the cascade's too, as the analogue one's.
    double centre = sample_rate / M_PI * std::atan(w0 / (2 * sample_rate));
    for (Section &section : m_sections) {
        std::complex<double> z1 = std::polar(1.0, -2 * M_PI * centre / sample_rate);
        section.g = std::abs((1.0 + section.a1 * z1 + section.a2 * z1 * z1) / (1.0 - z1 * z1));
    }
}

std::vector<double> ButterworthBandPass::filter(const std::vector<double> &signal, size_t length) const {
    std::vector<double> out(length, 0.0);
    std::copy_n(signal.begin(), std::min(signal.size(), length), out.begin());
    for (const Section &section : m_sections) {
        double s1 = 0, s2 = 0;
        for (double &x : out) {
            double in = x, y = section.g * in + s1;
            s1 = -section.a1 * y + s2;
            s2 = -section.g * in - section.a2 * y;
            x = y;
        }
    }
    return out;
}

std::complex<double> ButterworthBandPass::response(double frequency) const {
    std::complex<double> z1 = std::polar(1.0, -2 * M_PI * frequency / m_sample_rate), h = 1;
    for (const Section &section : m_sections)
        h *= section.g * (1.0 - z1 * z1) / (1.0 + section.a1 * z1 + section.a2 * z1 * z1);
    return h;
}

} // namespace room
