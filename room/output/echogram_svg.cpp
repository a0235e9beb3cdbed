#include "room/output/echogram_svg.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace room {
namespace {

constexpr double width = 760, panel_height = 240, left = 70, right = 190, top = 70, gap = 70;
constexpr size_t max_points = 500;
constexpr double early_time = 0.1; // s, drawn in 1 ms bins

struct Panel {
    double y0;                            ///< top of the plotting area
    double t_min, t_max, db_min, db_max;  ///< data ranges
    double x(double t) const { return left + (width - left - right) * (t - t_min) / (t_max - t_min); }
    double y(double db) const { return y0 + panel_height * (db_max - db) / (db_max - db_min); }
};

std::string fixed(double v, int precision = 1) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(precision) << v;
    return text.str();
}

std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text)
        out += c == '<' ? "&lt;" : c == '>' ? "&gt;" : c == '&' ? "&amp;" : std::string(1, c);
    return out;
}

/// Up to eight bands, one hue each; more (third octaves) share a hue by threes and differ by dashes.
size_t hue_groups(size_t bands) { return bands > 8 ? (bands + 2) / 3 : bands; }
size_t hue_group(size_t band, size_t bands) { return bands > 8 ? band / 3 : band; }

/// Colours from blue (low bands) through green to red (high bands).
std::string band_colour(size_t band, size_t bands) {
    size_t groups = hue_groups(bands), group = hue_group(band, bands);
    double hue = groups > 1 ? 250.0 * (1.0 - double(group) / double(groups - 1)) : 250.0;
    return "hsl(" + fixed(hue, 0) + ",70%,42%)";
}

/// The stroke of a band's lines: its colour, and a dash that tells thirds of one octave apart.
std::string band_stroke(size_t band, size_t bands, double stroke_width = 1.3) {
    static const char *const dashes[] = {"", " stroke-dasharray='6,3'", " stroke-dasharray='1.5,2.5'"};
    return "stroke='" + band_colour(band, bands) + "' stroke-width='" + fixed(stroke_width) + "'" +
           (bands > 8 ? dashes[band % 3] : "");
}

/// Tick labels in milliseconds for short panels, in seconds otherwise.
void draw_axes(std::ostringstream &svg, const Panel &p, const std::string &title, const std::string &y_label) {
    double x0 = p.x(p.t_min), x1 = p.x(p.t_max), y1 = p.y(p.db_min);
    svg << "<rect x='" << x0 << "' y='" << p.y0 << "' width='" << x1 - x0 << "' height='" << panel_height
        << "' fill='none' stroke='#444'/>\n";
    svg << "<text x='" << x0 << "' y='" << p.y0 - 10 << "' font-size='15'>" << escaped(title) << "</text>\n";
    for (double db = p.db_max; db >= p.db_min - 1e-9; db -= 10) {
        svg << "<line x1='" << x0 << "' x2='" << x1 << "' y1='" << fixed(p.y(db)) << "' y2='" << fixed(p.y(db))
            << "' stroke='#ddd'/><text x='" << x0 - 6 << "' y='" << fixed(p.y(db) + 4)
            << "' font-size='11' text-anchor='end'>" << db << "</text>\n";
    }
    double span = p.t_max - p.t_min;
    const bool in_ms = span <= 0.2;
    const double unit = in_ms ? 1e3 : 1;
    double step = span > 20 ? 5 : span > 8 ? 2 : span > 2 ? 0.5 : span > 0.8 ? 0.2 : span > 0.2 ? 0.05 : 0.01;
    for (size_t i = 0; p.t_min + double(i) * step <= p.t_max + 1e-9; ++i) {
        double t = p.t_min + double(i) * step;
        svg << "<line x1='" << fixed(p.x(t)) << "' x2='" << fixed(p.x(t)) << "' y1='" << y1 << "' y2='" << y1 + 4
            << "' stroke='#444'/><text x='" << fixed(p.x(t)) << "' y='" << y1 + 16
            << "' font-size='11' text-anchor='middle'>" << std::defaultfloat << std::setprecision(3)
            << std::round(t * unit * 1e6) / 1e6 << "</text>\n";
    }
    svg << "<text x='" << (x0 + x1) / 2 << "' y='" << y1 + 34 << "' font-size='12' text-anchor='middle'>time ("
        << (in_ms ? "ms" : "s") << ")</text>\n<text transform='translate(" << left - 45 << "," << p.y0 + panel_height / 2
        << ") rotate(-90)' font-size='12' text-anchor='middle'>" << y_label << "</text>\n";
}

/// A polyline of (t, dB) points clipped to the panel; −inf breaks the line.
void draw_curve(std::ostringstream &svg, const Panel &p, const std::vector<std::pair<double, double>> &points,
                const std::string &stroke) {
    std::string path;
    bool pen_down = false;
    for (auto [t, db] : points) {
        if (!std::isfinite(db) || db < p.db_min || t > p.t_max || t < p.t_min) {
            pen_down = false;
            continue;
        }
        path += (pen_down ? " L" : " M") + fixed(p.x(t)) + "," + fixed(p.y(std::min(db, p.db_max)));
        pen_down = true;
    }
    if (!path.empty())
        svg << "<path d='" << path << "' fill='none' " << stroke << "/>\n";
}

