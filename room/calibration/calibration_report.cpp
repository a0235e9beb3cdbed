#include "room/calibration/calibration_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace room::calibration {
namespace {

using nlohmann::json;

json number(double x) { return std::isfinite(x) ? json(x) : json(); }

std::string format(const char *pattern, double x) {
    if (!std::isfinite(x))
        return "-";
    char text[64];
    std::snprintf(text, sizeof text, pattern, x);
    return text;
}

/// How a parameter's values print: decay times and Ts in s, C80 in dB, D50 as a share.
const char *value_format(DecayParameter p) {
    return p == DecayParameter::c50 || p == DecayParameter::c80 ? "%.2f" : "%.3f";
}

std::string estimate_text(const Figure &e, DecayParameter p) {
    std::string pattern = std::string(value_format(p));
    return format(pattern.c_str(), e.value) + " ± " + format(pattern.c_str(), e.standard_error);
}

std::string pair_name(const Comparison &c) { return c.pair ? std::to_string(*c.pair + 1) : "mean"; }

void print_comparisons(std::ostream &out, const std::vector<Comparison> &rows, bool held_out, const BandSet &set) {
    char line[256];
    std::snprintf(line, sizeof line, "%5s %6s %5s %9s %17s %17s %9s %7s %7s %12s\n", "pair", "band", "", "measured",
                  "before ± se", "after ± se", "fit", "JND bef", "JND aft", "rays 0.2 JND");
    out << line;
    for (const Comparison &c : rows) {
        if (c.held_out != held_out)
            continue;
        std::snprintf(line, sizeof line, "%5s %6g %5s %9s %17s %17s %9s %7s %7s %12s\n", pair_name(c).c_str(),
                      set.centre(c.band), std::string(parameter_name(c.parameter)).c_str(),
                      format(value_format(c.parameter), c.measured).c_str(),
                      estimate_text(c.before, c.parameter).c_str(), estimate_text(c.after, c.parameter).c_str(),
                      format(value_format(c.parameter), c.fit).c_str(), format("%+.2f", c.error_before()).c_str(),
                      format("%+.2f", c.error_after()).c_str(), format("%.3g", c.rays_for_fifth_jnd).c_str());
        out << line;
    }
}

void print_summary(std::ostream &out, const std::vector<Comparison> &rows, bool held_out) {
    out << (held_out ? "held-out pairs" : "fitted pairs") << ", mean |error| in JND before -> after:";
    for (DecayParameter p : measurable_parameters) {
        double before = mean_absolute_error(rows, p, false, held_out), after = mean_absolute_error(rows, p, true, held_out);
        if (std::isfinite(before) || std::isfinite(after))
            out << "  " << parameter_name(p) << " " << format("%.2f", before) << " -> " << format("%.2f", after);
    }
    out << "\n";
}

std::string point_text(Vec3 p) {
    char text[64];
    std::snprintf(text, sizeof text, "%.2f,%.2f,%.2f", p.x, p.y, p.z);
    return text;
}

/// "responses at 3.44,0.80,0.64 (before floor) and ... from the source at 1.00,1.00,1.50".
std::string responses_text(const std::vector<SuggestedResponse> &responses, const std::vector<std::string> &materials) {
    std::string text = responses.size() == 1 ? "a response at " : "responses at ";
    for (size_t i = 0; i < responses.size(); ++i) {
        const SuggestedResponse &r = responses[i];
        text += (i == 0 ? "" : i + 1 == responses.size() ? " and " : ", ") + point_text(r.pair.receiver) +
                " (a metre before " + materials.at(r.near_material) + ")";
        bool same_source = i + 1 < responses.size() && responses[i + 1].pair.source.x == r.pair.source.x &&
                           responses[i + 1].pair.source.y == r.pair.source.y &&
                           responses[i + 1].pair.source.z == r.pair.source.z;
        if (!same_source)
            text += " from the source at " + point_text(r.pair.source);
    }
    return text;
}

std::string unknown_name(const Unknown &u, const std::vector<std::string> &materials) {
    return materials.at(u.material) + " " + quantity_name(u.quantity);
}

/// What would identify the band's unidentified values: responses at new positions, values measured directly.
void print_suggestions(std::ostream &out, const BandCalibration &b, const std::vector<std::string> &materials) {
    std::vector<const Unknown *> open;
    for (const Unknown &u : b.unknowns)
        if (u.held.empty() && !u.identifiable)
            open.push_back(&u);
    if (open.empty())
        return;
    bool responses_identify = std::any_of(open.begin(), open.end(), [](const Unknown *u) { return u->suggested_identifiable; });
    if (responses_identify) {
        out << "  to identify them, measure " << responses_text(b.suggested, materials) << "; then";
        for (const Unknown *u : open)
            out << " " << materials.at(u->material) << " " << format("± %.3f", u->suggested_standard_error)
                << (u->suggested_identifiable ? " (identified)" : "");
        out << "\n";
    } else {
        double lowest = INFINITY;
        for (const Unknown *u : open)
            lowest = std::min(lowest, std::isfinite(u->suggested_standard_error) ? u->suggested_standard_error
                                                                                 : u->standard_error);
        out << "  no response would identify them: " << b.suggested.size()
            << " more, a metre before the surfaces, bring them only to ± " << format("%.3f", lowest)
            << " at best (the decay data see the area-weighted sum of the absorptions)\n";
    }
    if (b.to_measure.empty() || responses_identify)
        return;
    out << "  measure ";
    for (size_t i = 0; i < b.to_measure.size(); ++i)
        out << (i == 0 ? "" : i + 1 == b.to_measure.size() ? " and " : ", ")
            << unknown_name(b.unknowns.at(b.to_measure[i]), materials);
    out << " directly (in situ or in a laboratory) and hold " << (b.to_measure.size() == 1 ? "it" : "them")
        << " in --materials: then";
    for (const Unknown *u : open)
        if (std::isfinite(u->held_standard_error))
            out << " " << materials.at(u->material) << " " << format("± %.3f", u->held_standard_error);
    out << ", identified\n";
}

json unknown_json(const Unknown &u, const std::vector<std::string> &materials) {
    return {{"material", materials.at(u.material)}, {"quantity", quantity_name(u.quantity)},
            {"start", u.start}, {"value", u.value}, {"standard_error", number(u.standard_error)},
            {"identifiable", u.identifiable}, {"at_bound", u.at_bound}, {"held", u.held.empty() ? json() : json(u.held)},
            {"standard_error_with_suggested", number(u.suggested_standard_error)},
            {"identifiable_with_suggested", u.suggested_identifiable},
            {"standard_error_with_measured", number(u.held_standard_error)}};
}

json point_json(Vec3 p) { return {p.x, p.y, p.z}; }

json sensitivity_json(const Sensitivity &s, const std::vector<std::string> &materials) {
    json d = json::object();
    for (const auto &[p, value] : s.derivatives)
        d[std::string(parameter_name(p))] = number(value);
    return {{"material", materials.at(s.material)}, {"quantity", quantity_name(s.quantity)}, {"derivatives", d},
            {"jnd_per_unit", number(s.jnd_per_unit)}};
}

/// "; far from the data: ...", or nothing.
std::string far_text(const BandCalibration &b, const std::vector<std::string> &materials) {
    if (!b.far_from_data())
        return "";
    std::string text = "; far from the data: its misses are " + format("%.3g", b.rms_error_jnd) + " JND (rms)";
    for (const Unknown &u : b.unknowns)
        if (u.at_bound)
            text += ", " + materials.at(u.material) + " " + quantity_name(u.quantity) + " at its bound " +
                    format("%.3f", u.value);
    return text;
}

} // namespace

