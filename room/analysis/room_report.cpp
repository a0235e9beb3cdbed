#include "room/analysis/room_report.h"

#include <cmath>
#include <iomanip>

#include "room/acoustics/reverberation_formulas.h"

namespace room {

RoomReport make_report(const RoomScene &scene, TraceResult trace) {
    RoomReport report;
    report.volume = scene.shape->volume();
    report.surface = scene.surface_area();
    report.mean_free_path_theory = 4.0 * report.volume / report.surface;
    std::vector<std::string> names = scene.shape->material_names();
    std::vector<double> areas = scene.shape->material_areas();
    for (size_t m = 0; m < names.size(); ++m)
        report.surfaces.push_back({names[m], areas[m]});
    report.source_distance = length(scene.receiver.position - scene.source.position);
    BandValues absorption = scene.mean_absorption(), air = scene.air_coefficients();
    for (size_t band = 0; band < band_count; ++band) {
        const BandTrace &t = trace.bands[band];
        BandReport b;
        b.centre = band_centres[band];
        b.decay = analyse_decay(t.echogram, trace.bin_width);
        b.mean_absorption = absorption[band];
        RoomFigures figures{report.volume, report.surface, absorption[band], air[band], scene.speed_of_sound};
        b.sabine = sabine_time(figures);
        b.eyring = eyring_time(figures);
        b.kuttruff = kuttruff_time(figures, t.free_path_relative_variance);
        b.mean_free_path = t.mean_free_path;
        b.free_path_relative_variance = t.free_path_relative_variance;
        b.direct_energy = t.direct_energy;
        double d = report.source_distance;
        b.expected_direct_energy = std::exp(-air[band] * d) / (4.0 * M_PI * d * d);
        b.mean_bounce_weight = t.mean_bounce_weight;
        report.bands.push_back(std::move(b));
    }
    report.trace = std::move(trace);
    return report;
}

void print_table(std::ostream &out, const RoomReport &r) {
    out << std::fixed << std::setprecision(3);
    out << "room: V = " << r.volume << " m3, S = " << r.surface << " m2, 4V/S = " << r.mean_free_path_theory
        << " m; " << r.trace.rays << " rays, receiver radius " << r.trace.receiver_radius << " m, "
        << r.trace.max_time << " s traced\n";
    out << "surfaces:";
    for (const SurfaceArea &s : r.surfaces)
        out << (&s == &r.surfaces.front() ? " " : ", ") << s.name << " " << s.area << " m2";
    out << "\n";
    out << "   band    T30    T20    EDT   Sabine Eyring Kuttruff  C80 dB   D50  alpha   mfp m  gamma2\n";
    for (const BandReport &b : r.bands) {
        out << std::setw(7) << std::setprecision(0) << b.centre << std::setprecision(3) << std::setw(7)
            << b.decay.t30 << std::setw(7) << b.decay.t20 << std::setw(7) << b.decay.edt << std::setw(8)
            << b.sabine << std::setw(7) << b.eyring << std::setw(8) << b.kuttruff << std::setprecision(2)
            << std::setw(9) << b.decay.c80 << std::setw(6) << b.decay.d50 << std::setw(7) << b.mean_absorption
            << std::setprecision(3) << std::setw(8) << b.mean_free_path << std::setw(8)
            << b.free_path_relative_variance << "\n";
    }
    out << "(T in s; Sabine, Eyring and Kuttruff predict T60 from the room's figures)\n";
    out.unsetf(std::ios::floatfield);
}

namespace {

nlohmann::json number(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr); }

} // namespace

nlohmann::json report_json(const RoomReport &r, bool with_echograms) {
    nlohmann::json bands = nlohmann::json::array();
    for (size_t i = 0; i < r.bands.size(); ++i) {
        const BandReport &b = r.bands[i];
        nlohmann::json band = {
            {"band_hz", b.centre},          {"t30", number(b.decay.t30)},
            {"t20", number(b.decay.t20)},   {"edt", number(b.decay.edt)},
            {"c80_db", number(b.decay.c80)}, {"d50", number(b.decay.d50)},
            {"c50_db", number(b.decay.c50)}, {"ts_ms", number(1000 * b.decay.ts)},
            {"sabine", number(b.sabine)},   {"eyring", number(b.eyring)},
            {"kuttruff", number(b.kuttruff)}, {"mean_absorption", b.mean_absorption},
            {"mean_free_path", b.mean_free_path}, {"free_path_relative_variance", b.free_path_relative_variance},
            {"direct_energy", b.direct_energy}, {"expected_direct_energy", b.expected_direct_energy},
            {"mean_bounce_weight", b.mean_bounce_weight}, {"bounces", r.trace.bands[i].bounces},
            {"lost_rays", r.trace.bands[i].lost_rays}};
        if (with_echograms)
            band["echogram"] = r.trace.bands[i].echogram;
        bands.push_back(band);
    }
    nlohmann::json surfaces = nlohmann::json::array();
    for (const SurfaceArea &s : r.surfaces)
        surfaces.push_back({{"name", s.name}, {"area", s.area}});
    return {{"volume", r.volume},
            {"surface", r.surface},
            {"surfaces", surfaces},
            {"mean_free_path_4v_s", r.mean_free_path_theory},
            {"source_receiver_distance", r.source_distance},
            {"rays", r.trace.rays},
            {"receiver_radius", r.trace.receiver_radius},
            {"max_time", r.trace.max_time},
            {"bin_width", r.trace.bin_width},
            {"bands", bands}};
}

} // namespace room
