#include "room/analysis/room_report.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

#include "room/acoustics/reverberation_formulas.h"

namespace room {
namespace {

Figure prediction(double value, const std::string &reason) {
    Figure figure;
    if (std::isfinite(value))
        figure.value = value;
    else
        figure.reason = reason;
    return figure;
}

BandPrediction predict(const RoomScene &scene, const TraceResult &trace, size_t band, double absorption, double air) {
    BandPrediction b;
    b.centre = scene.bands.centre(band);
    b.mean_absorption = absorption;
    b.paths = trace.pooled_paths(band);
    RoomFigures figures{scene.shape->volume(), scene.surface_area(), absorption, air, scene.speed_of_sound};
    const std::string no_decay = "no absorption and no air: the room does not decay";
    b.sabine = prediction(sabine_time(figures), no_decay);
    b.eyring = prediction(eyring_time(figures), no_decay);
    b.kuttruff = prediction(kuttruff_time(figures, b.paths.free_path_relative_variance),
                            absorption >= 1 ? "Kuttruff's correction needs a mean absorption below 1" : no_decay);
    return b;
}

std::string point_text(Vec3 p) {
    std::ostringstream text;
    text << p.x << "," << p.y << "," << p.z;
    return text.str();
}

/// `text` right-aligned in a column of `width`, with a space before it however long it is, so that a large
/// value (a room 10 km long) widens its row instead of running into the column before.
std::string column(const std::string &text, int width) {
    return text.size() < size_t(width) ? std::string(size_t(width) - text.size(), ' ') + text : " " + text;
}

std::string cell(double value, int width, int precision) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(precision) << value;
    return column(text.str(), width);
}

/// A figure in a table column: its value, or a dash.
std::string cell(const Figure &figure, int width, int precision) {
    return figure.available() ? cell(figure.value, width, precision) : column("-", width);
}

nlohmann::json number(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr); }

nlohmann::json figure_json(const Figure &figure) {
    nlohmann::json j = {{"value", number(figure.value)}};
    if (figure.available())
        j["standard_error"] = number(figure.standard_error);
    else
        j["reason"] = figure.reason;
    return j;
}

nlohmann::json point_json(Vec3 p) { return {p.x, p.y, p.z}; }

std::vector<SurfaceArea> surface_areas(const RoomScene &scene) {
    std::vector<std::string> names = scene.shape->material_names();
    std::vector<double> areas = scene.shape->material_areas();
    std::vector<SurfaceArea> surfaces;
    for (size_t m = 0; m < names.size(); ++m)
        surfaces.push_back({names[m], areas[m]});
    return surfaces;
}

nlohmann::json surfaces_json(const std::vector<SurfaceArea> &surfaces) {
    nlohmann::json j = nlohmann::json::array();
    for (const SurfaceArea &s : surfaces)
        j.push_back({{"name", s.name}, {"area", s.area}});
    return j;
}

/// Levels in dB, null where a curve has fallen to no energy.
nlohmann::json levels_json(const std::vector<double> &levels) {
    nlohmann::json j = nlohmann::json::array();
    for (double level : levels)
        j.push_back(number(level));
    return j;
}

/// An arrival's energy as a level relative to the free-field direct sound at 10 m, as the strength G is.
nlohmann::json level_json(double energy) {
    return energy > 0 ? nlohmann::json(10 * std::log10(energy * 4 * M_PI * 100)) : nlohmann::json(nullptr);
}

nlohmann::json early_json(const RoomScene &scene, const std::vector<EarlyArrival> &arrivals) {
    std::vector<std::string> names = scene.shape->material_names();
    nlohmann::json list = nlohmann::json::array();
    for (const EarlyArrival &a : arrivals) {
        nlohmann::json surfaces = nlohmann::json::array(), levels = nlohmann::json::array();
        for (uint32_t m : a.surfaces)
            surfaces.push_back(names.at(m));
        for (double e : a.energy)
            levels.push_back(level_json(e));
        list.push_back({{"time", a.time},
                        {"order", a.order},
                        {"surfaces", surfaces},
                        {"direction", point_json(a.direction)},
                        {"energy", a.energy},
                        {"level_db", levels}});
    }
    return list;
}