std::string step_text(const CalibrationStep &step, const BandSet &set) {
    char text[160];
    std::snprintf(text, sizeof text, "fitting %s: step %zu, objective %.4g JND²%s", set.name(step.band).c_str(),
                  step.iteration, step.objective, step.accepted ? "" : " (step refused, damping raised)");
    return text;
}

void print_sensitivities(std::ostream &out, const std::vector<BandCalibration> &bands,
                         const std::vector<std::string> &materials, const BandSet &set) {
    char line[256];
    for (const BandCalibration &b : bands) {
        if (b.sensitivities.empty())
            continue;
        out << "sensitivities at " << set.name(b.band) << ", per unit of value, largest first:\n";
        std::string header;
        std::snprintf(line, sizeof line, "%12s %11s", "material", "");
        header = line;
        for (const auto &[p, value] : b.sensitivities.front().derivatives) {
            std::snprintf(line, sizeof line, " %10s", ("d" + std::string(parameter_name(p))).c_str());
            header += line;
        }
        out << header << "  JND in all\n";
        for (const Sensitivity &s : b.sensitivities) {
            std::snprintf(line, sizeof line, "%12s %11s", materials.at(s.material).c_str(), quantity_name(s.quantity));
            out << line;
            for (const auto &[p, value] : s.derivatives)
                out << format(" %+10.4f", value);
            out << format("  %.3g", s.jnd_per_unit) << "\n";
        }
    }
}

json sensitivities_json(const std::vector<BandCalibration> &bands, const std::vector<std::string> &materials,
                        const BandSet &set) {
    json out = json::array();
    for (const BandCalibration &b : bands) {
        json rows = json::array();
        for (const Sensitivity &s : b.sensitivities)
            rows.push_back(sensitivity_json(s, materials));
        out.push_back({{"band_hz", set.centre(b.band)}, {"sensitivities", rows}});
    }
    return out;
}

