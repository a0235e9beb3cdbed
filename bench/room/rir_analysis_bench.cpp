/*
 * The analysis of a measured impulse response: samples analysed per second
 * for a 3 s response at 48 kHz in octaves and in thirds (one transform of
 * the response, one inverse per band, then Lundeby and Schroeder per band).
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "room/analysis/response_analysis.h"

namespace {

/// Decaying white noise, T60 1.2 s, over a floor 70 dB down.
std::vector<double> response(double sample_rate, double seconds) {
    std::mt19937_64 random(5);
    std::normal_distribution<double> noise(0, 0.3);
    std::vector<double> samples(size_t(sample_rate * seconds));
    for (size_t n = 0; n < samples.size(); ++n) {
        double t = double(n) / sample_rate - 0.02;
        samples[n] = noise(random) * ((t >= 0 ? std::exp(-3 * std::log(10.0) * t / 1.2) : 0.0) + 3e-4);
    }
    return samples;
}

void analyse(benchmark::State &state, room::BandSet set) {
    std::vector<double> samples = response(48000, 3.0);
    for (auto _ : state)
        benchmark::DoNotOptimize(room::analyse_response(samples, 48000, set));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(samples.size()));
}

void Octaves(benchmark::State &state) { analyse(state, room::BandSet::octaves()); }
void Thirds(benchmark::State &state) { analyse(state, room::BandSet::thirds()); }

BENCHMARK(Octaves)->Unit(benchmark::kMillisecond);
BENCHMARK(Thirds)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
