#include "room/analysis/band_filter_bank.h"

#include <cmath>
#include <fftw3.h>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace room {
namespace {

struct FftwFree {
    void operator()(void *p) const { fftw_free(p); }
};
using RealBuffer = std::unique_ptr<double[], FftwFree>;
using ComplexBuffer = std::unique_ptr<fftw_complex[], FftwFree>;

/// FFTW's planner is not thread-safe, its plans' execution is.
std::mutex &planner_lock() {
    static std::mutex lock;
    return lock;
}

struct Plan {
    fftw_plan plan;
    template <class Make> explicit Plan(Make make) {
        std::lock_guard<std::mutex> guard(planner_lock());
        plan = make();
    }
    ~Plan() {
        std::lock_guard<std::mutex> guard(planner_lock());
        fftw_destroy_plan(plan);
    }
    void run() const { fftw_execute(plan); }
};

/// The least size ≥ n whose prime factors are 2, 3, 5 and 7: FFTW is fast on those.
size_t smooth_size(size_t n) {
    for (size_t size = std::max<size_t>(n, 1);; ++size) {
        size_t rest = size;
        for (size_t p : {2, 3, 5, 7})
            while (rest % p == 0)
                rest /= p;
        if (rest == 1)
            return size;
    }
}

} // namespace

size_t filter_padding(const FrequencyBand &band, double sample_rate) {
    return size_t(std::ceil(std::log(1e6) / band_filter_decay_rate(band) * sample_rate));
}

double filter_spread(const FrequencyBand &band) {
    // The energy of the ringing falls as e^(−2 rate |t|)
    return std::log(1000.0) / (2 * band_filter_decay_rate(band));
}

BandFilterBank::BandFilterBank(const std::vector<double> &signal, double sample_rate, const FrequencyBand &lowest)
    : m_length(signal.size()), m_size(smooth_size(signal.size() + filter_padding(lowest, sample_rate))),
      m_sample_rate(sample_rate) {
    RealBuffer time(fftw_alloc_real(m_size));
    ComplexBuffer frequency(fftw_alloc_complex(m_size / 2 + 1));
    if (!time || !frequency)
        throw std::runtime_error("not enough memory to filter " + std::to_string(m_length) + " samples");
    Plan forward([&] { return fftw_plan_dft_r2c_1d(int(m_size), time.get(), frequency.get(), FFTW_ESTIMATE); });
    std::copy(signal.begin(), signal.end(), time.get());
    std::fill(time.get() + m_length, time.get() + m_size, 0.0);
    forward.run();
    m_spectrum.resize(m_size / 2 + 1);
    for (size_t k = 0; k < m_spectrum.size(); ++k)
        m_spectrum[k] = {frequency[k][0], frequency[k][1]};
}

std::vector<double> BandFilterBank::band_signal(const FrequencyBand &band) const {
    RealBuffer time(fftw_alloc_real(m_size));
    ComplexBuffer frequency(fftw_alloc_complex(m_size / 2 + 1));
    if (!time || !frequency)
        throw std::runtime_error("not enough memory to filter " + std::to_string(m_length) + " samples");
    Plan inverse([&] { return fftw_plan_dft_c2r_1d(int(m_size), frequency.get(), time.get(), FFTW_ESTIMATE); });
    double bin_hz = m_sample_rate / double(m_size);
    for (size_t k = 0; k < m_spectrum.size(); ++k) {
        std::complex<double> value = m_spectrum[k] * band_gain(band, double(k) * bin_hz) / double(m_size);
        frequency[k][0] = value.real(), frequency[k][1] = value.imag();
    }
    inverse.run();
    return std::vector<double>(time.get(), time.get() + m_length);
}

std::vector<double> BandFilterBank::band_energy(const FrequencyBand &band) const {
    std::vector<double> energy = band_signal(band);
    for (double &x : energy)
        x *= x;
    return energy;
}

} // namespace room
