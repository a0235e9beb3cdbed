#include "room/output/room_view_svg.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>

namespace room {
namespace {

constexpr double width = 1000, height = 800;
constexpr double area_left = 20, area_right = 720, area_top = 70, area_bottom = 780; // where the room goes
constexpr double legend_left = 740;
constexpr double source_dot = 6, arrow_head = 10; // pixels

std::string number(double v) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(2) << v;
    return text.str();
}

/// Text safe inside an element or a quoted attribute.
std::string xml(const std::string &text) {
    std::string out;
    for (char c : text)
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    return out;
}

std::string hex(const std::array<double, 3> &rgb) {
    std::ostringstream text;
    text << '#' << std::hex << std::setfill('0');
    for (double channel : rgb)
        text << std::setw(2) << int(std::lround(std::clamp(channel, 0.0, 1.0) * 255));
    return text.str();
}

std::string point_text(Vec3 p) {
    std::ostringstream text;
    text << "(" << p.x << ", " << p.y << ", " << p.z << ") m";
    return text.str();
}

/// The fit of the projected room into the drawing area.
struct Frame {
    const ViewProjection &projection;
    double scale = 1, uc = 0, vc = 0, cx = 0, cy = 0;

    double x(Vec3 p) const { return cx + scale * (projection.x(p) - uc); }
    double y(Vec3 p) const { return cy - scale * (projection.y(p) - vc); }
    std::string at(Vec3 p) const { return number(x(p)) + "," + number(y(p)); }
};

Frame fit(const RoomView &view) {
    const ViewProjection &p = view.projection;
    double inf = std::numeric_limits<double>::infinity();
    double u0 = inf, u1 = -inf, v0 = inf, v1 = -inf;
    auto cover = [&](Vec3 point, double margin) {
        u0 = std::min(u0, p.x(point) - margin), u1 = std::max(u1, p.x(point) + margin);
        v0 = std::min(v0, p.y(point) - margin), v1 = std::max(v1, p.y(point) + margin);
    };
    for (const FlatFace &face : view.faces)
        for (const std::vector<Vec3> &loop : face.loops)
            for (Vec3 corner : loop)
                cover(corner, 0);
    for (const ViewMarker &marker : view.sources) {
        cover(marker.position, 0);
        if (marker.front)
            cover(marker.position + *marker.front * view.arrow_length, 0);
    }
    for (const ViewMarker &marker : view.receivers)
        cover(marker.position, marker.radius);
    Frame frame{p};
    if (!(u1 > u0) || !(v1 > v0))
        return frame;
    frame.scale = std::min((area_right - area_left) / (u1 - u0), (area_bottom - area_top) / (v1 - v0));
    frame.uc = (u0 + u1) / 2, frame.vc = (v0 + v1) / 2;
    frame.cx = (area_left + area_right) / 2, frame.cy = (area_top + area_bottom) / 2;
    return frame;
}

void draw_face(std::ostringstream &svg, const RoomView &view, const Frame &frame, size_t f) {
    const FlatFace &face = view.faces[f];
    bool cut = view.cut_away[f];
    svg << "<path class='face" << (cut ? " cut" : face.two_sided ? " panel" : "") << "' data-group='"
        << xml(view.groups[face.group]) << "' d='";
    for (const std::vector<Vec3> &loop : face.loops) {
        for (size_t k = 0; k < loop.size(); ++k)
            svg << (k ? " L" : "M") << frame.at(loop[k]);
        svg << " Z ";
    }
    std::array<double, 3> colour = face_colour(view, f), edge = colour;
    for (double &channel : edge)
        channel *= 0.6;
    svg << "' fill='" << hex(colour) << "' fill-opacity='" << (cut ? "0.15" : face.two_sided ? "0.8" : "1")
        << "' stroke='" << (cut ? hex(edge) : "#333") << "' stroke-width='" << (cut ? "1.3" : "0.8")
        << "' stroke-linejoin='round'" << (cut ? " stroke-dasharray='6,3'" : "") << "><title>"
        << xml(view.groups[face.group]) << "</title></path>\n";
}

void draw_foot(std::ostringstream &svg, const Frame &frame, const ViewMarker &marker) {
    if (!marker.foot)
        return;
    svg << "<line x1='" << number(frame.x(marker.position)) << "' y1='" << number(frame.y(marker.position))
        << "' x2='" << number(frame.x(*marker.foot)) << "' y2='" << number(frame.y(*marker.foot))
        << "' stroke='#555' stroke-width='1' stroke-dasharray='3,3'/>\n<circle cx='" << number(frame.x(*marker.foot))
        << "' cy='" << number(frame.y(*marker.foot)) << "' r='2.5' fill='none' stroke='#555'/>\n";
}

void draw_arrow(std::ostringstream &svg, const Frame &frame, Vec3 from, Vec3 to, const char *colour,
                const char *kind = "front") {
    double x0 = frame.x(from), y0 = frame.y(from), x1 = frame.x(to), y1 = frame.y(to);
    double dx = x1 - x0, dy = y1 - y0, span = std::hypot(dx, dy);
    svg << "<line class='" << kind << "' x1='" << number(x0) << "' y1='" << number(y0) << "' x2='" << number(x1) << "' y2='"
        << number(y1) << "' stroke='" << colour << "' stroke-width='2'/>\n";
    if (span < 1e-6)
        return; // pointing at the viewer
    double ux = dx / span, uy = dy / span;
    svg << "<polygon points='" << number(x1) << "," << number(y1) << " "
        << number(x1 - arrow_head * ux - 0.45 * arrow_head * uy) << "," << number(y1 - arrow_head * uy + 0.45 * arrow_head * ux)
        << " " << number(x1 - arrow_head * ux + 0.45 * arrow_head * uy) << ","
        << number(y1 - arrow_head * uy - 0.45 * arrow_head * ux) << "' fill='" << colour << "'/>\n";
}

void draw_source(std::ostringstream &svg, const RoomView &view, const Frame &frame, const ViewMarker &source) {
    draw_foot(svg, frame, source);
    if (source.front)
        draw_arrow(svg, frame, source.position, source.position + *source.front * view.arrow_length, "#b00");
    svg << "<circle class='source' data-name='" << xml(source.name) << "' cx='" << number(frame.x(source.position))
        << "' cy='" << number(frame.y(source.position)) << "' r='" << source_dot
        << "' fill='#c00' stroke='#fff' stroke-width='1.5'><title>" << xml(source.name) << " at "
        << point_text(source.position) << "</title></circle>\n";
}

void draw_receiver(std::ostringstream &svg, const RoomView &view, const Frame &frame, const ViewMarker &receiver) {
    draw_foot(svg, frame, receiver);
    if (receiver.front)
        draw_arrow(svg, frame, receiver.position, receiver.position + *receiver.front * view.arrow_length, "#124");
    if (receiver.up)
        draw_arrow(svg, frame, receiver.position, receiver.position + *receiver.up * (view.arrow_length / 2), "#124",
                   "up");
    svg << "<circle class='receiver' data-name='" << xml(receiver.name) << "' cx='"
        << number(frame.x(receiver.position)) << "' cy='" << number(frame.y(receiver.position)) << "' r='"
        << number(frame.scale * receiver.radius)
        << "' fill='url(#sphere)' fill-opacity='0.75' stroke='#124' stroke-width='1'><title>" << xml(receiver.name)
        << " at " << point_text(receiver.position) << ", a sphere of radius " << receiver.radius
        << " m</title></circle>\n<circle cx='" << number(frame.x(receiver.position)) << "' cy='"
        << number(frame.y(receiver.position)) << "' r='1.5' fill='#124'/>\n";
}

void draw_label(std::ostringstream &svg, const Frame &frame, const ViewMarker &marker, double offset) {
    svg << "<text class='label' x='" << number(frame.x(marker.position) + offset) << "' y='"
        << number(frame.y(marker.position) - offset)
        << "' font-size='13' stroke='#fff' stroke-width='3' paint-order='stroke'>" << xml(marker.name) << "</text>\n";
}

void draw_legend(std::ostringstream &svg, const RoomView &view) {
    double step = std::min(22.0, 560.0 / double(std::max<size_t>(view.groups.size(), 1))), y = area_top + 20;
    svg << "<text x='" << legend_left << "' y='" << area_top << "' font-size='14'>Groups (area)</text>\n";
    for (size_t g = 0; g < view.groups.size(); ++g, y += step)
        svg << "<rect x='" << legend_left << "' y='" << number(y - 11) << "' width='14' height='" << number(std::min(step - 3, 14.0))
            << "' fill='" << hex(group_colour(g)) << "' stroke='#333' stroke-width='0.5'/><text class='legend' "
            << "data-group='" << xml(view.groups[g]) << "' data-area='" << number(view.group_areas[g]) << "' x='"
            << legend_left + 22 << "' y='" << number(y) << "' font-size='" << number(std::min(13.0, step - 2)) << "'>"
            << xml(view.groups[g]) << ": " << std::fixed << std::setprecision(1) << view.group_areas[g]
            << " m²</text>\n";
    y += 14;
    svg << "<circle cx='" << legend_left + 7 << "' cy='" << number(y - 4) << "' r='5' fill='#c00'/><text x='"
        << legend_left + 22 << "' y='" << number(y) << "' font-size='13'>source (arrow: its front axis)</text>\n";
    y += 22;
    svg << "<circle cx='" << legend_left + 7 << "' cy='" << number(y - 4) << "' r='6' fill='url(#sphere)' stroke='#124'/>"
        << "<text x='" << legend_left + 22 << "' y='" << number(y) << "' font-size='13'>receiver sphere, to scale</text>\n";
    if (!view.receivers.empty() && view.receivers[0].front) {
        y += 22;
        svg << "<text x='" << legend_left << "' y='" << number(y) << "' font-size='12' fill='#555'>at a receiver: "
            << "the listener's front (long) and up</text>\n";
    }
    y += 22;
    svg << "<text x='" << legend_left << "' y='" << number(y) << "' font-size='12' fill='#555'>dashed: straight down "
        << "to the surface</text>\n";
}

void draw_axes(std::ostringstream &svg, const RoomView &view) {
    const ViewProjection &p = view.projection;
    const double x0 = area_left + 40, y0 = area_bottom - 30, span = 28;
    const char *names[] = {"x", "y", "z"};
    Vec3 axes[] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (int a = 0; a < 3; ++a) {
        double dx = span * p.x(axes[a]), dy = -span * p.y(axes[a]);
        svg << "<line x1='" << x0 << "' y1='" << y0 << "' x2='" << number(x0 + dx) << "' y2='" << number(y0 + dy)
            << "' stroke='#444' stroke-width='1.5'/><text x='" << number(x0 + 1.35 * dx - 4) << "' y='"
            << number(y0 + 1.35 * dy + 4) << "' font-size='12' fill='#444'>" << names[a] << "</text>\n";
    }
}

} // namespace

