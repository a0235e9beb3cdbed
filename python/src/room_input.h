/*
 * A room and what a simulation, fit or calibration adds to it, from
 * Python's arguments to the library's one scene input: points, per-band
 * values, documents given as JSON text or a path, the air. Conversion only:
 * the checks and defaults are the scene input's, and messages name the
 * arguments as Python gives them ("receivers[1]").
 */
#pragma once

#include <pybind11/pybind11.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "room/tracing/scene_input.h"

namespace binding {

/// A JSON value as the Python object json.loads gives.
pybind11::object json_object(const nlohmann::json &value);

/// (x, y, z) in metres; `what` names it in errors.
room::Vec3 point(pybind11::handle value, const std::string &what);

/// A document that Python gave as JSON text: a file's path, or the text itself.
void set_document(const std::string &text, bool from_file, std::string &path, std::optional<nlohmann::json> &object,
                  const std::string &name);

/// (temperature, humidity) in degrees Celsius and percent; none for None.
std::optional<room::AirCondition> air_condition(pybind11::handle air);

/// A room and its materials as Python gives them: the room half of a scene input, which every simulation,
/// fit and calibration completes with its own sources, receivers and bands.
class Room {
public:
    explicit Room(room::SceneInput input);

    static Room shoebox(pybind11::handle size, pybind11::handle materials, bool from_file, pybind11::handle absorption,
                        pybind11::handle scattering, pybind11::handle lobe_width, bool size_scattering);
    static Room mesh(const std::string &path, const std::string &materials, bool from_file,
                     std::optional<double> weld, bool repair, bool size_scattering);

    /// What reading the room repaired, and what it holds.
    const std::vector<std::string> &notes() const { return m_room.notes; }
    std::vector<std::string> material_names() const { return m_room.shape->material_names(); }
    double volume() const { return m_room.shape->volume(); }
    double surface_area() const { return m_room.shape->surface_area(); }
    std::string describe() const { return m_room.shape->describe(); }
    std::string materials_text() const;

    /// The scene input of this room, for a simulation, fit or calibration to complete.
    room::SceneInput input() const;

private:
    room::SceneInput m_input;
    room::BuiltScene m_room; // in octave bands, for the room's figures and materials
};

/// Adds every point of `sources` and `receivers` (lists of points) to `in`, named "sources[0]", ...
void add_positions(room::SceneInput &in, pybind11::handle sources, pybind11::handle receivers);

/// The scene of a simulation, fit or calibration; its shape goes to `keep`, which the scene points into.
room::RoomScene built_scene(const room::SceneInput &in, std::shared_ptr<const room::RoomShape> &keep);

} // namespace binding
