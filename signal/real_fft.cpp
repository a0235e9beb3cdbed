#include "signal/real_fft.h"

#include <algorithm>
#include <climits>
#include <fftw3.h>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace room {
namespace {

std::mutex &planner_lock() {
    static std::mutex lock;
    return lock;
}

struct FftwFree {
    void operator()(void *p) const { fftw_free(p); }
};

/// FFTW aborts when an allocation of its planner fails: the room it takes (about 8 bytes a sample for a
/// size of small primes, measured) is tried first, with as much again to spare.
void check_planner_memory(size_t size) {
    void *room = fftw_malloc(16 * size);
    if (!room)
        throw std::bad_alloc();
    fftw_free(room);
}

} // namespace

struct RealFft::Buffers {
    std::unique_ptr<double[], FftwFree> time;
    std::unique_ptr<fftw_complex[], FftwFree> frequency;
    fftw_plan forward = nullptr, inverse = nullptr;

    ~Buffers() {
        std::lock_guard<std::mutex> guard(planner_lock());
        for (fftw_plan plan : {forward, inverse})
            if (plan)
                fftw_destroy_plan(plan);
    }
};

RealFft::RealFft(size_t size) : m_size(size), m_buffers(std::make_unique<Buffers>()) {
    if (size > size_t(INT_MAX))
        throw std::invalid_argument("expected at most " + std::to_string(INT_MAX) + " samples to transform, got " +
                                    std::to_string(size));
    m_buffers->time.reset(fftw_alloc_real(size));
    m_buffers->frequency.reset(fftw_alloc_complex(size / 2 + 1));
    if (!m_buffers->time || !m_buffers->frequency)
        throw std::bad_alloc();
    check_planner_memory(size);
    std::lock_guard<std::mutex> guard(planner_lock());
    m_buffers->forward = fftw_plan_dft_r2c_1d(int(size), m_buffers->time.get(), m_buffers->frequency.get(),
                                              FFTW_ESTIMATE);
    m_buffers->inverse = fftw_plan_dft_c2r_1d(int(size), m_buffers->frequency.get(), m_buffers->time.get(),
                                              FFTW_ESTIMATE);
    if (!m_buffers->forward || !m_buffers->inverse)
        throw std::bad_alloc();
}

RealFft::~RealFft() = default;

std::vector<std::complex<double>> RealFft::forward(const std::vector<double> &signal) const {
    double *time = m_buffers->time.get();
    size_t kept = std::min(signal.size(), m_size);
    std::copy_n(signal.begin(), kept, time);
    std::fill(time + kept, time + m_size, 0.0);
    fftw_execute(m_buffers->forward);
    std::vector<std::complex<double>> spectrum(m_size / 2 + 1);
    for (size_t k = 0; k < spectrum.size(); ++k)
        spectrum[k] = {m_buffers->frequency[k][0], m_buffers->frequency[k][1]};
    return spectrum;
}

std::vector<double> RealFft::inverse(const std::vector<std::complex<double>> &spectrum) const {
    if (spectrum.size() != m_size / 2 + 1)
        throw std::invalid_argument("expected " + std::to_string(m_size / 2 + 1) + " bins, got " +
                                    std::to_string(spectrum.size()));
    for (size_t k = 0; k < spectrum.size(); ++k) {
        m_buffers->frequency[k][0] = spectrum[k].real() / double(m_size);
        m_buffers->frequency[k][1] = spectrum[k].imag() / double(m_size);
    }
    fftw_execute(m_buffers->inverse);
    return std::vector<double>(m_buffers->time.get(), m_buffers->time.get() + m_size);
}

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

} // namespace room
