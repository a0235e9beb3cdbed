/*
 * Renders a polar plot of curves over the outgoing angle as one SVG string. render_svg derives a
 * logarithmic scale from the curve values, then appends the grid, the incident and mirror
 * directions, the curves and the legend. The grid and the curves use the same scale, and point()
 * maps an angle and a fraction of the radius to pixels for the spokes, curves and direction marks.
 */
#include "polar_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

namespace tool {
namespace {

// The centre is at (380, 450), so the half disc spans x from 50 to 710 and reaches up to y = 120,
// below the title and subtitle.
constexpr double width = 760, height = 560;
constexpr double cx = width / 2, cy = 450, radius = 330;
constexpr double pi = 3.14159265358979323846;

std::string number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", x);
    return text;
}

// Works character by character on the input, so the ampersand of an inserted entity is not escaped
// again.
std::string escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

/// The decades shown: from the largest value down, at most eight, at least two.
struct LogScale {
    // top is the base-10 exponent at the rim, and decades is the number of powers of ten from
    // there to the centre.
    double top, decades;
    double fraction(double v) const {
        // Written as a negation so that NaN, as well as zero and negative values, lands at the
        // centre.
        if (!(v > 0))
            return 0;
        // With top 0 and two decades, 0.1 gives 1 + (-1 - 0) / 2 = 0.5, half way out. Values off
        // the scale are held at the centre or the rim.
        return std::clamp(1 + (std::log10(v) - top) / decades, 0.0, 1.0);
    }
};

// Chooses the scale from the positive, finite values of all curves together, so the curves can be
// compared. A positive range_db fixes the span and leaves only the top to the data.
LogScale scale_of(const PolarPlot &plot) {
    double largest = 0, smallest = INFINITY;
    for (const PlotCurve &c : plot.curves)
        for (double v : c.values)
            if (v > 0 && std::isfinite(v))
                largest = std::max(largest, v), smallest = std::min(smallest, v);
    // With no positive value to measure, the rim stands for 1, and the span is range_db or two
    // decades.
    if (largest == 0)
        return {0, plot.range_db > 0 ? plot.range_db / 10 : 2};
    double top = std::ceil(std::log10(largest));
    // Ten decibels make one decade, so 30 dB gives three. The limits of two and eight decades do
    // not apply to a requested range.
    if (plot.range_db > 0)
        return {top, plot.range_db / 10};
    // Values from 0.004 to 3.2 give top 1, and 1 + 2.4 rounds up to four decades, from 10 down to
    // 0.001.
    double decades = std::clamp(std::ceil(top - std::log10(smallest)), 2.0, 8.0);
    return {top, decades};
}

/// Point at `angle_deg` from the normal and `fraction` of the radius.
std::pair<double, double> point(double angle_deg, double fraction) {
    double a = angle_deg * pi / 180;
    // Angle 0 points straight up and positive angles lean right. The cosine is subtracted because
    // y grows downwards in SVG.
    return {cx + radius * fraction * std::sin(a), cy - radius * fraction * std::cos(a)};
}

std::string line(double a, double f0, double f1, const std::string &style) {
    auto [x0, y0] = point(a, f0);
    auto [x1, y1] = point(a, f1);
    return "<line x1=\"" + number(x0) + "\" y1=\"" + number(y0) + "\" x2=\"" + number(x1) + "\" y2=\"" +
           number(y1) + "\" " + style + "/>\n";
}

std::string text(double x, double y, const std::string &content, const std::string &style) {
    return "<text x=\"" + number(x) + "\" y=\"" + number(y) + "\" " + style + ">" + escaped(content) + "</text>\n";
}

std::string grid(const LogScale &scale) {
    std::string out;
    // The span may be fractional: 25 dB gives 2.5 decades and rings at 1, 0.6 and 0.2 of the
    // radius. The small margin keeps rounding in the span from dropping the last ring.
    for (int d = 0; d <= scale.decades + 1e-9; ++d) {
        double f = 1 - d / scale.decades;
        // A half circle from the left end of the surface line to the right; the final 1 of the arc
        // flags makes it pass above the line.
        out += "<path d=\"M " + number(cx - radius * f) + " " + number(cy) + " A " + number(radius * f) + " " +
               number(radius * f) + " 0 0 1 " + number(cx + radius * f) + " " + number(cy) +
               "\" fill=\"none\" stroke=\"#d0d0d0\"/>\n";
        char label[16];
        // scale_of rounds top to a whole number, so the cast loses nothing. With top 1 the labels
        // run 1e+1, 1e+0, 1e-1 inwards, and a ring shrunk to the centre gets none.
        std::snprintf(label, sizeof label, "1e%+d", static_cast<int>(scale.top) - d);
        if (f > 0)
            out += text(cx + radius * f, cy + 16, label, "font-size=\"11\" text-anchor=\"middle\" fill=\"#666\"");
    }
    // Spokes every 15 degrees, with their labels just outside the rim at 1.07 of the radius.
    for (int a = -90; a <= 90; a += 15) {
        out += line(a, 0, 1, "stroke=\"#e4e4e4\"");
        auto [x, y] = point(a, 1.07);
        out += text(x, y + 4, std::to_string(a) + "\u00b0", "font-size=\"12\" text-anchor=\"middle\" fill=\"#444\"");
    }
    out += "<line x1=\"" + number(cx - radius - 20) + "\" y1=\"" + number(cy) + "\" x2=\"" +
           number(cx + radius + 20) + "\" y2=\"" + number(cy) + "\" stroke=\"#333\" stroke-width=\"2\"/>\n";
    char caption[128];
    std::snprintf(caption, sizeof caption,
                  "outgoing angle from the normal (degrees); radius: log scale, one ring per decade, %g dB in all",
                  10 * scale.decades);
    out += text(cx, cy + 36, caption, "font-size=\"12\" text-anchor=\"middle\" fill=\"#444\"");
    return out;
}

std::string curve_path(const PolarPlot &plot, const PlotCurve &curve, const LogScale &scale) {
    std::ostringstream d;
    // Values are looked up by the index of the angle, so a curve needs at least as many values as
    // the plot has angles.
    for (size_t i = 0; i < plot.angles_deg.size(); ++i) {
        auto [x, y] = point(plot.angles_deg[i], scale.fraction(curve.values[i]));
        // The first point moves the pen and later ones draw to it. The path is left open, so its
        // ends are not joined.
        d << (i ? " L " : "M ") << number(x) << " " << number(y);
    }
    return "<path d=\"" + d.str() + "\" fill=\"none\" stroke=\"" + curve.colour + "\" stroke-width=\"2\"" +
           (curve.dashed ? " stroke-dasharray=\"6 4\"" : "") + "/>\n";
}

/// Where a direction's label goes: near the rim, or, at grazing angles, along the direction at a height
/// above the surface line that clears the angle scale and the rings' labels below it; on the side of the
/// line away from the normal.
std::pair<double, double> label_at(double angle_deg, double offset) {
    constexpr double clear_height = 26;
    auto [x, y] = point(angle_deg, 0.9);
    if (cy - y < clear_height) {
        // Reached when the point at 0.9 of the radius is less than 26 above the surface line, from
        // about 85 degrees on. The tangent grows without bound towards 90 degrees, so the sideways
        // distance is capped at 0.8 * 330 = 264.
        double slope = std::tan(std::fabs(angle_deg) * pi / 180);
        y = cy - clear_height;
        x = cx + (angle_deg < 0 ? -1 : 1) * std::min(clear_height * slope, 0.8 * radius);
    }
    return {x + offset, y};
}

std::string directions(const PolarPlot &plot) {
    std::string out = line(plot.mirror_deg, 0, 1.0, "stroke=\"#999\" stroke-dasharray=\"2 4\"");
    auto [mx, my] = point(plot.mirror_deg, 1.0);
    out += "<circle cx=\"" + number(mx) + "\" cy=\"" + number(my) + "\" r=\"4\" fill=\"#999\"/>\n";
    // The mirror label ends 8 to the left of its anchor and the incident label starts 8 to the
    // right of its own, which keeps them apart when the two directions are close.
    auto [lx, ly] = label_at(plot.mirror_deg, -8);
    out += text(lx, ly, "mirror", "font-size=\"12\" text-anchor=\"end\" fill=\"#666\"");
    // The incident ray arrives along -wi, drawn as an arrow into the centre.
    auto [ix, iy] = point(plot.incident_deg, 0.98);
    // The line runs from the rim inwards, because the arrowhead sits at its end and follows its
    // direction. It stops short of the centre.
    auto [tx, ty] = point(plot.incident_deg, 0.06);
    out += "<line x1=\"" + number(ix) + "\" y1=\"" + number(iy) + "\" x2=\"" + number(tx) + "\" y2=\"" + number(ty) +
           "\" stroke=\"#222\" stroke-width=\"1.5\" marker-end=\"url(#arrow)\"/>\n";
    auto [lx2, ly2] = label_at(plot.incident_deg, 8);
    // At normal incidence both lines are the normal: one label each side of it, the incident one higher.
    if (std::fabs(plot.incident_deg - plot.mirror_deg) < 1e-9)
        ly2 -= 16;
    out += text(lx2, ly2, "incident", "font-size=\"12\" text-anchor=\"start\" fill=\"#222\"");
    return out;
}

std::string legend(const PolarPlot &plot) {
    std::string out;
    // The first row sits below the subtitle, and each curve moves the next row down by 18. The
    // samples repeat the colour and dashes of curve_path.
    double y = 92;
    for (const PlotCurve &c : plot.curves) {
        out += "<line x1=\"24\" y1=\"" + number(y) + "\" x2=\"60\" y2=\"" + number(y) + "\" stroke=\"" + c.colour +
               "\" stroke-width=\"2\"" + (c.dashed ? " stroke-dasharray=\"6 4\"" : "") + "/>\n";
        out += text(68, y + 4, c.label, "font-size=\"12\" fill=\"#222\"");
        y += 18;
    }
    return out;
}

} // namespace

// Later SVG elements are painted over earlier ones, so the order matters: the white background
// comes first, then the grid and directions, with the curves and legend on top.
std::string render_svg(const PolarPlot &plot) {
    LogScale scale = scale_of(plot);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(width) + "\" height=\"" +
                      number(height) + "\" viewBox=\"0 0 " + number(width) + " " + number(height) +
                      "\" font-family=\"sans-serif\">\n"
                      "<defs><marker id=\"arrow\" viewBox=\"0 0 10 10\" refX=\"9\" refY=\"5\" markerWidth=\"7\" "
                      "markerHeight=\"7\" orient=\"auto\"><path d=\"M 0 0 L 10 5 L 0 10 z\" fill=\"#222\"/></marker>"
                      "</defs>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out += text(cx, 28, plot.title, "font-size=\"16\" font-weight=\"bold\" text-anchor=\"middle\" fill=\"#111\"");
    out += text(cx, 50, plot.subtitle, "font-size=\"12\" text-anchor=\"middle\" fill=\"#444\"");
    out += grid(scale);
    out += directions(plot);
    for (const PlotCurve &c : plot.curves)
        out += curve_path(plot, c, scale);
    out += legend(plot);
    return out + "</svg>\n";
}

} // namespace tool
