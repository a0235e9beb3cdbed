#include "room/output/echogram_svg.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>

namespace room {
namespace {

constexpr const char *band_colours[] = {"#1f77b4", "#2ca02c", "#bcbd22", "#ff7f0e", "#d62728", "#9467bd"};
constexpr double width = 760, panel_height = 300, left = 70, right = 190, top = 40, gap = 80;
constexpr size_t max_points = 500;

struct Panel {
    double y0;                    ///< top of the plotting area
    double t_max, db_min, db_max; ///< data ranges
    double x(double t) const { return left + (width - left - right) * t / t_max; }
    double y(double db) const { return y0 + panel_height * (db_max - db) / (db_max - db_min); }
};

std::string fixed(double v) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << v;
    return text.str();
}

void draw_axes(std::ostringstream &svg, const Panel &p, const std::string &title, const std::string &y_label) {
    double x0 = p.x(0), x1 = p.x(p.t_max), y1 = p.y(p.db_min);
    svg << "<rect x='" << x0 << "' y='" << p.y0 << "' width='" << x1 - x0 << "' height='" << panel_height
        << "' fill='none' stroke='#444'/>\n";
    svg << "<text x='" << x0 << "' y='" << p.y0 - 10 << "' font-size='15'>" << title << "</text>\n";
    for (double db = p.db_max; db >= p.db_min - 1e-9; db -= 10) {
        svg << "<line x1='" << x0 << "' x2='" << x1 << "' y1='" << fixed(p.y(db)) << "' y2='" << fixed(p.y(db))
            << "' stroke='#ddd'/><text x='" << x0 - 6 << "' y='" << fixed(p.y(db) + 4)
            << "' font-size='11' text-anchor='end'>" << db << "</text>\n";
    }
    double step = p.t_max > 2 ? 0.5 : p.t_max > 0.8 ? 0.2 : 0.1;
    for (double t = 0; t <= p.t_max + 1e-9; t += step)
        svg << "<text x='" << fixed(p.x(t)) << "' y='" << y1 + 16 << "' font-size='11' text-anchor='middle'>" << t
            << "</text>\n";
    svg << "<text x='" << (x0 + x1) / 2 << "' y='" << y1 + 34 << "' font-size='12' text-anchor='middle'>time (s)"
        << "</text>\n<text transform='translate(" << left - 45 << "," << p.y0 + panel_height / 2
        << ") rotate(-90)' font-size='12' text-anchor='middle'>" << y_label << "</text>\n";
}

/// A polyline of (t, dB) points clipped to the panel; −inf breaks the line.
void draw_curve(std::ostringstream &svg, const Panel &p, const std::vector<std::pair<double, double>> &points,
                const char *colour, const char *dash) {
    std::string path;
    bool pen_down = false;
    for (auto [t, db] : points) {
        if (!std::isfinite(db) || db < p.db_min || t > p.t_max) {
            pen_down = false;
            continue;
        }
        path += (pen_down ? " L" : " M") + fixed(p.x(t)) + "," + fixed(p.y(std::min(db, p.db_max)));
        pen_down = true;
    }
    if (!path.empty())
        svg << "<path d='" << path << "' fill='none' stroke='" << colour << "' stroke-width='1.3'" << dash
            << "/>\n";
}

std::vector<std::pair<double, double>> echogram_points(const std::vector<double> &echogram, double bin_width,
                                                       double reference, size_t &merged) {
    merged = std::max<size_t>(1, (echogram.size() + max_points - 1) / max_points);
    std::vector<std::pair<double, double>> points;
    for (size_t i = 0; i < echogram.size(); i += merged) {
        double sum = 0;
        for (size_t k = i; k < std::min(i + merged, echogram.size()); ++k)
            sum += echogram[k];
        points.push_back({double(i) * bin_width, sum > 0 ? 10 * std::log10(sum / reference) : -INFINITY});
    }
    return points;
}

} // namespace

std::string echogram_svg(const RoomReport &report) {
    const TraceResult &trace = report.trace;
    double t_max = trace.max_time, height = top + 2 * panel_height + gap + 50;
    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height
        << "' font-family='sans-serif'>\n<rect width='100%' height='100%' fill='white'/>\n";

    size_t merged = 1;
    double reference = 0;
    for (const BandTrace &band : trace.bands)
        for (size_t i = 0; i < band.echogram.size(); i += 1)
            reference = std::max(reference, band.echogram[i]);
    std::vector<std::vector<std::pair<double, double>>> echograms;
    for (const BandTrace &band : trace.bands)
        echograms.push_back(echogram_points(band.echogram, trace.bin_width, reference * 1.0001, merged));

    Panel upper{top, t_max, -80, 0};
    draw_axes(svg, upper, "Echogram (" + fixed(merged * trace.bin_width * 1e3) + " ms bins)",
              "level (dB re. maximum)");
    for (size_t b = 0; b < echograms.size(); ++b)
        draw_curve(svg, upper, echograms[b], band_colours[b], "");

    Panel lower{top + panel_height + gap, t_max, -70, 0};
    draw_axes(svg, lower, "Schroeder decay and fitted T30 lines (dashed)", "decay (dB)");
    for (size_t b = 0; b < report.bands.size(); ++b) {
        const BandReport &band = report.bands[b];
        double start = double(band.decay.arrival) * trace.bin_width;
        std::vector<std::pair<double, double>> decay;
        for (size_t i = 0; i < band.decay.decay.size(); i += merged)
            decay.push_back({start + double(i) * trace.bin_width, band.decay.decay[i]});
        draw_curve(svg, lower, decay, band_colours[b], "");
        const DecayFit &fit = band.decay.t30_fit;
        if (std::isfinite(fit.time)) {
            double t_end = std::min(t_max - start, (lower.db_min - fit.intercept) / fit.slope);
            draw_curve(svg, lower, {{start, fit.intercept}, {start + t_end, fit.intercept + fit.slope * t_end}},
                       band_colours[b], " stroke-dasharray='6,4'");
        }
    }

    // Legend
    double lx = width - right + 15;
    for (size_t b = 0; b < report.bands.size(); ++b) {
        double ly = top + 20 + 22 * double(b);
        const BandReport &band = report.bands[b];
        svg << "<line x1='" << lx << "' x2='" << lx + 20 << "' y1='" << ly << "' y2='" << ly << "' stroke='"
            << band_colours[b] << "' stroke-width='3'/><text x='" << lx + 26 << "' y='" << ly + 4
            << "' font-size='12'>" << int(band.centre) << " Hz";
        if (std::isfinite(band.decay.t30))
            svg << ", T30 " << std::fixed << std::setprecision(2) << band.decay.t30 << " s" << std::defaultfloat;
        svg << "</text>\n";
    }
    svg << "</svg>\n";
    return svg.str();
}

} // namespace room
