/*
 * The parameters of analyse_decay as smooth functions of a simulated
 * echogram's bins, with their derivatives, for gradient-based fitting. The
 * values are analyse_decay's own (the whole echogram, time zero at the
 * arrival); the arrival, the bins inside each fit range and the 50 and 80 ms
 * limits move only by whole bins and are held fixed when differentiating.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace room {

/// The parameters a room acoustician measures, in the units of DecayParameters (s, dB, share).
enum class DecayParameter { edt, t20, t30, c50, c80, d50, ts };
inline constexpr std::array<DecayParameter, 7> decay_parameters = {
    DecayParameter::edt, DecayParameter::t20, DecayParameter::t30, DecayParameter::c50,
    DecayParameter::c80, DecayParameter::d50, DecayParameter::ts};

/// "EDT", "T20", "T30", "C50", "C80", "D50", "Ts".
std::string_view parameter_name(DecayParameter p);
std::optional<DecayParameter> parameter_named(std::string_view name);

/// The just noticeable difference (ISO 3382-1, annex A): 5 % of a decay time, 1 dB of clarity, 0.05 of
/// definition, 10 ms of centre time. `value` is the parameter's value, needed for the relative ones.
double just_noticeable_difference(DecayParameter p, double value);

struct ParameterGradient {
    double value = 0;          ///< NaN when the echogram cannot give it (e.g. no −35 dB for T30)
    std::vector<double> d_bin; ///< d value / d echogram[bin]; zeros where the value is NaN
};

/// One parameter of the echogram with its derivative with respect to every bin.
ParameterGradient parameter_gradient(const std::vector<double> &echogram, double bin_width, DecayParameter p);

/// Σ (L_i − target_i)² over the bins where both the Schroeder curve L (dB, 0 at the arrival) and the
/// target are defined and above `floor_db`, with its derivative with respect to every bin.
ParameterGradient decay_curve_loss(const std::vector<double> &echogram, const std::vector<double> &target_db,
                                   double floor_db = -60);

} // namespace room