void print_measured_header(std::ostream &out) {
    out << "   band    T30    T20    EDT  C80 dB   D50\n";
}

template <typename Band> void print_measured_row(std::ostream &out, double centre, const Band &band) {
    out << std::setw(7) << std::fixed << std::setprecision(0) << centre << cell(band.t30, 7, 3) << cell(band.t20, 7, 3)
        << cell(band.edt, 7, 3) << cell(band.c80, 8, 2) << cell(band.d50, 6, 2) << "\n";
}

/// The largest standard error of each figure over the bands: relative for times.
void print_errors(std::ostream &out, const std::vector<const EchogramParameters *> &bands, size_t batches) {
    double times[3] = {0, 0, 0}, c80 = 0, d50 = 0;
    bool any = false;
    for (const EchogramParameters *p : bands) {
        const Figure *t[3] = {&p->t30, &p->t20, &p->edt};
        for (int k = 0; k < 3; ++k)
            if (t[k]->available() && std::isfinite(t[k]->standard_error))
                times[k] = std::max(times[k], t[k]->standard_error / t[k]->value), any = true;
        if (p->c80.available() && std::isfinite(p->c80.standard_error))
            c80 = std::max(c80, p->c80.standard_error), any = true;
        if (p->d50.available() && std::isfinite(p->d50.standard_error))
            d50 = std::max(d50, p->d50.standard_error), any = true;
    }
    if (!any)
        return;
    out << std::setprecision(2) << "(Monte Carlo standard errors, from " << batches
        << " batches of rays, at most: T30 " << 100 * times[0] << " %, T20 " << 100 * times[1] << " %, EDT "
        << 100 * times[2] << " %, C80 " << c80 << " dB, D50 " << std::setprecision(3) << d50 << ")\n";
}

} // namespace

RoomReport make_report(const RoomScene &scene, TraceResult trace) {
    RoomReport report;
    report.scene = scene;
    report.volume = scene.shape->volume();
    report.surface = scene.surface_area();
    report.mean_free_path_theory = 4.0 * report.volume / report.surface;
    report.surfaces = surface_areas(scene);
    BandValues absorption = scene.mean_absorption(), air = scene.air_coefficients();
    for (size_t band = 0; band < scene.bands.size(); ++band)
        report.bands.push_back(predict(scene, trace, band, absorption[band], air[band]));
    for (size_t i = 0; i < trace.pairs.size(); ++i) {
        const PairTrace &pair = trace.pairs[i];
        PairReport p{pair.source, pair.receiver, scene.distance(pair.source, pair.receiver), {}};
        Sampling sampling = trace_sampling(trace, i);
        for (size_t band = 0; band < scene.bands.size(); ++band) {
            const BandEchogram &echogram = pair.bands[band];
            double d = p.distance, q = scene.directivity_factor(pair.source, pair.receiver, band);
            p.bands.push_back({echogram_parameters(echogram, trace.bin_width, trace.max_time, sampling),
                               echogram.direct_energy,
                               q * std::exp(-air[band] * d) / (4.0 * M_PI * d * d)});
        }
        report.pairs.push_back(std::move(p));
    }
    std::vector<std::string> names;
    for (size_t i = 0; i < report.pairs.size(); ++i)
        names.push_back(report.pair_name(i));
    for (size_t band = 0; band < scene.bands.size(); ++band) {
        MeanBand mean;
        auto over_pairs = [&](Figure EchogramParameters::*figure) {
            std::vector<const Figure *> figures;
            for (const PairReport &p : report.pairs)
                figures.push_back(&(p.bands[band].parameters.*figure));
            return mean_over_pairs(figures, names);
        };
        mean.edt = over_pairs(&EchogramParameters::edt), mean.t20 = over_pairs(&EchogramParameters::t20);
        mean.t30 = over_pairs(&EchogramParameters::t30), mean.c50 = over_pairs(&EchogramParameters::c50);
        mean.c80 = over_pairs(&EchogramParameters::c80), mean.d50 = over_pairs(&EchogramParameters::d50);
        mean.ts = over_pairs(&EchogramParameters::ts);
        report.mean.push_back(std::move(mean));
    }
    report.trace = std::move(trace);
    return report;
}

