#include "room/analysis/band_leakage.h"

#include <cmath>
#include <iomanip>
#include <sstream>

namespace room {
namespace {

/// ∫ g(f)² df from `from` to `to` Hz, by the trapezoid rule on a logarithmic grid (the gains vary on it).
template <class Gain> double power_integral(Gain gain, double from, double to) {
    const int steps = 4000;
    double sum = 0, ratio = std::pow(to / from, 1.0 / steps), f = from, previous = gain(f) * gain(f);
    for (int i = 0; i < steps; ++i) {
        double next = f * ratio, g = gain(next) * gain(next);
        sum += 0.5 * (previous + g) * (next - f);
        f = next, previous = g;
    }
    return sum;
}

std::string hz(const FrequencyBand &band) {
    std::ostringstream text;
    if (band.nominal >= 1000)
        text << band.nominal / 1000 << " kHz";
    else
        text << band.nominal << " Hz";
    return text.str();
}

} // namespace

double leaked_share(const FrequencyBand &band, const FrequencyBand &neighbour) {
    auto own = [&](double f) { return band_gain(neighbour, f); };
    auto skirt = [&](double f) { return band_gain(band, f); };
    double whole = power_integral(own, neighbour.centre / 100, neighbour.centre * 100);
    return power_integral(skirt, neighbour.lower, neighbour.upper) / whole;
}

std::string leakage_warning(const BandDecay &own, const std::vector<BandDecay> &neighbours, double range_end_db) {
    if (!(std::isfinite(own.time) && own.time > 0 && own.energy > 0))
        return "";
    for (const BandDecay &n : neighbours) {
        if (!(std::isfinite(n.time) && n.time > 0 && n.energy > 0))
            continue;
        // The leak's Schroeder energy at the end of the range, against the band's there: E 10^(−range/10).
        double leak = leaked_share(own.band, n.band) * n.energy * std::pow(10.0, -6 * own.range_end_time / n.time);
        double share = std::min(1.0, leak / (own.energy * std::pow(10.0, -range_end_db / 10)));
        if (share >= 0.5 || (share >= 0.1 && n.time > 1.5 * own.time)) {
            std::ostringstream text;
            text << std::fixed << std::setprecision(1) << (share >= 0.5 ? "measures its neighbour" : "may read long")
                 << ": the " << hz(n.band) << " band (T " << n.time << " s, " << n.time / own.time
                 << " times this one) leaks through this band's filter, making " << std::setprecision(0)
                 << 100 * share << " % of this band's decay at -" << range_end_db << " dB";
            return text.str();
        }
    }
    return "";
}

} // namespace room