/// Bins of `width` s as steps: each bin a flat top at its level, empty bins down to the floor, so a lone
/// bin (the direct sound, an early reflection) stands as a stem of its own width.
void draw_bins(std::ostringstream &svg, const Panel &p, const std::vector<std::pair<double, double>> &bins,
               double width, const std::string &stroke) {
    std::string path;
    double floor_y = p.y(p.db_min), last_x = 0;
    bool up = false;
    for (auto [t, db] : bins) {
        if (t < p.t_min || t >= p.t_max)
            continue;
        double x0 = p.x(t), x1 = p.x(std::min(t + width, p.t_max));
        bool shown = std::isfinite(db) && db > p.db_min;
        if (shown) {
            double y = p.y(std::min(db, p.db_max));
            path += (up ? " L" + fixed(x0) + "," : " M" + fixed(x0) + "," + fixed(floor_y) + " L" + fixed(x0) + ",") +
                    fixed(y) + " L" + fixed(x1) + "," + fixed(y);
        } else if (up) {
            path += " L" + fixed(last_x) + "," + fixed(floor_y);
        }
        up = shown, last_x = x1;
    }
    if (up && last_x < p.x(p.t_max))
        path += " L" + fixed(last_x) + "," + fixed(floor_y);
    if (!path.empty())
        svg << "<path d='" << path << "' fill='none' " << stroke << "/>\n";
}

/// The echogram in dB re `reference`, bins merged `merged` at a time, from bin `from` to `to`.
std::vector<std::pair<double, double>> echogram_points(const std::vector<double> &echogram, double bin_width,
                                                       double reference, size_t merged, size_t from, size_t to) {
    std::vector<std::pair<double, double>> points;
    for (size_t i = from; i < std::min(to, echogram.size()); i += merged) {
        double sum = 0;
        for (size_t k = i; k < std::min(i + merged, echogram.size()); ++k)
            sum += echogram[k];
        points.push_back({double(i) * bin_width, sum > 0 ? 10 * std::log10(sum / (reference * double(merged))) : -INFINITY});
    }
    return points;
}

std::string point_text(Vec3 p) {
    std::ostringstream text;
    text << p.x << "," << p.y << "," << p.z;
    return text.str();
}

/// "0.1", "0.05/0.08/0.1" per band, or "0.05-0.3" when the bands are too many to list.
std::string values_text(const BandValues &values) {
    auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::ostringstream text;
    text << std::defaultfloat << std::setprecision(3);
    if (*low == *high)
        text << *low;
    else if (values.size() > 8)
        text << *low << "-" << *high;
    else
        for (size_t i = 0; i < values.size(); ++i)
            text << (i ? "/" : "") << values[i];
    return text.str();
}

/// One line per set of surfaces of the same material: their names, area, absorption and scattering per band.
std::vector<std::string> material_lines(const RoomReport &report) {
    struct Line {
        std::string names, values;
        double area = 0;
    };
    std::vector<Line> lines;
    for (size_t m = 0; m < report.scene.materials.size(); ++m) {
        const Material &material = report.scene.materials[m];
        std::string values =
            "absorption " + values_text(material.absorption) + ", scattering " + values_text(material.scattering);
        std::string name = m < report.surfaces.size() ? report.surfaces[m].name : material.name;
        double area = m < report.surfaces.size() ? report.surfaces[m].area : 0;
        auto same = std::find_if(lines.begin(), lines.end(), [&](const Line &l) { return l.values == values; });
        if (same == lines.end())
            lines.push_back({name, values, area});
        else
            same->names += ", " + name, same->area += area;
    }
    std::vector<std::string> text;
    for (const Line &l : lines)
        text.push_back(l.names + (l.area > 0 ? " (" + fixed(l.area, 1) + " m²)" : "") + ": " + l.values);
    return text;
}

} // namespace

