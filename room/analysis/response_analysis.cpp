#include "room/analysis/response_analysis.h"

#include "room/analysis/sound_file.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <tuple>

#include "room/analysis/band_filter_bank.h"
#include "room/analysis/band_leakage.h"
#include "room/analysis/response_onset.h"
#include "room/tracing/interruption.h"

namespace room {
namespace {

std::string format(double value, int digits) {
    std::ostringstream out;
    out.precision(digits);
    out << std::fixed << value;
    return out.str();
}

std::string hertz(const FrequencyBand &band) { return format(band.nominal, 0) + " Hz"; }

/// Lundeby's first averaging interval: 10–50 ms, longer for narrow bands, whose envelopes fluctuate slowly.
double first_interval(const FrequencyBand &band) { return std::clamp(4 / (band.upper - band.lower), 0.010, 0.050); }

/// A NaN or infinity would spread through every band's filter: refused, with where it is.
void check_finite(const std::vector<double> &samples, double sample_rate) {
    auto bad = std::find_if(samples.begin(), samples.end(), [](double x) { return !std::isfinite(x); });
    if (bad == samples.end())
        return;
    throw std::invalid_argument(non_finite_sample(*bad, size_t(bad - samples.begin()), sample_rate));
}

/// The samples less the constant offset that their last tenth shows, where the response has decayed into
/// the noise: an offset, no part of any band, would leak into the lowest ones through the steps at the
/// response's ends and raise their noise floor. (The whole response's mean would be wrong: an impulse
/// response has a mean of its own, and taking it off would make a step where the tail is silent.)
std::vector<double> without_offset(std::vector<double> samples) {
    size_t tail = std::max<size_t>(1, samples.size() / 10);
    double offset = 0;
    for (size_t n = samples.size() - tail; n < samples.size(); ++n)
        offset += samples[n];
    offset /= double(tail);
    for (double &x : samples)
        x -= offset;
    return samples;
}

void check_response(const std::vector<double> &samples, double sample_rate, size_t onset,
                    const std::vector<FrequencyBand> &bands, const std::string &bands_name) {
    // No band fits below the Nyquist frequency: the file's rate is at fault, not the choice of bands.
    if (bands.front().upper >= sample_rate / 2)
        throw std::invalid_argument("expected a sample rate above " + format(2 * bands.front().upper, 0) +
                                    " Hz for the " + hertz(bands.front()) + " band, got " + format(sample_rate, 0) +
                                    " Hz");
    for (const FrequencyBand &band : bands)
        if (band.upper >= sample_rate / 2)
            throw std::invalid_argument(bands_name + ": the " + hertz(band) + " band reaches " +
                                        format(band.upper, 0) + " Hz, above the Nyquist frequency of " +
                                        format(sample_rate / 2, 0) + " Hz");
    if (onset >= samples.size())
        throw std::invalid_argument("expected an impulse response, got a silent signal");
    double length = double(samples.size() - onset) / sample_rate, needed = shortest_response(bands.front());
    if (length < needed)
        throw std::invalid_argument("expected at least " + format(needed * 1000, 0) + " ms of response for the " +
                                    hertz(bands.front()) + " band, got " + format(length * 1000, 0) +
                                    " ms after the onset");
}

/// ISO 3382-1: the end of a decay time's range must lie 10 dB above the noise. Below `shortest` times the
/// filter's own decay time, the band's decay is mostly the filter's ringing (on synthetic decays: T20 and T30
/// err by 2 % at 1.4 times, EDT, which the ringing of the direct sound bends most, by 5 % at 1.6 times).
DecayRegression regression(const DecayFit &fit, double range_end_db, double decay_range_db,
                           const FrequencyBand &band, double shortest, const char *name) {
    DecayRegression r{{fit.time, ""}, fit.correlation, ""};
    double needed = range_end_db + 10, filter_time = band_filter_decay_time(band);
    if (decay_range_db < needed)
        r.time.missing = std::string(name) + " needs the decay to fall " + format(needed, 0) +
                         " dB before it meets the noise floor, it falls " + format(decay_range_db, 1) + " dB";
    else if (!std::isfinite(fit.time))
        r.time.missing = "the decay curve does not reach -" + format(range_end_db, 0) + " dB";
    else if (fit.time < shortest * filter_time)
        r.time.missing = std::string(name) + " of " + format(fit.time, 3) + " s is too short for the band: its filter "
                         "alone decays in " + format(filter_time, 3) + " s";
    return r;
}

/// A ratio or moment, unless the noise left too little energy to take it.
Measured energy_figure(double value) {
    return std::isfinite(value) ? Measured{value, ""} : Measured{0, "too little energy above the noise floor"};
}

/// The band's decay from its onset to where it meets the noise, with the tail the noise hides.
DecayWindow decay_window(const NoiseFloor &noise, const FrequencyBand &band, size_t onset, double sample_rate) {
    DecayWindow window;
    window.arrival = onset;
    // The filter spreads the direct sound evenly around the onset: the part before it is early energy too.
    window.first = onset - std::min(onset, size_t(filter_spread(band) * sample_rate));
    window.end = noise.truncation;
    window.tail_level = noise.tail_level;
    window.tail_rate = noise.decay_rate;
    return window;
}

BandAnalysis analyse_band(const BandFilterBank &bank, const FrequencyBand &band, size_t onset, double sample_rate) {
    BandAnalysis b;
    b.band = band;
    std::vector<double> energy = bank.band_energy(band);
    b.noise = find_noise_floor(energy, onset, sample_rate, first_interval(band));
    b.noise_db = b.noise.level > 0 ? 10 * std::log10(b.noise.level) : NAN; // none in digital silence
    if (!b.noise.failure.empty()) {
        for (Measured *m : {&b.edt.time, &b.t20.time, &b.t30.time, &b.c50, &b.c80, &b.d50, &b.ts})
            m->missing = b.noise.failure;
        return b;
    }
    // The noise's mean is no part of the decay: left in, it would bend the Schroeder curve up before the
    // truncation and lengthen T30 by a few per cent at 50 dB of range.
    for (double &e : energy)
        e -= b.noise.level;
    DecayWindow window = decay_window(b.noise, band, onset, sample_rate);
    b.decay = analyse_decay(energy, 1 / sample_rate, window);
    for (size_t n = window.arrival; n < window.end && n < energy.size(); ++n)
        b.energy += energy[n];
    b.decay_range_db = b.decay.decay.empty() ? 0.0 : -b.decay.decay.back(); // infinite: to digital silence
    b.edt = regression(b.decay.edt_fit, 10, b.decay_range_db, band, 2.0, "EDT");
    b.t20 = regression(b.decay.t20_fit, 25, b.decay_range_db, band, 1.5, "T20");
    b.t30 = regression(b.decay.t30_fit, 35, b.decay_range_db, band, 1.5, "T30");
    b.c50 = energy_figure(b.decay.c50);
    b.c80 = energy_figure(b.decay.c80);
    b.d50 = energy_figure(b.decay.d50);
    b.ts = energy_figure(b.decay.ts);
    return b;
}

/// A neighbour's decay as the leakage rule sees it: by its T30, else its T20.
BandDecay band_decay(const BandAnalysis &b) {
    const DecayRegression &t = b.t30.time.known() ? b.t30 : b.t20;
    return {b.band, b.energy, t.time.known() ? t.time.value : NAN, 0};
}

/// Marks the T20 and T30 that a more slowly decaying neighbour's leak bends.
void doubt_leaked_decays(std::vector<BandAnalysis> &bands) {
    for (size_t i = 0; i < bands.size(); ++i) {
        std::vector<BandDecay> neighbours;
        for (size_t j : {i - 1, i + 1})
            if (j < bands.size())
                neighbours.push_back(band_decay(bands[j]));
        BandAnalysis &b = bands[i];
        for (auto [regression, fit, range_end] : {std::tuple{&b.t20, &b.decay.t20_fit, 25.0},
                                                  std::tuple{&b.t30, &b.decay.t30_fit, 35.0}})
            if (regression->time.known())
                regression->doubt = leakage_warning({b.band, b.energy, regression->time.value, fit->to_time},
                                                    neighbours, range_end);
    }
}

} // namespace

double shortest_response(const FrequencyBand &band) {
    // Room for Lundeby's method: ten of its first intervals, and the filter's ringing twice over.
    return std::max(10 * first_interval(band), 2 * filter_spread(band));
}

ResponseAnalysis analyse_response(const std::vector<double> &samples, double sample_rate, const BandSet &set,
                                  const std::string &bands_name) {
    std::vector<FrequencyBand> bands = analysis_bands(set);
    ResponseAnalysis analysis;
    analysis.sample_rate = sample_rate;
    analysis.samples = samples.size();
    check_finite(samples, sample_rate);
    if (samples.empty())
        throw std::invalid_argument("expected an impulse response, got a silent signal");
    const std::vector<double> centred = without_offset(samples);
    analysis.onset = response_onset(centred);
    check_response(centred, sample_rate, analysis.onset, bands, bands_name);
    BandFilterBank bank(centred, sample_rate, bands.front());
    for (const FrequencyBand &band : bands) {
        throw_if_interrupted();
        analysis.bands.push_back(analyse_band(bank, band, analysis.onset, sample_rate));
    }
    doubt_leaked_decays(analysis.bands);
    return analysis;
}

} // namespace room