std::string RoomReport::pair_name(size_t pair) const {
    return scene.source_name(pairs.at(pair).source) + " - " + scene.receiver_name(pairs.at(pair).receiver);
}

std::vector<std::string> RoomReport::warnings() const {
    std::vector<std::string> lines;
    const char *labels[] = {"EDT", "T20", "T30", "C50", "C80", "D50", "Ts"};
    for (size_t i = 0; i < pairs.size(); ++i)
        for (size_t f = 0; f < std::size(labels); ++f) {
            std::vector<size_t> missing;
            for (size_t band = 0; band < pairs[i].bands.size(); ++band)
                if (!pairs[i].bands[band].parameters.figures()[f].second->available())
                    missing.push_back(band);
            if (missing.empty())
                continue;
            std::string bands_missing;
            for (size_t k = 0; k < missing.size(); ++k)
                bands_missing += (k == 0 ? "" : k + 1 == missing.size() ? " and " : ", ") + scene.bands.name(missing[k]);
            // One band's reason stands for the others, whose figures differ: the first, or the one that asks
            // for the most rays, whose advice gives the others too.
            auto figure = [&](size_t band) { return pairs[i].bands[band].parameters.figures()[f].second; };
            size_t shown = *std::max_element(missing.begin(), missing.end(), [&](size_t a, size_t b) {
                return figure(a)->rays_needed < figure(b)->rays_needed;
            });
            lines.push_back(std::string(labels[f]) + " is not available at " + bands_missing +
                            (pairs.size() > 1 ? " (" + pair_name(i) + ")" : "") + ": " +
                            (missing.size() > 1 ? "at " + scene.bands.name(shown) + ", " : "") + figure(shown)->reason);
        }
    return lines;
}