void print_calibration(std::ostream &out, const Calibration &c, const std::vector<std::string> &materials) {
    char line[256];
    for (const BandCalibration &b : c.bands) {
        out << c.bands_of_scene.name(b.band) << ": " << b.iterations << " steps, "
            << (b.converged ? "converged" : "stopped before converging") << "; objective " << format("%.4g", b.objective_start)
            << " -> " << format("%.4g", b.objective) << " JND²" << far_text(b, materials) << "\n";
        for (const Unknown &u : b.unknowns) {
            std::snprintf(line, sizeof line, "  %12s %11s %7.3f -> %7.3f %8s  %s\n", materials.at(u.material).c_str(),
                          quantity_name(u.quantity), u.start, u.value,
                          u.held.empty() ? ("± " + format("%.3f", u.standard_error)).c_str() : "",
                          !u.held.empty()    ? ("held: " + u.held).c_str()
                          : u.identifiable ? ""
                                           : "not identifiable by these data");
            out << line;
        }
        print_suggestions(out, b, materials);
    }
    out << "\nper pair (from 1, \"mean\": the average over all pairs), band and parameter; before and after from the "
           "scalar tracer, "
        << c.check_rays << " rays, ± its standard error; fit: the differentiable tracer at the fit's end\n";
    print_comparisons(out, c.comparisons, false, c.bands_of_scene);
    bool any_held = false;
    for (const Comparison &row : c.comparisons)
        any_held |= row.held_out;
    if (any_held) {
        out << "\nheld-out pairs, not fitted:\n";
        print_comparisons(out, c.comparisons, true, c.bands_of_scene);
    }
    out << "\n";
    print_sensitivities(out, c.bands, materials, c.bands_of_scene);
    out << "\n";
    print_summary(out, c.comparisons, false);
    if (any_held)
        print_summary(out, c.comparisons, true);
}

json calibration_json(const Calibration &c, const std::vector<std::string> &materials) {
    json bands = json::array();
    for (const BandCalibration &b : c.bands) {
        json unknowns = json::array(), sensitivities = json::array(), suggested = json::array(),
             to_measure = json::array();
        for (size_t k : b.to_measure)
            to_measure.push_back({{"material", materials.at(b.unknowns.at(k).material)},
                                  {"quantity", quantity_name(b.unknowns.at(k).quantity)}});
        for (const SuggestedResponse &r : b.suggested)
            suggested.push_back({{"source", point_json(r.pair.source)}, {"receiver", point_json(r.pair.receiver)},
                                 {"near", materials.at(r.near_material)}});
        for (const Unknown &u : b.unknowns)
            unknowns.push_back(unknown_json(u, materials));
        for (const Sensitivity &s : b.sensitivities)
            sensitivities.push_back(sensitivity_json(s, materials));
        bands.push_back({{"band_hz", c.bands_of_scene.centre(b.band)}, {"iterations", b.iterations}, {"converged", b.converged},
                         {"objective_start", b.objective_start}, {"objective", b.objective},
                         {"rms_error_jnd", number(b.rms_error_jnd)}, {"far_from_data", b.far_from_data()},
                         {"unknowns", unknowns}, {"sensitivities", sensitivities},
                         {"suggested_responses", suggested}, {"to_measure", to_measure}});
    }
    json rows = json::array();
    for (const Comparison &r : c.comparisons) {
        auto estimate = [](const Figure &f) {
            json out{{"value", number(f.value)}, {"standard_error", number(f.standard_error)}};
            if (!f.available())
                out["missing"] = f.reason;
            return out;
        };
        rows.push_back({{"pair", r.pair ? json(*r.pair + 1) : json("mean")}, {"held_out", r.held_out},
                        {"band_hz", c.bands_of_scene.centre(r.band)}, {"parameter", parameter_name(r.parameter)},
                        {"measured", r.measured}, {"jnd", r.jnd}, {"before", estimate(r.before)},
                        {"after", estimate(r.after)}, {"fit", number(r.fit)},
                        {"error_before_jnd", number(r.error_before())}, {"error_after_jnd", number(r.error_after())},
                        {"rays_for_0.2_jnd", number(r.rays_for_fifth_jnd)}});
    }
    json summary = json::object();
    for (bool held : {false, true})
        for (DecayParameter p : measurable_parameters) {
            double before = mean_absolute_error(c.comparisons, p, false, held);
            if (std::isfinite(before))
                summary[held ? "held_out" : "fitted"][std::string(parameter_name(p))] = {
                    {"before", before}, {"after", number(mean_absolute_error(c.comparisons, p, true, held))}};
        }
    return {{"bands", bands}, {"comparisons", rows}, {"mean_abs_error_jnd", summary}, {"check_rays", c.check_rays}};
}

} // namespace room::calibration
