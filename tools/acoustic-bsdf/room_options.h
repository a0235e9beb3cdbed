/*
 * Options shared by the room commands: the room (a shoebox or a mesh), its
 * materials (a file, the --absorption, --scattering and --lobe-width of
 * every wall, or both: the options fill the groups the file does not name),
 * the sources and receivers (repeatable, or from a positions file), the
 * bands, a source directivity and the air; and a progress bar on the
 * terminal.
 */
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "room/acoustics/bands.h"
#include "room/geometry/room_shape.h"
#include "room/geometry/vec3.h"
#include "room/output/impulse_response.h"
#include "room/tracing/room_scene.h"
#include "room/tracing/scene_input.h"

namespace tool {

/// "x,y,z" as a point; `option` names the option in the error.
room::Vec3 parse_point(const std::string &text, const std::string &option);

/// One number for every band, or six, eight or eighteen mapped onto `bands`, each a valid value of the
/// model's parameter `key` (model/parameters/parameter_ranges.h).
room::BandValues parse_band_values(const std::string &text, const std::string &option, const char *key,
                                   const room::BandSet &bands = room::BandSet::octaves());

/// "temperature,humidity" (degrees Celsius, percent); none when `text` is empty.
std::optional<room::AirCondition> parse_air(const std::string &text);

using room::BuiltScene;

/// The numbers of a per-band option as given: one, or six, eight or eighteen.
std::vector<double> parse_band_value_list(const std::string &text, const std::string &option);

struct SceneOptions {
    std::string shoebox, mesh, materials, positions, air, bands, directivity, front;
    std::vector<std::string> sources, receivers;
    std::string absorption, scattering, lobe_width; ///< shown as the defaults; given ones fill the walls
    double radius = 0, weld = 0;
    bool no_repair = false;

    /// The defaults of the scene input and of the walls' materials.
    SceneOptions();

    /// Adds the options to `command`.
    void add_to(CLI::App &command);
    /// Throws "`command`: --source is missing" (or --receiver) unless both are given somehow.
    void require_positions(const std::string &command) const;
    /// The scene as the options give it, numbers read; `command` names it in errors. Without
    /// `with_positions` the scene may have no sources and receivers (another input gives them).
    room::SceneInput input(const std::string &command, bool with_positions = true) const;
    /// The scene they describe. Notes for the user go to standard error.
    BuiltScene build(const std::string &command, bool with_positions = true) const;

private:
    bool given(const char *option) const;

    CLI::App *m_command = nullptr;
};

/// "normalised" (or "normalized") or "absolute"; `option` names the option in the error.
room::WavLevel parse_wav_level(const std::string &text, const std::string &option);

/// Draws "label [#####     ] 50%" over itself on standard error; a newline once done.
void show_progress(const std::string &label, double done);

} // namespace tool