std::string room_view_svg(const RoomView &view) {
    Frame frame = fit(view);
    std::ostringstream svg;
    svg << "<svg xmlns='http://www.w3.org/2000/svg' width='" << width << "' height='" << height << "' viewBox='0 0 "
        << width << " " << height << "' font-family='sans-serif'>\n"
        << "<defs><radialGradient id='sphere' cx='35%' cy='35%' r='65%'><stop offset='0' stop-color='#e8f0ff'/>"
        << "<stop offset='1' stop-color='#3b6db3'/></radialGradient></defs>\n"
        << "<rect width='100%' height='100%' fill='#fff'/>\n";
    svg << "<text x='" << area_left << "' y='26' font-size='16'>" << xml(view.room) << "</text>\n<text x='" << area_left
        << "' y='46' font-size='13' fill='#444'>seen from azimuth " << view.projection.direction.azimuth
        << "°, elevation " << view.projection.direction.elevation << "° (orthographic, 1 m = " << number(frame.scale)
        << " px); faces between the viewer and the room are cut away (dashed)</text>\n";
    for (const ViewItem &item : view.order)
        if (item.kind == ViewItem::face)
            draw_face(svg, view, frame, item.index);
        else if (item.kind == ViewItem::source)
            draw_source(svg, view, frame, view.sources[item.index]);
        else
            draw_receiver(svg, view, frame, view.receivers[item.index]);
    for (const ViewMarker &source : view.sources)
        draw_label(svg, frame, source, source_dot + 2);
    for (const ViewMarker &receiver : view.receivers)
        draw_label(svg, frame, receiver, std::max(frame.scale * receiver.radius * 0.75, 5.0) + 2);
    draw_legend(svg, view);
    draw_axes(svg, view);
    svg << "</svg>\n";
    return svg.str();
}

} // namespace room
