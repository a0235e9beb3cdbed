#include "room/analysis/partitioned_convolution.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace room {

std::vector<size_t> input_of_outputs(size_t inputs, size_t responses, const std::string &signal_name,
                                     const std::string &response_name) {
    auto channels = [](size_t n) { return std::to_string(n) + (n == 1 ? " channel" : " channels"); };
    if (inputs == 0 || responses == 0 || (inputs != 1 && inputs != responses))
        throw std::invalid_argument(signal_name + " has " + channels(inputs) + " and " + response_name + " " +
                                    channels(responses) + ": expected a mono signal, or one of as many "
                                    "channels as the response, convolved channel by channel");
    std::vector<size_t> input_of(responses);
    for (size_t c = 0; c < responses; ++c)
        input_of[c] = inputs == 1 ? 0 : c;
    return input_of;
}

size_t convolution_block(size_t length) {
    return std::clamp<size_t>(std::bit_ceil(std::max<size_t>(length / 8, 1)), 1024, 16384);
}

PartitionedConvolution::PartitionedConvolution(const std::vector<std::vector<double>> &responses,
                                               std::vector<size_t> input_of, size_t inputs, size_t block)
    : m_block(block), m_fft(std::make_unique<RealFft>(2 * block)), m_input_of(std::move(input_of)) {
    if (responses.size() != m_input_of.size() || block == 0)
        throw std::invalid_argument("convolution: expected one response per output and a block of samples");
    size_t partitions = 1;
    for (const std::vector<double> &h : responses)
        partitions = std::max(partitions, (h.size() + block - 1) / block);
    for (const std::vector<double> &h : responses) {
        std::vector<Spectrum> &parts = m_partitions.emplace_back();
        for (size_t p = 0; p < partitions; ++p) {
            size_t first = std::min(h.size(), p * block), last = std::min(h.size(), first + block);
            parts.push_back(m_fft->forward(std::vector<double>(h.begin() + long(first), h.begin() + long(last))));
        }
    }
    for (size_t c : m_input_of)
        if (c >= inputs)
            throw std::invalid_argument("convolution: an output of an input that is not there");
    m_history.assign(inputs, History{std::vector<double>(2 * block),
                                     std::vector<Spectrum>(partitions, Spectrum(block + 1))});
    m_sum.resize(block + 1);
}

void PartitionedConvolution::process(const std::vector<std::vector<double>> &inputs,
                                     std::vector<std::vector<double>> &outputs) {
    const size_t partitions = m_partitions.front().size(), bins = m_block + 1;
    m_newest = (m_newest + 1) % partitions;
    for (size_t i = 0; i < m_history.size(); ++i) {
        std::vector<double> &window = m_history[i].window;
        std::copy(window.begin() + long(m_block), window.end(), window.begin());
        std::copy_n(inputs[i].begin(), m_block, window.begin() + long(m_block));
        m_history[i].spectra[m_newest] = m_fft->forward(window);
    }
    for (size_t c = 0; c < m_input_of.size(); ++c) {
        const History &history = m_history[m_input_of[c]];
        std::fill(m_sum.begin(), m_sum.end(), 0.0);
        // The products written out: std::complex's operator* checks for infinities on every bin.
        double *sum = reinterpret_cast<double *>(m_sum.data());
        for (size_t p = 0; p < partitions; ++p) {
            const double *x = reinterpret_cast<const double *>(
                history.spectra[(m_newest + partitions - p) % partitions].data());
            const double *h = reinterpret_cast<const double *>(m_partitions[c][p].data());
            for (size_t k = 0; k < 2 * bins; k += 2) {
                sum[k] += x[k] * h[k] - x[k + 1] * h[k + 1];
                sum[k + 1] += x[k] * h[k + 1] + x[k + 1] * h[k];
            }
        }
        std::vector<double> y = m_fft->inverse(m_sum);
        std::copy(y.begin() + long(m_block), y.end(), outputs[c].begin());
    }
}

std::vector<std::vector<double>> convolve(const std::vector<std::vector<double>> &signal,
                                          const std::vector<std::vector<double>> &responses) {
    std::vector<size_t> input_of = input_of_outputs(signal.size(), responses.size(), "the signal", "the response");
    size_t length = 0, longest = 0;
    for (const std::vector<double> &x : signal)
        length = std::max(length, x.size());
    for (const std::vector<double> &h : responses)
        longest = std::max(longest, h.size());
    if (length == 0 || longest == 0)
        throw std::invalid_argument("convolution: expected samples in the signal and in the response");
    PartitionedConvolution convolution(responses, std::move(input_of), signal.size(), convolution_block(longest));
    const size_t total = length + longest - 1, block = convolution.block();
    std::vector<std::vector<double>> out(responses.size(), std::vector<double>(total));
    std::vector<std::vector<double>> in(signal.size(), std::vector<double>(block));
    std::vector<std::vector<double>> part(out.size(), std::vector<double>(block));
    for (size_t start = 0; start < total; start += block) {
        for (size_t i = 0; i < signal.size(); ++i) {
            std::fill(in[i].begin(), in[i].end(), 0.0);
            if (start < signal[i].size())
                std::copy_n(signal[i].begin() + long(start), std::min(block, signal[i].size() - start), in[i].begin());
        }
        convolution.process(in, part);
        for (size_t c = 0; c < out.size(); ++c)
            std::copy_n(part[c].begin(), std::min(block, total - start), out[c].begin() + long(start));
    }
    return out;
}

} // namespace room