std::string echogram_svg(const RoomReport &report, size_t pair_index) {
    const TraceResult &trace = report.trace;
    const RoomScene &scene = report.scene;
    const PairReport &pair = report.pairs.at(pair_index);
    const PairTrace &traced = trace.pair(pair.source, pair.receiver);
    const size_t bands = traced.bands.size();
    const std::vector<std::string> materials = material_lines(report);
    double t_max = trace.max_time;
    double panels_bottom = top + 3 * panel_height + 2 * gap + 50;
    double legend_height = top + 20 + 22 * double(bands);
    double height = std::max(panels_bottom + 18 * double(materials.size() + 1), legend_height);
    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
        << "' font-family='sans-serif'>\n<rect width='100%' height='100%' fill='white'/>\n";
    std::ostringstream caption;
    caption << scene.shape->describe() << "; " << scene.source_name(pair.source) << " at "
            << point_text(scene.sources[pair.source].position) << " to " << scene.receiver_name(pair.receiver)
            << " at " << point_text(scene.receivers[pair.receiver].position) << " (" << fixed(pair.distance, 2)
            << " m)";
    std::ostringstream caption2;
    caption2 << trace.rays << " rays, seed " << trace.seed << ", receiver radius "
             << fixed(trace.plan.receiver_radii[pair.receiver], 3) << " m, " << fixed(trace.max_time, 2)
             << " s simulated; " << scene.bands.describe();
    svg << "<text x='" << left << "' y='22' font-size='13'>" << escaped(caption.str()) << "</text>\n";
    svg << "<text x='" << left << "' y='40' font-size='13' fill='#444'>" << escaped(caption2.str()) << "</text>\n";
    for (size_t m = 0; m < materials.size(); ++m)
        svg << "<text x='" << left << "' y='" << fixed(panels_bottom + 18 * double(m)) << "' font-size='12' fill='#444'>"
            << escaped((m ? "" : "Materials: ") + materials[m]) << "</text>\n";

    double reference = 0;
    for (const BandEchogram &band : traced.bands)
        for (double e : band.echogram)
            reference = std::max(reference, e);
    reference *= 1.0001;
    size_t bins = bands ? traced.bands[0].echogram.size() : 0;
    size_t merged = std::max<size_t>(1, (bins + max_points - 1) / max_points);
    size_t early_bins = size_t(std::lround(early_time / trace.bin_width));

    Panel early{top, 0, std::min(early_time, t_max), -60, 0};
    draw_axes(svg, early, "Echogram, first 100 ms (1 ms bins)", "level (dB re. maximum)");
    for (size_t b = 0; b < bands; ++b)
        draw_bins(svg, early, echogram_points(traced.bands[b].echogram, trace.bin_width, reference, 1, 0, early_bins),
                  trace.bin_width, band_stroke(b, bands));

    Panel whole{top + panel_height + gap, 0, t_max, -80, 0};
    draw_axes(svg, whole, "Echogram (" + fixed(double(merged) * trace.bin_width * 1e3, 0) + " ms bins, mean level)",
              "level (dB re. maximum)");
    for (size_t b = 0; b < bands; ++b)
        draw_bins(svg, whole, echogram_points(traced.bands[b].echogram, trace.bin_width, reference, merged, 0, bins),
                  double(merged) * trace.bin_width, band_stroke(b, bands));

    Panel lower{top + 2 * (panel_height + gap), 0, t_max, -70, 0};
    draw_axes(svg, lower, "Schroeder decay; T30 lines fitted over -5 to -35 dB (ends marked)", "decay (dB)");
    for (double level : {-5.0, -35.0})
        svg << "<line x1='" << lower.x(0) << "' x2='" << lower.x(t_max) << "' y1='" << fixed(lower.y(level))
            << "' y2='" << fixed(lower.y(level)) << "' stroke='#999' stroke-dasharray='2,3'/>\n";
    // The fit lines first, broad and pale, so the decay curves stay visible on top of them.
    for (size_t b = 0; b < bands; ++b) {
        const EchogramParameters &p = pair.bands[b].parameters;
        if (!p.t30.available())
            continue;
        double start = double(p.decay.arrival) * trace.bin_width;
        const DecayFit &fit = p.decay.t30_fit;
        auto at = [&](double t) { return std::pair{start + t, fit.intercept + fit.slope * t}; };
        draw_curve(svg, lower, {at(fit.from_time), at(fit.to_time)},
                   "stroke='" + band_colour(b, bands) + "' stroke-width='5' stroke-opacity='0.3'");
        for (double t : {fit.from_time, fit.to_time}) {
            auto [x, y] = at(t);
            svg << "<circle cx='" << fixed(lower.x(x)) << "' cy='" << fixed(lower.y(y)) << "' r='3.5' fill='none' "
                << "stroke='" << band_colour(b, bands) << "' stroke-width='1.5'/>\n";
        }
    }
    for (size_t b = 0; b < bands; ++b) {
        const EchogramParameters &p = pair.bands[b].parameters;
        double start = double(p.decay.arrival) * trace.bin_width;
        std::vector<std::pair<double, double>> decay;
        for (size_t i = 0; i < p.decay.decay.size(); i += merged)
            decay.push_back({start + double(i) * trace.bin_width, p.decay.decay[i]});
        draw_curve(svg, lower, decay, band_stroke(b, bands));
    }

    // Legend
    double lx = width - right + 15;
    for (size_t b = 0; b < bands; ++b) {
        double ly = top + 20 + 22 * double(b);
        const EchogramParameters &p = pair.bands[b].parameters;
        svg << "<line x1='" << lx << "' x2='" << lx + 20 << "' y1='" << ly << "' y2='" << ly << "' "
            << band_stroke(b, bands, 2.5) << "/><text x='" << lx + 26 << "' y='" << ly + 4 << "' font-size='12'>"
            << escaped(scene.bands.name(b));
        if (p.t30.available())
            svg << ", T30 " << fixed(p.t30.value, 2) << " s";
        svg << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

} // namespace room
