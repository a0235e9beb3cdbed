/*
 * The discrete Fourier transform of real signals of one size (FFTW): a
 * signal's size/2 + 1 bins, and back. FFTW's planner is not thread-safe, its
 * plans' execution is; every plan is made and destroyed under one lock, so
 * transforms may be made on any thread.
 */
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <vector>

namespace room {

class RealFft {
public:
    /// Throws std::bad_alloc when the buffers or the plans cannot be allocated, std::invalid_argument beyond
    /// the 2^31 - 1 samples FFTW's sizes take.
    explicit RealFft(size_t size);
    ~RealFft();
    RealFft(const RealFft &) = delete;
    RealFft &operator=(const RealFft &) = delete;

    size_t size() const { return m_size; }

    /// The bins of `signal`, padded with zeros (or cut) to the size.
    std::vector<std::complex<double>> forward(const std::vector<double> &signal) const;

    /// The size's samples whose bins are `spectrum`, so that inverse(forward(x)) is x.
    std::vector<double> inverse(const std::vector<std::complex<double>> &spectrum) const;

private:
    struct Buffers;
    size_t m_size;
    std::unique_ptr<Buffers> m_buffers;
};

/// The least size ≥ n whose prime factors are 2, 3, 5 and 7: FFTW is fast on those.
size_t smooth_size(size_t n);

} // namespace room
