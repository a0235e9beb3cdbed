/*
 * Auralisation of a 10-minute recording at 48 kHz with a 3 s binaural
 * response: file to file, a block at a time (real time over processing
 * time, and the peak of resident memory above the start), and the
 * convolution in memory against the one a careful hand writes when memory
 * is no concern: one transform of the whole signal, one per channel of the
 * response padded to the same size (a power of two), their product and one
 * inverse per channel.
 */
#include <benchmark/benchmark.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <complex>
#include <filesystem>
#include <fstream>
#include <random>
#include <sndfile.h>
#include <unistd.h>

#include <fftw3.h>

#include "figures.h"
#include "room/auralization/auralize_file.h"
#include "room/analysis/partitioned_convolution.h"
#include "peak_memory.h"

namespace {

namespace fs = std::filesystem;
constexpr double rate = 48000, dry_seconds = 600, response_seconds = 3;

std::vector<double> noise(size_t length, double decay_seconds, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::normal_distribution<double> normal(0, 0.1);
    std::vector<double> x(length);
    for (size_t n = 0; n < length; ++n)
        x[n] = normal(random) * (decay_seconds > 0 ? std::exp(-double(n) / rate / decay_seconds) : 1.0);
    return x;
}

void write(const fs::path &path, const std::vector<std::vector<double>> &channels) {
    SF_INFO info{};
    info.samplerate = int(rate);
    info.channels = int(channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
    std::vector<double> frames;
    for (size_t n = 0; n < channels[0].size(); ++n)
        for (const auto &x : channels)
            frames.push_back(x[n]);
    sf_writef_double(file, frames.data(), sf_count_t(channels[0].size()));
    sf_close(file);
}

std::vector<std::vector<double>> binaural_response() {
    return {noise(size_t(response_seconds * rate), 0.4, 2), noise(size_t(response_seconds * rate), 0.4, 3)};
}

/// The whole convolution by one transform of the signal and one per response channel.
std::vector<std::vector<double>> one_transform_convolution(const std::vector<double> &x,
                                                           const std::vector<std::vector<double>> &h) {
    const size_t total = x.size() + h[0].size() - 1;
    const size_t size = std::bit_ceil(total), bins = size / 2 + 1; // FFTW's fastest sizes
    std::vector<double> time(size);
    std::vector<std::complex<double>> signal(bins), spectrum(bins);
    auto forward = [&](const std::vector<double> &from, std::vector<std::complex<double>> &to) {
        std::copy(from.begin(), from.end(), time.begin());
        std::fill(time.begin() + long(from.size()), time.end(), 0.0);
        fftw_plan plan = fftw_plan_dft_r2c_1d(int(size), time.data(), reinterpret_cast<fftw_complex *>(to.data()),
                                              FFTW_ESTIMATE);
        fftw_execute(plan);
        fftw_destroy_plan(plan);
    };
    forward(x, signal);
    std::vector<std::vector<double>> out;
    for (const std::vector<double> &response : h) {
        forward(response, spectrum);
        for (size_t k = 0; k < bins; ++k)
            spectrum[k] *= signal[k] / double(size);
        fftw_plan plan = fftw_plan_dft_c2r_1d(int(size), reinterpret_cast<fftw_complex *>(spectrum.data()),
                                              time.data(), FFTW_ESTIMATE);
        fftw_execute(plan);
        fftw_destroy_plan(plan);
        out.emplace_back(time.begin(), time.begin() + long(total));
    }
    return out;
}

double seconds_of(const std::function<void()> &work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void auralize_ten_minutes_from_file(benchmark::State &state) {
    fs::path dir = fs::temp_directory_path() / ("auralization_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    write(dir / "dry.wav", {noise(size_t(dry_seconds * rate), 0, 1)});
    write(dir / "ir.wav", binaural_response());
    double seconds = 0, peak_mib = 0;
    for (auto _ : state) {
        std::ofstream("/proc/self/clear_refs") << "5"; // the peak starts again from here
        size_t start = support::resident_bytes();
        seconds = seconds_of([&] {
            room::auralize_file((dir / "dry.wav").string(), (dir / "ir.wav").string(), (dir / "wet.wav").string(), {});
        });
        peak_mib = double(support::peak_resident_bytes() - start) / (1 << 20);
        state.SetIterationTime(seconds);
    }
    fs::remove_all(dir);
    state.counters["times_real_time"] = dry_seconds / seconds;
    state.counters["peak_MiB_above_start"] = peak_mib;
    bench::report_figure("auralize_times_real_time", dry_seconds / seconds,
                         "10 min mono at 48 kHz with a 3 s binaural response, file to file, normalised (two passes)");
    bench::report_figure("auralize_peak_mib_above_start", peak_mib,
                         "resident memory above the start while auralizing the 10-minute file (a 115 MB recording)");
}

void partitioned_against_one_transform(benchmark::State &state) {
    std::vector<double> dry = noise(size_t(dry_seconds * rate), 0, 1);
    std::vector<std::vector<double>> response = binaural_response();
    double partitioned = 0, whole = 0;
    for (auto _ : state) {
        partitioned = seconds_of([&] { benchmark::DoNotOptimize(room::convolve({dry}, response)); });
        whole = seconds_of([&] { benchmark::DoNotOptimize(one_transform_convolution(dry, response)); });
        state.SetIterationTime(partitioned);
    }
    state.counters["one_transform_s"] = whole;
    state.counters["partitioned_over_one_transform"] = partitioned / whole;
    bench::report_figure("auralize_partitioned_over_one_transform", partitioned / whole,
                         "in memory: partitioned " + std::to_string(partitioned) + " s, one transform of the whole " +
                             std::to_string(whole) + " s (memory of the whole signal's spectra)");
}

BENCHMARK(auralize_ten_minutes_from_file)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(partitioned_against_one_transform)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

BENCHMARK_MAIN();
