#include "room/analysis/noise_floor.h"

#include <algorithm>
#include <cmath>

namespace room {
namespace {

constexpr int max_iterations = 10;
constexpr double intervals_per_10_db = 5;
constexpr double noise_margin_db = 10;  ///< the decay is fitted down to this far above the noise
constexpr double late_range_db = 20;    ///< the dynamic range of the late fit

double decibels(double energy) { return 10 * std::log10(std::max(energy, 1e-300)); }

/// The energy averaged over consecutive intervals, in dB, at each interval's middle sample.
struct Smoothed {
    std::vector<double> sample, level;
};

Smoothed smooth(const std::vector<double> &energy, size_t from, size_t interval) {
    Smoothed s;
    for (size_t start = from; start + interval <= energy.size(); start += interval) {
        double sum = 0;
        for (size_t n = start; n < start + interval; ++n)
            sum += energy[n];
        s.sample.push_back(double(start) + 0.5 * double(interval));
        s.level.push_back(decibels(sum / double(interval)));
    }
    return s;
}

double mean_energy(const std::vector<double> &energy, size_t from) {
    double sum = 0;
    for (size_t n = from; n < energy.size(); ++n)
        sum += energy[n];
    return sum / double(energy.size() - from);
}

struct Line {
    double slope = 0, intercept = 0; ///< dB per sample, dB at sample 0
    bool valid = false;
    double at(double sample) const { return intercept + slope * sample; }
    double crossing(double level) const { return (level - intercept) / slope; }
};

/// Least squares over the smoothed points [first, last).
Line fit(const Smoothed &s, size_t first, size_t last) {
    Line line;
    if (last < first + 2)
        return line;
    double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t i = first; i < last; ++i)
        n += 1, sx += s.sample[i], sy += s.level[i], sxx += s.sample[i] * s.sample[i], sxy += s.sample[i] * s.level[i];
    line.slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    line.intercept = (sy - line.slope * sx) / n;
    line.valid = line.slope < 0;
    return line;
}

/// The first point at or after `from` whose level is at or below `level`, or the size.
size_t first_below(const Smoothed &s, size_t from, double level) {
    while (from < s.level.size() && s.level[from] > level)
        ++from;
    return from;
}

/// The noise is the mean from 10 dB of decay past the crossing on, and never less than the last 10 %.
double noise_after(const std::vector<double> &energy, size_t onset, double crossing, double slope) {
    size_t length = energy.size() - onset;
    size_t last_tenth = energy.size() - std::max<size_t>(length / 10, 1);
    double from = crossing + noise_margin_db / -slope;
    size_t start = from < double(last_tenth) ? size_t(std::max(from, double(onset))) : last_tenth;
    return mean_energy(energy, start);
}

} // namespace

NoiseFloor find_noise_floor(const std::vector<double> &energy, size_t onset, double sample_rate, double interval) {
    NoiseFloor floor;
    size_t length = energy.size() - std::min(onset, energy.size());
    size_t samples = std::max<size_t>(size_t(std::lround(interval * sample_rate)), 1);
    if (length < 10 * samples) {
        floor.failure = "too short to tell the decay from the noise";
        return floor;
    }
    // First estimates: noise from the last tenth, the decay from the peak down to 10 dB above it
    Smoothed s = smooth(energy, onset, samples);
    floor.level = mean_energy(energy, energy.size() - length / 10);
    double noise_db = decibels(floor.level);
    size_t peak = size_t(std::max_element(s.level.begin(), s.level.end()) - s.level.begin());
    Line line = fit(s, peak, first_below(s, peak, noise_db + noise_margin_db));
    if (!line.valid) {
        floor.failure = "no decay above the noise floor";
        return floor;
    }
    double crossing = std::min(line.crossing(noise_db), double(energy.size()));
    for (floor.iterations = 1; floor.iterations <= max_iterations; ++floor.iterations) {
        samples = std::max<size_t>(size_t(std::lround(noise_margin_db / -line.slope / intervals_per_10_db)), 1);
        s = smooth(energy, onset, samples);
        if (s.level.size() < 4)
            break;
        floor.level = noise_after(energy, onset, crossing, line.slope);
        noise_db = decibels(floor.level);
        peak = size_t(std::max_element(s.level.begin(), s.level.end()) - s.level.begin());
        double top = std::min(noise_db + noise_margin_db + late_range_db, s.level[peak]);
        size_t first = first_below(s, peak, top);
        Line late = fit(s, first, first_below(s, first, noise_db + noise_margin_db));
        if (!late.valid)
            break;
        line = late;
        double next = std::min(line.crossing(noise_db), double(energy.size()));
        bool settled = std::fabs(next - crossing) < double(samples);
        crossing = next;
        if (settled)
            break;
    }
    floor.truncation = size_t(std::clamp(crossing, double(onset + 1), double(energy.size())));
    floor.decay_rate = -line.slope * sample_rate * std::log(10.0) / 10;
    floor.tail_level = std::pow(10.0, line.at(double(floor.truncation)) / 10);
    return floor;
}

} // namespace room
