/*
 * A causal Butterworth band-pass of order N between two edges, run as N
 * second-order sections: the analogue prototype's N poles on the left half
 * of the unit circle, moved to the band by s → (s² + ω0²) / (s Δω) and to
 * the sampled signal by the bilinear transform, the edges prewarped so that
 * the gain there is 1/√2 (3 dB) as in the analogue filter. Each section has
 * one zero at 0 Hz and one at the Nyquist frequency.
 */
#pragma once

#include <complex>
#include <vector>

namespace room {

class ButterworthBandPass {
public:
    /// Edges in Hz, 0 < lower < upper < sample_rate / 2.
    ButterworthBandPass(double lower, double upper, int order, double sample_rate);

    /// `length` samples of the response to `signal` (zeros after its end).
    std::vector<double> filter(const std::vector<double> &signal, size_t length) const;

    /// The complex gain at `frequency` Hz.
    std::complex<double> response(double frequency) const;

    /// The slowest poles' amplitude decay rate, 1/s: the impulse response falls as e^(−rate t).
    double decay_rate() const { return m_decay_rate; }

private:
    /// g (1 − z⁻²) / (1 + a1 z⁻¹ + a2 z⁻²)
    struct Section {
        double g, a1, a2;
    };
    std::vector<Section> m_sections;
    double m_sample_rate, m_decay_rate = 0;
};

} // namespace room