void print_table(std::ostream &out, const RoomReport &r) {
    const RoomScene &scene = r.scene;
    const TraceResult &trace = r.trace;
    out << std::fixed << std::setprecision(3);
    out << "room: " << scene.shape->describe() << ", V = " << r.volume << " m3, S = " << r.surface
        << " m2, 4V/S = " << r.mean_free_path_theory << " m; c = " << std::setprecision(1) << scene.speed_of_sound
        << " m/s" << (scene.air ? "" : " (no --air)") << "\n";
    out << std::setprecision(3) << "surfaces:";
    for (const SurfaceArea &s : r.surfaces)
        out << (&s == &r.surfaces.front() ? " " : ", ") << s.name << " " << s.area << " m2";
    out << "\n";
    out << std::setprecision(3) << trace.rays << " rays per source, seed " << trace.seed << ", " << trace.max_time
        << " s of response simulated" << (trace.plan.automatic ? " (1.5 times the longest predicted T60)" : "") << "; "
        << scene.bands.describe() << "\n";
    for (size_t i = 0; i < r.pairs.size(); ++i) {
        const PairReport &p = r.pairs[i];
        out << scene.source_name(p.source) << " at " << point_text(scene.sources[p.source].position)
            << (scene.sources[p.source].directivity ? " (directional)" : "") << " -> "
            << scene.receiver_name(p.receiver) << " at " << point_text(scene.receivers[p.receiver].position) << ": "
            << std::setprecision(3) << p.distance << " m, receiver radius " << trace.plan.receiver_radii[p.receiver]
            << " m";
        size_t arrivals = trace.pair(p.source, p.receiver).early.size();
        if (arrivals > 0)
            out << ", " << arrivals << (arrivals == 1 ? " early arrival" : " early arrivals") << " by image sources";
        out << "\n";
    }
    if (r.pairs.size() == 1) {
        out << "   band    T30    T20    EDT   Sabine Eyring Kuttruff  C80 dB   D50  alpha   mfp m  gamma2\n";
        for (size_t band = 0; band < r.bands.size(); ++band) {
            const BandPrediction &b = r.bands[band];
            const EchogramParameters &p = r.pairs[0].bands[band].parameters;
            out << std::setw(7) << std::setprecision(0) << b.centre << cell(p.t30, 7, 3) << cell(p.t20, 7, 3)
                << cell(p.edt, 7, 3) << cell(b.sabine, 8, 3) << cell(b.eyring, 7, 3) << cell(b.kuttruff, 8, 3)
                << cell(p.c80, 9, 2) << cell(p.d50, 6, 2) << cell(b.mean_absorption, 7, 2)
                << cell(b.paths.mean_free_path, 8, 3) << cell(b.paths.free_path_relative_variance, 8, 3) << "\n";
        }
    } else {
        out << "   band  alpha   Sabine Eyring Kuttruff   mfp m  gamma2\n";
        for (const BandPrediction &b : r.bands)
            out << std::setw(7) << std::setprecision(0) << b.centre << cell(b.mean_absorption, 7, 2)
                << cell(b.sabine, 8, 3) << cell(b.eyring, 7, 3) << cell(b.kuttruff, 8, 3)
                << cell(b.paths.mean_free_path, 9, 3) << cell(b.paths.free_path_relative_variance, 8, 3) << "\n";
        for (size_t i = 0; i < r.pairs.size(); ++i) {
            out << r.pair_name(i) << ":\n";
            print_measured_header(out);
            for (size_t band = 0; band < r.bands.size(); ++band)
                print_measured_row(out, r.bands[band].centre, r.pairs[i].bands[band].parameters);
        }
        out << "mean over the " << r.pairs.size() << " pairs:\n";
        print_measured_header(out);
        for (size_t band = 0; band < r.bands.size(); ++band)
            print_measured_row(out, r.bands[band].centre, r.mean[band]);
    }
    std::vector<const EchogramParameters *> all;
    for (const PairReport &p : r.pairs)
        for (const PairBand &b : p.bands)
            all.push_back(&b.parameters);
    print_errors(out, all, trace.plan.batches);
    out << "(T in s; Sabine, Eyring and Kuttruff predict T60 from the room's figures; alpha: the mean absorption, "
           "mfp: the mean free path, gamma2: its relative variance; - : not available, see the warnings)\n";
    out.unsetf(std::ios::floatfield);
}

nlohmann::json scene_json(const RoomScene &scene) {
    nlohmann::json sources = nlohmann::json::array(), receivers = nlohmann::json::array(),
                   materials = nlohmann::json::array();
    for (size_t s = 0; s < scene.sources.size(); ++s)
        sources.push_back({{"name", scene.source_name(s)},
                           {"position", point_json(scene.sources[s].position)},
                           {"front", point_json(scene.sources[s].front)},
                           {"directional", bool(scene.sources[s].directivity)}});
    for (size_t r = 0; r < scene.receivers.size(); ++r)
        receivers.push_back({{"name", scene.receiver_name(r)}, {"position", point_json(scene.receivers[r].position)}});
    for (const Material &m : scene.materials)
        materials.push_back({{"name", m.name},
                             {"absorption", m.absorption},
                             {"scattering", m.scattering},
                             {"specular_lobe_width", m.specular_lobe_width}});
    nlohmann::json centres = nlohmann::json::array();
    for (size_t band = 0; band < scene.bands.size(); ++band)
        centres.push_back(scene.bands.centre(band));
    nlohmann::json air = nullptr;
    if (scene.air)
        air = {{"temperature_celsius", scene.air->temperature_celsius},
               {"relative_humidity", scene.air->relative_humidity},
               {"pressure_kpa", scene.air->pressure_kpa}};
    return {{"room", {{"description", scene.shape->describe()},
                      {"volume", scene.shape->volume()},
                      {"surface", scene.surface_area()},
                      {"groups", surfaces_json(surface_areas(scene))}}},
            {"sources", sources},
            {"receivers", receivers},
            {"materials", materials},
            {"bands", {{"width", scene.bands.width() == BandSet::Width::octave ? "octave" : "third"},
                       {"centres_hz", centres}}},
            {"speed_of_sound", scene.speed_of_sound},
            {"air", air}};
}

