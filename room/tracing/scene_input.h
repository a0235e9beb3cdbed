/*
 * SceneInput: a room to simulate as a user gives it, through the room
 * command's options, a batch job's keys or the Python package's arguments,
 * and the one way it becomes a RoomScene, with the same checks and the same
 * messages for all: the room (a shoebox, a closed mesh, or a prism over a
 * polygon), its materials (a file or an object by group, values for every
 * wall, or both: the values fill the groups the file does not name), the
 * sources and receivers (points, or entries as in a positions file), the
 * bands, a directivity and the air.
 *
 * Messages name each input as its caller gave it (InputNames): "--lobe-width"
 * on the command line, "jobs.jsonl:3: lobe_width" in a job,
 * "specular_lobe_width" from Python.
 */
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "room/acoustics/air_absorption.h"
#include "room/geometry/room_shape.h"
#include "room/tracing/input_names.h"
#include "room/tracing/room_scene.h"

namespace room {

/// A point as given, with the message to give when it lies outside the room.
struct GivenPoint {
    Vec3 point;
    std::string outside;
};

/// The point `point` that the input `name` gives, shown in its message as the caller wrote it (`as_given`).
GivenPoint given_point(Vec3 point, const std::string &name, const std::string &as_given);

/// One number for every band, or a list for 6, 8 or 18 bands, as given.
using GivenValues = std::vector<double>;

struct SceneInput {
    InputNames names;

    std::optional<Vec3> shoebox;
    std::string mesh;                                 ///< an OBJ file
    bool repair = true;                               ///< of the mesh: welded, split, slivers removed
    std::optional<double> weld;                       ///< the repair's tolerance, metres (default 1 mm)
    std::vector<std::pair<double, double>> polygon;   ///< a floor plan, with `height`
    double height = 0;

    std::string materials;                            ///< a file
    std::optional<nlohmann::json> materials_object;   ///< the same, given in place
    /// Every wall's values; given ones fill the groups that the materials do not name.
    /// Without any, the walls take default_wall_absorption and default_wall_scattering.
    std::optional<GivenValues> absorption, scattering, lobe_width;

    std::vector<GivenPoint> sources, receivers;       ///< points; `directivity` and `front` turn these sources
    std::optional<nlohmann::json> positions_object;   ///< {"sources": [...], "receivers": [...]} in place
    std::string positions;                            ///< a file of the same
    std::string positions_folder = ".";               ///< where paths in `positions_object` start

    std::string bands = "octave";
    std::string directivity;                          ///< a file
    std::optional<nlohmann::json> directivity_object; ///< the same, given in place
    std::optional<Vec3> front;
    double radius = 0;                                ///< 0: the default for the run
    std::optional<AirCondition> air;
    std::optional<double> speed_of_sound;             ///< m/s; none: that of the air
    bool size_scattering = true;                      ///< RoomScene::size_scattering
    /// False when another input (a measurement file) gives the sources and receivers: the scene may then
    /// have none, and is not checked as one to trace.
    bool needs_positions = true;
};

/// A room to simulate and what it is made of; the scene points into `shape`.
struct BuiltScene {
    std::unique_ptr<RoomShape> shape;
    RoomScene scene;
    std::vector<std::string> notes; ///< for the user: a mesh of several parts, values that fill groups
};

/// The scene the input describes. Throws std::invalid_argument naming the input.
BuiltScene build_scene(const SceneInput &input);

/// The values of the model's parameter `key` as given, each checked in the band it was given for
/// (check_given_values), in every band of `bands`; `name` names them.
BandValues band_values(const GivenValues &given, const std::string &name, const char *key, const BandSet &bands);

} // namespace room
