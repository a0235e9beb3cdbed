#include "room/output/room_view.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace room {
namespace {

constexpr double degree = M_PI / 180;

double diagonal(const TriangleMesh &mesh) {
    if (mesh.vertices.empty())
        return 0;
    Vec3 low = mesh.vertices[0], high = low;
    for (Vec3 p : mesh.vertices)
        for (int axis = 0; axis < 3; ++axis)
            low[axis] = std::min(low[axis], p[axis]), high[axis] = std::max(high[axis], p[axis]);
    return length(high - low);
}

std::optional<Vec3> foot(const RoomShape &shape, Vec3 position) {
    std::optional<Hit> below = shape.intersect(position, {0, 0, -1});
    return below ? std::optional<Vec3>(below->point) : std::nullopt;
}

int layer(const RoomView &view, const ViewItem &item) {
    if (item.kind != ViewItem::face)
        return 1;
    if (view.faces[item.index].two_sided)
        return 1;
    return view.cut_away[item.index] ? 2 : 0;
}

double depth(const RoomView &view, const ViewItem &item) {
    const ViewProjection &p = view.projection;
    switch (item.kind) {
    case ViewItem::face:
        return p.depth(view.faces[item.index].centroid);
    case ViewItem::source:
        return p.depth(view.sources[item.index].position);
    default:
        return p.depth(view.receivers[item.index].position);
    }
}

std::vector<ViewItem> drawing_order(const RoomView &view) {
    std::vector<ViewItem> items;
    for (size_t f = 0; f < view.faces.size(); ++f)
        items.push_back({ViewItem::face, f});
    for (size_t s = 0; s < view.sources.size(); ++s)
        items.push_back({ViewItem::source, s});
    for (size_t r = 0; r < view.receivers.size(); ++r)
        items.push_back({ViewItem::receiver, r});
    std::stable_sort(items.begin(), items.end(), [&](const ViewItem &a, const ViewItem &b) {
        int la = layer(view, a), lb = layer(view, b);
        return la != lb ? la < lb : depth(view, a) < depth(view, b);
    });
    return items;
}

std::array<double, 3> hsl_colour(double hue, double saturation, double lightness) {
    auto channel = [&](double n) {
        double k = std::fmod(n + hue / 30, 12), a = saturation * std::min(lightness, 1 - lightness);
        return lightness - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
    };
    return {channel(0), channel(8), channel(4)};
}

} // namespace

void check_view_direction(ViewDirection direction, const std::string &name, const std::string &text) {
    if (!std::isfinite(direction.azimuth) || !(std::fabs(direction.elevation) <= 90))
        throw std::invalid_argument(name + ": expected \"azimuth,elevation\" in degrees, the elevation from -90 to "
                                           "90, got \"" + text + "\"");
}

ViewProjection::ViewProjection(ViewDirection from) : direction(from) {
    double azimuth = from.azimuth * degree, elevation = from.elevation * degree;
    eye = {std::cos(elevation) * std::cos(azimuth), std::cos(elevation) * std::sin(azimuth), std::sin(elevation)};
    right = {-std::sin(azimuth), std::cos(azimuth), 0};
    up = cross(eye, right);
}

RoomView room_view(const RoomScene &scene, const std::vector<double> &receiver_radii, ViewDirection from,
                   std::optional<ListenerFrame> listener) {
    const RoomShape &shape = *scene.shape;
    RoomView view;
    view.room = shape.describe();
    view.projection = ViewProjection(from);
    TriangleMesh mesh = shape.boundary_mesh();
    view.faces = flat_faces(mesh);
    for (const FlatFace &face : view.faces)
        view.cut_away.push_back(!face.two_sided && dot(face.normal, view.projection.eye) > 0);
    view.groups = shape.material_names();
    view.group_areas = shape.material_areas();
    view.arrow_length = diagonal(mesh) / 10;
    for (size_t s = 0; s < scene.sources.size(); ++s) {
        const Source &source = scene.sources[s];
        ViewMarker marker{scene.source_name(s), source.position, 0, std::nullopt, std::nullopt,
                          foot(shape, source.position)};
        if (source.directivity)
            marker.front = normalize(source.front);
        view.sources.push_back(marker);
    }
    for (size_t r = 0; r < scene.receivers.size(); ++r) {
        Vec3 at = scene.receivers[r].position;
        view.receivers.push_back({scene.receiver_name(r), at, receiver_radii.at(r), std::nullopt, std::nullopt,
                                  foot(shape, at)});
        if (listener)
            view.receivers.back().front = listener->front(), view.receivers.back().up = listener->up();
    }
    view.order = drawing_order(view);
    return view;
}

std::array<double, 3> group_colour(size_t group) {
    static const std::array<double, 3> palette[] = {
        {0.306, 0.475, 0.655}, {0.949, 0.557, 0.169}, {0.882, 0.341, 0.349}, {0.463, 0.718, 0.698},
        {0.349, 0.631, 0.310}, {0.929, 0.788, 0.282}, {0.690, 0.478, 0.631}, {1.000, 0.616, 0.655},
        {0.612, 0.459, 0.373}, {0.729, 0.690, 0.675}};
    constexpr size_t named = sizeof palette / sizeof palette[0];
    if (group < named)
        return palette[group];
    return hsl_colour(std::fmod(double(group - named) * 137.508, 360), 0.55, 0.55);
}

std::array<double, 3> face_colour(const RoomView &view, size_t face) {
    const ViewProjection &p = view.projection;
    Vec3 light = normalize(p.eye + p.up * 0.8 - p.right * 0.5);
    double shade = 0.7 + 0.3 * std::fabs(dot(view.faces[face].normal, light));
    std::array<double, 3> colour = group_colour(view.faces[face].group);
    for (double &channel : colour)
        channel *= shade;
    return colour;
}

} // namespace room
