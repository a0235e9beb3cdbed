/*
 * RoomView: a room as its picture shows it, so that a user sees before a
 * run that the sources and receivers are where they meant and that a mesh's
 * groups are what they exported: the flat faces of its surfaces coloured by
 * group, each group's area, the sources (with a directivity's front axis)
 * and the receivers (spheres at the radius a trace uses), each named.
 *
 * The projection is orthographic along a fixed direction: `eye` points from
 * the room to the viewer, at an azimuth from +x towards +y and an elevation
 * above the floor; a point's picture coordinates are p·right (to the right)
 * and p·up (upwards), its depth p·eye (larger is nearer the viewer).
 *
 * Faces are drawn far to near in three layers, so that the inside shows:
 * first the faces whose air side faces the viewer, then the panels standing
 * in the room with the sources and receivers, then, cut away (translucent),
 * the faces between the viewer and the air, whose outer side faces the
 * viewer. Within a layer the order is the depth of the face's centroid.
 */
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "room/geometry/flat_faces.h"
#include "room/geometry/listener_frame.h"
#include "room/tracing/room_scene.h"

namespace room {

struct ViewDirection {
    double azimuth = -60, elevation = 30; ///< degrees
};

/// Throws std::invalid_argument naming `name` unless both angles are finite and the elevation lies in
/// [-90, 90]; `text` is how they were given.
void check_view_direction(ViewDirection direction, const std::string &name, const std::string &text);

struct ViewProjection {
    explicit ViewProjection(ViewDirection from = {});

    ViewDirection direction;
    Vec3 eye, right, up; ///< unit

    double x(Vec3 p) const { return dot(p, right); }
    double y(Vec3 p) const { return dot(p, up); }
    double depth(Vec3 p) const { return dot(p, eye); }
};

struct ViewMarker {
    std::string name;
    Vec3 position;
    double radius = 0;         ///< a receiver's sphere, metres; 0 for a source
    std::optional<Vec3> front; ///< unit: a directional source's front axis, a listener's facing
    std::optional<Vec3> up;    ///< unit: a listener's up, across its front
    std::optional<Vec3> foot;  ///< where a line straight down from it meets the room's surface
};

/// One thing drawn: a face, a source or a receiver, by its index in the view.
struct ViewItem {
    enum Kind { face, source, receiver } kind;
    size_t index;
};

struct RoomView {
    std::string room;                  ///< the shape's description
    ViewProjection projection;
    std::vector<FlatFace> faces;
    std::vector<bool> cut_away;        ///< per face: its outer side faces the viewer
    std::vector<std::string> groups;   ///< the material slots
    std::vector<double> group_areas;   ///< m², from the shape
    std::vector<ViewMarker> sources, receivers;
    double arrow_length = 0;           ///< of a front axis, metres: a tenth of the room's diagonal
    std::vector<ViewItem> order;       ///< what to draw, first to last
};

/// The view of the scene's room and positions; `receiver_radii` are the spheres' radii (TracePlan's);
/// with `listener`, each receiver shows its axes. The scene needs no sources or receivers.
RoomView room_view(const RoomScene &scene, const std::vector<double> &receiver_radii, ViewDirection from = {},
                   std::optional<ListenerFrame> listener = std::nullopt);

/// A group's colour, red, green and blue in [0, 1]: ten distinct hues, then further ones by the golden angle.
std::array<double, 3> group_colour(size_t group);

/// The face's colour: its group's, darker the more the face turns from a light above and behind the viewer,
/// so that walls of one group stay apart.
std::array<double, 3> face_colour(const RoomView &view, size_t face);

} // namespace room
