/*
 * Convolution of long signals with a fixed response, block by block, by
 * uniformly partitioned FFT convolution (overlap-save with a frequency-domain
 * delay line): the response is cut into P blocks of B samples, each
 * transformed once at size 2B; each input block is transformed together
 * with the block before it and its spectrum kept for P blocks; each output
 * block is the last B samples of the inverse transform of Σ_p X[n−p]·H[p].
 * Memory is the response's spectra and as many of each input's, whatever
 * the signal's length; output block n is y[nB, (n+1)B), y = x ⊛ h.
 *
 * Channels: every output convolves one input with its own response, so a
 * mono signal feeds every channel of a binaural or ambisonic response, and
 * a signal of as many channels as the response goes channel by channel.
 */
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "signal/real_fft.h"

namespace room {

/// Which input channel each output channel convolves: every output the one input of a mono signal, or
/// output c input c. Throws std::invalid_argument naming both and their counts for any other pairing.
std::vector<size_t> input_of_outputs(size_t inputs, size_t responses, const std::string &signal_name,
                                     const std::string &response_name);

/// A block size for a response of `length` samples: a power of two near length/8, from 1024 to 16384, so
/// that the transforms stay in cache and the delay line short.
size_t convolution_block(size_t length);

class PartitionedConvolution {
public:
    /// One response per output channel (none empty), `input_of[c]` the input channel output c convolves.
    PartitionedConvolution(const std::vector<std::vector<double>> &responses, std::vector<size_t> input_of,
                           size_t inputs, size_t block);

    size_t block() const { return m_block; }
    size_t inputs() const { return m_history.size(); }
    size_t outputs() const { return m_input_of.size(); }

    /// Takes the next block() samples of each input and writes the next block() samples of each output (each
    /// vector at least block() long).
    void process(const std::vector<std::vector<double>> &inputs, std::vector<std::vector<double>> &outputs);

private:
    using Spectrum = std::vector<std::complex<double>>;
    struct History {
        std::vector<double> window;    ///< the last two input blocks
        std::vector<Spectrum> spectra; ///< of the last P windows, newest at `newest`
    };

    size_t m_block, m_newest = 0;
    std::unique_ptr<RealFft> m_fft;
    std::vector<std::vector<Spectrum>> m_partitions; ///< per output, P spectra of the response's blocks
    std::vector<size_t> m_input_of;
    std::vector<History> m_history;                  ///< per input
    Spectrum m_sum;
};

/// The whole convolution of each output channel (n + m − 1 samples for a signal of n and responses of at
/// most m), through PartitionedConvolution; the channels paired by input_of_outputs.
std::vector<std::vector<double>> convolve(const std::vector<std::vector<double>> &signal,
                                          const std::vector<std::vector<double>> &responses);

} // namespace room
