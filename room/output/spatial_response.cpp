#include "room/output/spatial_response.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "room/analysis/partitioned_convolution.h"
#include "room/geometry/spherical_harmonics.h"
#include "room/output/direct_sound.h"
#include "room/output/response_parts.h"
#include "room/tracing/random.h"
#include "room/tracing/share_tasks.h"

namespace room {
namespace {

constexpr size_t grid_size = 64;
using Harmonics = std::array<double, harmonic_count(most_ambisonic_order)>;

/// Directions of nearly equal area: the Fibonacci lattice on the sphere.
std::vector<Vec3> direction_grid() {
    std::vector<Vec3> grid;
    const double golden = M_PI * (3 - std::sqrt(5.0));
    for (size_t i = 0; i < grid_size; ++i) {
        double z = 1 - (2 * double(i) + 1) / double(grid_size), r = std::sqrt(1 - z * z);
        grid.push_back({r * std::cos(golden * double(i)), r * std::sin(golden * double(i)), z});
    }
    return grid;
}

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

/// The sound a listener hears, before it is encoded: pulses and streams, each from a direction.
struct DirectionalSound {
    std::vector<ArrivalPulse> pulses;          ///< per arrival
    std::vector<Vec3> pulse_directions;        ///< per arrival, listener's frame
    std::vector<std::vector<double>> streams;  ///< per grid direction: the reverberant sound from there
    std::vector<Vec3> stream_directions;       ///< listener's frame
    ResponseParts parts;
};

/// Adds `gain` times `x`, whose first sample is sample `start` of `to`, as far as `to` reaches.
void add_at(std::vector<double> &to, const std::vector<double> &x, long start, double gain) {
    for (size_t n = 0; n < x.size(); ++n) {
        long at = start + long(n);
        if (at >= 0 && size_t(at) < to.size())
            to[size_t(at)] += gain * x[n];
    }
}

/// Band b's harmonics per bin less the arrivals' own: what the reverberant sound came from.
std::vector<double> reverberant_harmonics(const PairTrace &pair, const ResponseParts &parts, size_t b,
                                          size_t count, double bin_width) {
    const BandEchogram &band = pair.bands[b];
    std::vector<double> rest = band.harmonics;
    for (const Arrival &arrival : parts.arrivals) {
        size_t bin = size_t(arrival.at / parts.sample_rate / bin_width);
        Harmonics y = real_spherical_harmonics(arrival.direction);
        if (bin < band.echogram.size())
            for (size_t h = 0; h < count; ++h)
                rest[bin * count + h] -= arrival.energies[b] * y[h];
    }
    return rest;
}

/// For each impulse of band b, the grid direction it comes from, drawn by its bin's density.
std::vector<uint8_t> impulse_directions(const std::vector<double> &impulses, const std::vector<double> &harmonics,
                                        size_t count, const std::vector<Harmonics> &grid, const ResponseParts &parts,
                                        RayRandom &random) {
    std::vector<uint8_t> from(impulses.size(), 0);
    std::vector<double> density(grid.size());
    size_t bins = harmonics.size() / count;
    for (size_t bin = 0; bin < bins; ++bin) {
        double total = 0;
        for (size_t q = 0; q < grid.size(); ++q) {
            double f = 0;
            for (size_t h = 0; h < count; ++h) {
                size_t degree = size_t(std::sqrt(double(h)));
                f += double(2 * degree + 1) * harmonics[bin * count + h] * grid[q][h];
            }
            density[q] = std::max(f, 0.0);
            total += density[q];
        }
        for (size_t n = parts.edge(bin); n < parts.edge(bin + 1) && n < impulses.size(); ++n) {
            if (impulses[n] == 0)
                continue;
            double u = random.next_double() * total;
            size_t q = 0;
            if (total > 0)
                while (q + 1 < grid.size() && (u -= density[q]) > 0)
                    ++q;
            else
                q = size_t(random.next_double() * double(grid.size())) % grid.size();
            from[n] = uint8_t(q);
        }
    }
    return from;
}

/// Per grid direction, the reverberant sound from there: each direction's share of every band's impulses,
/// steered on its own (steered together, their interference would be tuned to the sum, and the shares,
/// heard apart, would hold more than their part), filtered and scaled as the mono response's sound.
std::vector<std::vector<double>> late_streams(const PairTrace &pair, const ResponseParts &parts,
                                              const std::vector<Harmonics> &grid, double bin_width,
                                              const SpatialSettings &settings) {
    const size_t count = pair.bands[0].harmonics.size() / pair.bands[0].echogram.size();
    std::vector<std::vector<uint8_t>> from;
    for (size_t b = 0; b < pair.bands.size(); ++b) {
        RayRandom random(settings.seed, 2000 + b, 0);
        from.push_back(impulse_directions(parts.impulses[b], reverberant_harmonics(pair, parts, b, count, bin_width),
                                          count, grid, parts, random));
    }
    std::vector<std::vector<double>> streams(grid.size());
    share_tasks(grid.size(), cores(), [&](size_t q, unsigned) {
        std::vector<double> stream(parts.length, 0.0), share(parts.length);
        for (size_t b = 0; b < pair.bands.size(); ++b) {
            bool any = false;
            for (size_t n = 0; n < parts.length; ++n) {
                share[n] = from[b][n] == q ? parts.impulses[b][n] : 0.0;
                any = any || share[n] != 0;
            }
            if (!any)
                continue;
            ReverberantBand band{parts.reverberant[b], parts.first, parts.edge, parts.bandwidths[b]};
            steer_impulses(share, band, parts.filters[b], settings.sample_rate);
            std::vector<double> part = sound_of_impulses(share, band, parts.filters[b]);
            for (size_t n = 0; n < parts.length; ++n)
                stream[n] += parts.factors[b] * part[n];
        }
        streams[q] = std::move(stream);
    });
    return streams;
}

/// The factor that gives the omnidirectional sum of the pulses and streams the echograms' energy, which
/// the mono total times its own factor holds.
double omnidirectional_factor(const DirectionalSound &sound) {
    const ResponseParts &parts = sound.parts;
    std::vector<double> sum(parts.length, 0.0);
    for (const ArrivalPulse &p : sound.pulses)
        add_at(sum, p.samples, p.start, 1.0);
    for (const std::vector<double> &stream : sound.streams)
        for (size_t n = 0; n < parts.length; ++n)
            sum[n] += stream[n];
    double have = 0, total = 0;
    for (size_t n = parts.silent; n < parts.length; ++n)
        have += sum[n] * sum[n];
    for (double x : parts.total)
        total += x * x;
    return have > 0 ? parts.common * std::sqrt(total / have) : parts.common;
}

DirectionalSound directional_sound(const PairTrace &pair, const BandSet &bands, double bin_width,
                                   const SpatialSettings &settings) {
    if (pair.bands.empty() || pair.bands[0].echogram.empty() ||
        pair.bands[0].harmonics.size() < 4 * pair.bands[0].echogram.size())
        throw std::invalid_argument("spatial response: expected a trace that kept the directions of arrival");
    DirectionalSound sound;
    sound.parts = synthesise_parts(pair, bands, bin_width, settings.volume, settings.speed_of_sound, settings.seed,
                                   {false, true}, settings.sample_rate);
    std::vector<std::vector<double>> energies;
    std::vector<double> times;
    for (const Arrival &arrival : sound.parts.arrivals) {
        energies.push_back(arrival.energies);
        times.push_back(arrival.at);
        sound.pulse_directions.push_back(settings.listener.to_listener(arrival.direction));
    }
    sound.pulses = arrival_pulses(energies, times, sound.parts.filters, settings.sample_rate, cores());
    std::vector<Harmonics> grid;
    for (Vec3 d : direction_grid()) {
        grid.push_back(real_spherical_harmonics(d));
        sound.stream_directions.push_back(settings.listener.to_listener(d));
    }
    sound.streams = late_streams(pair, sound.parts, grid, bin_width, settings);
    sound.parts.common = omnidirectional_factor(sound);
    return sound;
}

ImpulseResponse finished(std::vector<std::vector<double>> channels, const ResponseParts &parts,
                         const SpatialSettings &settings) {
    double gain = response_gain(channels, parts.common, settings.level, parts.filters.size());
    return scaled_response(channels, parts.common * gain, gain, settings.level, settings.sample_rate);
}

} // namespace

std::string ResponseFormat::name() const {
    return binaural ? "binaural" : ambisonic_order ? "ambisonics:" + std::to_string(ambisonic_order) : "mono";
}

void check_ambisonic_order(long long order, const std::string &name) {
    if (order < 1 || order > (long long)most_ambisonic_order)
        throw std::invalid_argument(name + ": expected an ambisonic order from 1 to " +
                                    std::to_string(most_ambisonic_order) + ", got " + std::to_string(order));
}

ResponseFormat parse_response_format(const std::string &text, const std::string &name) {
    ResponseFormat format;
    if (text == "binaural")
        format.binaural = true;
    else if (text.rfind("ambisonics:", 0) == 0) {
        std::string digits = text.substr(11);
        if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789") != std::string::npos)
            throw std::invalid_argument(name + ": expected \"ambisonics:N\" with an order N from 1 to 3, got \"" +
                                        text + "\"");
        check_ambisonic_order(std::stoll(digits), name);
        format.ambisonic_order = size_t(std::stoll(digits));
    } else if (text != "mono")
        throw std::invalid_argument(name + ": expected \"mono\", \"ambisonics:N\" (N from 1 to 3) or \"binaural\", "
                                           "got \"" + text + "\"");
    return format;
}

ImpulseResponse synthesise_response(const PairTrace &pair, const BandSet &bands, double bin_width,
                                    const ResponseFormat &format, const HrtfSet *hrtf,
                                    const SpatialSettings &settings) {
    if (format.binaural) {
        if (!hrtf)
            throw std::invalid_argument("binaural: expected an HRTF set");
        return synthesise_binaural_response(pair, bands, bin_width, *hrtf, settings);
    }
    if (format.ambisonic_order)
        return synthesise_ambisonic_response(pair, bands, bin_width, format.ambisonic_order, settings);
    return synthesise_impulse_responses(pair, bands, bin_width, settings.volume, settings.speed_of_sound,
                                        settings.seed, settings.level, false, settings.sample_rate)
        .total;
}

RunResponses synthesise_run_responses(const std::vector<PairTrace> &pairs, const BandSet &bands, double bin_width,
                                      const ResponseFormat &format, const HrtfSet *hrtf,
                                      const SpatialSettings &settings) {
    if (!format.spatial())
        return synthesise_run_responses(pairs, bands, bin_width, settings.volume, settings.speed_of_sound,
                                        settings.seed, settings.level, false, settings.sample_rate);
    std::vector<PairResponses> each;
    for (const PairTrace &pair : pairs)
        each.push_back({synthesise_response(pair, bands, bin_width, format, hrtf, settings), {}});
    return at_one_gain(std::move(each), settings.level);
}

ImpulseResponse synthesise_ambisonic_response(const PairTrace &pair, const BandSet &bands, double bin_width,
                                              size_t order, const SpatialSettings &settings) {
    check_ambisonic_order((long long)order, "ambisonics");
    DirectionalSound sound = directional_sound(pair, bands, bin_width, settings);
    const ResponseParts &parts = sound.parts;
    std::vector<std::vector<double>> channels(harmonic_count(order), std::vector<double>(parts.length, 0.0));
    auto encode = [&](const std::vector<double> &x, long start, Vec3 direction) {
        Harmonics y = real_spherical_harmonics(direction);
        for (size_t k = 0; k < channels.size(); ++k)
            add_at(channels[k], x, start, y[k]);
    };
    for (size_t a = 0; a < sound.pulses.size(); ++a)
        encode(sound.pulses[a].samples, sound.pulses[a].start, sound.pulse_directions[a]);
    for (size_t q = 0; q < sound.streams.size(); ++q)
        encode(sound.streams[q], 0, sound.stream_directions[q]);
    // As in the mono response: before the first arrival the bands' parts of its pulse cancel, to rounding.
    for (std::vector<double> &channel : channels)
        std::fill(channel.begin(), channel.begin() + long(parts.silent), 0.0);
    return finished(std::move(channels), parts, settings);
}

ImpulseResponse synthesise_binaural_response(const PairTrace &pair, const BandSet &bands, double bin_width,
                                             const HrtfSet &hrtf, const SpatialSettings &settings) {
    if (hrtf.sample_rate() != settings.sample_rate)
        throw std::invalid_argument("binaural: the HRTF set is at " + std::to_string(long(hrtf.sample_rate())) +
                                    " Hz, the response at " + std::to_string(long(settings.sample_rate)) + " Hz");
    DirectionalSound sound = directional_sound(pair, bands, bin_width, settings);
    const ResponseParts &parts = sound.parts;
    // The sources of sound, each with its ears' responses (the set's blends are made one at a time).
    struct Heard {
        const std::vector<double> *samples;
        long start;
        EarResponses ears;
    };
    std::vector<Heard> heard;
    for (size_t a = 0; a < sound.pulses.size(); ++a)
        heard.push_back({&sound.pulses[a].samples, sound.pulses[a].start, hrtf.ears(sound.pulse_directions[a])});
    for (size_t q = 0; q < sound.streams.size(); ++q)
        heard.push_back({&sound.streams[q], 0, hrtf.ears(sound.stream_directions[q])});
    // Summed in fixed stripes, so that the rounding does not depend on the threads.
    constexpr size_t stripes = 8;
    std::vector<std::vector<std::vector<double>>> sums(
        stripes, std::vector<std::vector<double>>(2, std::vector<double>(parts.length, 0.0)));
    share_tasks(stripes, cores(), [&](size_t stripe, unsigned) {
        for (size_t i = stripe; i < heard.size(); i += stripes) {
            std::vector<std::vector<double>> ears = convolve({*heard[i].samples}, {heard[i].ears.left, heard[i].ears.right});
            for (size_t e = 0; e < 2; ++e)
                add_at(sums[stripe][e], ears[e], heard[i].start, 1.0);
        }
    });
    std::vector<std::vector<double>> channels(2, std::vector<double>(parts.length, 0.0));
    for (const auto &stripe : sums)
        for (size_t e = 0; e < 2; ++e)
            for (size_t n = 0; n < parts.length; ++n)
                channels[e][n] += stripe[e][n];
    return finished(std::move(channels), parts, settings);
}

} // namespace room
