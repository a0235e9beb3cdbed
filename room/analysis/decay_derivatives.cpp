/*
 * Differentiates the room parameters, and a squared misfit between decay curves, with respect to
 * the energy in each bin. Quantities read off the decay curve go in two steps: first the
 * derivative by curve level, then chain_to_bins carries it to the bins. Clarity, definition and
 * centre time are plain energy sums and are differentiated directly. parameter_gradient takes the
 * arrival and the fits from analyse_decay, so the derivatives belong to the very ranges that gave
 * the value.
 */
#include "room/analysis/decay_derivatives.h"

#include <cmath>
#include <limits>

#include "room/analysis/decay_analysis.h"

namespace room {
namespace {

constexpr double db_per_neper = 10 / 2.302585092994046; // d (10 log10 x) / d ln x

/// Chains d value / d L_i (L the Schroeder curve from `start`) to the bins:
/// L_i = 10 log10(R_i / R_0), R_i the energy from bin start + i on, so
/// d L_i / d e_b = (10 / ln 10) ([b >= start + i] / R_i − [b >= start] / R_0).
std::vector<double> chain_to_bins(const std::vector<double> &echogram, size_t start, const std::vector<double> &d_level) {
    std::vector<double> remaining(d_level.size()), d_bin(echogram.size(), 0.0);
    double sum = 0;
    // `d_level` may be shorter than the curve. Bins beyond it get no entry in `remaining`, but
    // their energy must still be summed, since it is part of every R_i.
    for (size_t i = echogram.size(); i-- > start;)
        if (i - start < remaining.size())
            remaining[i - start] = sum += echogram[i];
        else
            sum += echogram[i];
    double total = sum, through = 0, all = 0;
    for (double g : d_level)
        all += g;
    // Bin b is part of R_i for each i up to b − start, so a running sum replaces an inner loop.
    // For bins 3, 1 and d_level 0, 1, the remaining energies are 4 and 1, and the brackets become
    // 0 − 1/4 and 1 − 1/4: energy in the first bin lowers the second level, energy in the second
    // raises it.
    for (size_t b = start; b < echogram.size(); ++b) {
        size_t i = b - start;
        if (i < d_level.size() && remaining[i] > 0)
            through += d_level[i] / remaining[i];
        d_bin[b] = db_per_neper * (through - all / total);
    }
    return d_bin;
}

/// T = −60 / slope, and the fitted slope is linear in the levels of its points: slope = Σ c_i L_i.
std::vector<double> decay_time_by_level(const DecayFit &fit, double bin_width) {
    double n = double(fit.last - fit.first), st = 0, stt = 0;
    for (size_t i = fit.first; i < fit.last; ++i)
        st += double(i) * bin_width, stt += double(i) * bin_width * double(i) * bin_width;
    // Levels before the fit keep a zero derivative, and those after it are left out, which
    // chain_to_bins allows.
    std::vector<double> d_level(fit.last, 0.0);
    for (size_t i = fit.first; i < fit.last; ++i) {
        // The weight c_i of least squares: for points at 0, 1 and 2 s, n = 3, Σt = 3 and Σt² = 5,
        // giving −1/2, 0 and 1/2.
        double c = (n * double(i) * bin_width - st) / (n * stt - st * st);
        // The factor 60 / slope² is the derivative of −60 / slope.
        d_level[i] = 60 / (fit.slope * fit.slope) * c;
    }
    return d_level;
}

/// Energy sums from the arrival: before `limit` (early) and from it on (late).
struct EarlyLate {
    double early = 0, late = 0;
};
EarlyLate split_at(const std::vector<double> &echogram, size_t arrival, size_t limit) {
    EarlyLate sums;
    for (size_t b = arrival; b < echogram.size(); ++b)
        (b < limit ? sums.early : sums.late) += echogram[b];
    return sums;
}

/// C = 10 log10(early / late).
ParameterGradient clarity(const std::vector<double> &echogram, size_t arrival, size_t limit) {
    EarlyLate s = split_at(echogram, arrival, limit);
    ParameterGradient g{10 * std::log10(s.early / s.late), std::vector<double>(echogram.size(), 0.0)};
    // Early energy raises the ratio by its relative share of the early sum, and late energy lowers
    // it likewise. Bins before the arrival stay at zero.
    for (size_t b = arrival; b < echogram.size(); ++b)
        g.d_bin[b] = db_per_neper * (b < limit ? 1 / s.early : -1 / s.late);
    return g;
}

/// D = early / (early + late).
ParameterGradient definition(const std::vector<double> &echogram, size_t arrival, size_t limit) {
    EarlyLate s = split_at(echogram, arrival, limit);
    double total = s.early + s.late;
    ParameterGradient g{s.early / total, std::vector<double>(echogram.size(), 0.0)};
    for (size_t b = arrival; b < echogram.size(); ++b)
        g.d_bin[b] = (b < limit ? 1 / total : 0.0) - s.early / (total * total);
    return g;
}

/// Ts = Σ t_b e_b / Σ e_b, t_b the time from the arrival.
ParameterGradient centre_time(const std::vector<double> &echogram, size_t arrival, double bin_width) {
    double total = 0, moment = 0;
    for (size_t b = arrival; b < echogram.size(); ++b)
        total += echogram[b], moment += double(b - arrival) * bin_width * echogram[b];
    ParameterGradient g{moment / total, std::vector<double>(echogram.size(), 0.0)};
    // Energy later than the present centre time moves it later, earlier energy pulls it back, and
    // energy exactly at it changes nothing.
    for (size_t b = arrival; b < echogram.size(); ++b)
        g.d_bin[b] = (double(b - arrival) * bin_width - g.value) / total;
    return g;
}

ParameterGradient decay_time(const std::vector<double> &echogram, size_t arrival, double bin_width,
                             const DecayFit &fit) {
    // Without a finite time the fit's slope cannot be used, so the derivatives stay zero and only
    // the value tells that there is none.
    ParameterGradient g{fit.time, std::vector<double>(echogram.size(), 0.0)};
    if (std::isfinite(fit.time))
        g.d_bin = chain_to_bins(echogram, arrival, decay_time_by_level(fit, bin_width));
    return g;
}

/// The analysis' own value (the same sums, in its order) beside the derivatives.
ParameterGradient with_value(ParameterGradient g, double value) {
    g.value = value;
    return g;
}

} // namespace

std::string_view parameter_name(DecayParameter p) {
    switch (p) {
    case DecayParameter::edt: return "EDT";
    case DecayParameter::t20: return "T20";
    case DecayParameter::t30: return "T30";
    case DecayParameter::c50: return "C50";
    case DecayParameter::c80: return "C80";
    case DecayParameter::d50: return "D50";
    case DecayParameter::ts: return "Ts";
    }
    return "";
}

// The match is exact, including case: "T30" is found, "t30" is not.
std::optional<DecayParameter> parameter_named(std::string_view name) {
    for (DecayParameter p : decay_parameters)
        if (parameter_name(p) == name)
            return p;
    return std::nullopt;
}

double just_noticeable_difference(DecayParameter p, double value) {
    switch (p) {
    case DecayParameter::edt:
    case DecayParameter::t20:
    // A decay time of 2 s gives 0.1 s.
    case DecayParameter::t30: return 0.05 * std::fabs(value);
    case DecayParameter::c50:
    case DecayParameter::c80: return 1.0;
    case DecayParameter::d50: return 0.05;
    case DecayParameter::ts: return 0.010;
    }
    return NAN;
}

ParameterGradient parameter_gradient(const std::vector<double> &echogram, double bin_width, DecayParameter p) {
    DecayParameters d = analyse_decay(echogram, bin_width);
    // These must round as in analyse_decay; otherwise the derivatives would belong to a different
    // split from the value's.
    size_t bins_50 = size_t(std::lround(0.050 / bin_width)), bins_80 = size_t(std::lround(0.080 / bin_width));
    switch (p) {
    case DecayParameter::edt: return decay_time(echogram, d.arrival, bin_width, d.edt_fit);
    case DecayParameter::t20: return decay_time(echogram, d.arrival, bin_width, d.t20_fit);
    case DecayParameter::t30: return decay_time(echogram, d.arrival, bin_width, d.t30_fit);
    case DecayParameter::c50: return with_value(clarity(echogram, d.arrival, d.arrival + bins_50), d.c50);
    case DecayParameter::c80: return with_value(clarity(echogram, d.arrival, d.arrival + bins_80), d.c80);
    case DecayParameter::d50: return with_value(definition(echogram, d.arrival, d.arrival + bins_50), d.d50);
    case DecayParameter::ts: return with_value(centre_time(echogram, d.arrival, bin_width), d.ts);
    }
    return {};
}

ParameterGradient decay_curve_loss(const std::vector<double> &echogram, const std::vector<double> &target_db,
                                   double floor_db) {
    // Without any energy, `start` is the echogram's size, the curve is empty, and both the loss
    // and its derivatives come out zero.
    size_t start = arrival_bin(echogram);
    std::vector<double> decay = schroeder_decay(echogram, start);
    size_t count = std::min(decay.size(), target_db.size());
    std::vector<double> d_level(count, 0.0);
    ParameterGradient loss;
    for (size_t i = 0; i < count; ++i) {
        // The negated comparisons also skip a NaN in the target and the −inf of an exhausted
        // curve. Skipped points keep a zero derivative.
        if (!(decay[i] > floor_db) || !(target_db[i] > floor_db))
            continue;
        double residual = decay[i] - target_db[i];
        loss.value += residual * residual;
        d_level[i] = 2 * residual;
    }
    // Although only the compared levels enter the loss, a bin after the last of them still gets a
    // derivative, because its energy is part of every level before it.
    loss.d_bin = chain_to_bins(echogram, start, d_level);
    return loss;
}

} // namespace room
