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

size_t peak_of(const Smoothed &s) {
    return size_t(std::max_element(s.level.begin(), s.level.end()) - s.level.begin());
}

/// Where the iteration stands: the decay's line, the noise and where they cross (in samples).
struct Estimate {
    Line line;
    double noise = 0, crossing = 0;
    size_t interval = 1; ///< samples averaged per point
};

/// Lundeby's first steps: noise from the last tenth, the decay from the peak down to 10 dB above it.
Estimate first_estimate(const std::vector<double> &energy, size_t onset, size_t interval) {
    Estimate e;
    e.interval = interval;
    e.noise = mean_energy(energy, energy.size() - (energy.size() - onset) / 10);
    Smoothed s = smooth(energy, onset, interval);
    size_t peak = peak_of(s);
    e.line = fit(s, peak, first_below(s, peak, decibels(e.noise) + noise_margin_db));
    if (e.line.valid)
        e.crossing = std::min(e.line.crossing(decibels(e.noise)), double(energy.size()));
    return e;
}

/// One refinement: intervals from the slope, the noise from past the crossing, the late decay fitted over
/// 20 dB ending 10 dB above the noise, and its new crossing. False when the late decay cannot be fitted.
bool refine(const std::vector<double> &energy, size_t onset, Estimate &e) {
    e.interval = std::max<size_t>(size_t(std::lround(noise_margin_db / -e.line.slope / intervals_per_10_db)), 1);
    Smoothed s = smooth(energy, onset, e.interval);
    if (s.level.size() < 4)
        return false;
    e.noise = noise_after(energy, onset, e.crossing, e.line.slope);
    double noise_db = decibels(e.noise);
    size_t peak = peak_of(s);
    size_t first = first_below(s, peak, std::min(noise_db + noise_margin_db + late_range_db, s.level[peak]));
    Line late = fit(s, first, first_below(s, first, noise_db + noise_margin_db));
    if (!late.valid)
        return false;
    e.line = late;
    e.crossing = std::min(late.crossing(noise_db), double(energy.size()));
    return true;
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
    Estimate e = first_estimate(energy, onset, samples);
    floor.level = e.noise;
    if (!e.line.valid) {
        floor.failure = "no decay above the noise floor";
        return floor;
    }
    // Until the crossing moves by less than one averaging interval
    for (floor.iterations = 1; floor.iterations <= max_iterations; ++floor.iterations) {
        double before = e.crossing;
        if (!refine(energy, onset, e) || std::fabs(e.crossing - before) < double(e.interval))
            break;
    }
    floor.level = e.noise;
    floor.truncation = size_t(std::clamp(e.crossing, double(onset + 1), double(energy.size())));
    floor.decay_rate = -e.line.slope * sample_rate * std::log(10.0) / 10;
    floor.tail_level = std::pow(10.0, e.line.at(double(floor.truncation)) / 10);
    return floor;
}

} // namespace room