nlohmann::json report_json(const RoomReport &r, const JsonContent &content) {
    const RoomScene &scene = r.scene;
    const TraceResult &trace = r.trace;
    nlohmann::json inputs = scene_json(scene);
    inputs["seed"] = trace.seed;
    inputs["rays"] = trace.rays;
    inputs["max_time"] = trace.max_time;
    inputs["automatic_max_time"] = trace.plan.automatic;
    inputs["bin_width"] = trace.bin_width;
    inputs["threads"] = trace.plan.threads;
    inputs["batches"] = trace.plan.batches;
    for (size_t receiver = 0; receiver < scene.receivers.size(); ++receiver)
        inputs["receivers"][receiver]["radius"] = trace.plan.receiver_radii[receiver];

    nlohmann::json bands = nlohmann::json::array();
    for (const BandPrediction &b : r.bands)
        bands.push_back({{"band_hz", b.centre},
                         {"mean_absorption", b.mean_absorption},
                         {"sabine", figure_json(b.sabine)},
                         {"eyring", figure_json(b.eyring)},
                         {"kuttruff", figure_json(b.kuttruff)},
                         {"mean_free_path", b.paths.mean_free_path},
                         {"free_path_relative_variance", b.paths.free_path_relative_variance},
                         {"mean_bounce_weight", b.paths.mean_bounce_weight},
                         {"bounces", b.paths.bounces},
                         {"lost_rays", b.paths.lost_rays}});
    nlohmann::json pairs = nlohmann::json::array();
    for (size_t i = 0; i < r.pairs.size(); ++i) {
        const PairReport &p = r.pairs[i];
        nlohmann::json pair_bands = nlohmann::json::array();
        for (size_t band = 0; band < p.bands.size(); ++band) {
            const PairBand &b = p.bands[band];
            nlohmann::json j = {{"band_hz", r.bands[band].centre},
                                {"floor_db", number(b.parameters.floor.level_db())},
                                {"direct_energy", b.direct_energy},
                                {"expected_direct_energy", b.expected_direct_energy}};
            for (const auto &[name, figure] : b.parameters.figures())
                j[name] = figure_json(*figure);
            if (content.curves) {
                const BandEchogram &echogram = trace.pair(p.source, p.receiver).bands[band];
                j["echogram"] = echogram.echogram;
                j["schroeder_start_bin"] = b.parameters.decay.arrival;
                j["schroeder_db"] = levels_json(b.parameters.decay.decay);
            }
            pair_bands.push_back(j);
        }
        pairs.push_back({{"source", scene.source_name(p.source)},
                         {"receiver", scene.receiver_name(p.receiver)},
                         {"distance", p.distance},
                         {"bands", pair_bands}});
        if (content.early)
            pairs.back()["early_arrivals"] = early_json(scene, trace.pair(p.source, p.receiver).early);
    }
    nlohmann::json mean = nlohmann::json::array();
    for (size_t band = 0; band < r.mean.size(); ++band) {
        nlohmann::json j = {{"band_hz", r.bands[band].centre}};
        for (const auto &[name, figure] : r.mean[band].figures())
            j[name] = figure_json(*figure);
        mean.push_back(j);
    }
    return {{"inputs", inputs},
            {"volume", r.volume},
            {"surface", r.surface},
            {"surfaces", surfaces_json(r.surfaces)},
            {"mean_free_path_4v_s", r.mean_free_path_theory},
            {"memory_estimate_bytes", trace.plan.memory_bytes},
            {"bands", bands},
            {"pairs", pairs},
            {"mean_over_pairs", mean},
            {"warnings", r.warnings()}};
}

} // namespace room
