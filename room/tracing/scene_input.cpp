#include "room/tracing/scene_input.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "files/json_file.h"
#include "room/acoustics/materials_file.h"
#include "room/geometry/mesh_builders.h"
#include "room/geometry/mesh_reading.h"
#include "room/geometry/shoebox.h"
#include "room/tracing/positions_file.h"

namespace room {
namespace {

std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

bool finite(Vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

std::string point_text(Vec3 p) {
    std::ostringstream text;
    text << p.x << "," << p.y << "," << p.z;
    return text.str();
}

/// Per source and receiver, the error to give when it lies outside the room.
struct Origins {
    std::vector<std::string> sources, receivers;
};

/// How each caller asks for a mesh read as drawn.
std::string read_as_drawn(const InputNames &name) {
    switch (name.style) {
    case InputNames::Style::options:
        return "--no-repair";
    case InputNames::Style::keys:
        return "repair: false";
    case InputNames::Style::arguments:
        break;
    }
    return "repair=False";
}

void check_input(const SceneInput &in) {
    const InputNames &name = in.names;
    const bool options = name.style == InputNames::Style::options;
    int rooms = int(in.shoebox.has_value()) + int(!in.mesh.empty()) + int(!in.polygon.empty());
    if (rooms != 1)
        throw std::invalid_argument(options ? "give either --shoebox X,Y,Z or --mesh FILE.obj"
                                        : name.prefix + "expected one of shoebox, mesh or polygon");
    if (!(in.radius >= 0 && std::isfinite(in.radius)))
        throw std::invalid_argument(name("radius") + ": expected a positive number of metres");
    if (in.front && in.directivity.empty() && !in.directivity_object)
        throw std::invalid_argument(name("front") + ": expected with " + name("directivity") + ", the directivity it turns");
    if (in.weld && in.mesh.empty())
        throw std::invalid_argument(name("weld") + ": expected with " + (options ? "--mesh" : "mesh") +
                                    ", the mesh it repairs");
    if (in.weld)
        check_weld(*in.weld, name("weld"));
    if (in.weld && !in.repair)
        throw std::invalid_argument(name("weld") + ": expected without " +
                                    read_as_drawn(name) +
                                    ", which reads the mesh as drawn");
    if (!in.materials.empty() && in.materials_object)
        throw std::invalid_argument(name("materials") + ": expected a file or an object, not both");
    if (!in.directivity.empty() && in.directivity_object)
        throw std::invalid_argument(name("directivity") + ": expected a file or an object, not both");
    if (in.speed_of_sound && !(*in.speed_of_sound > 0 && std::isfinite(*in.speed_of_sound)))
        throw std::invalid_argument(name("speed_of_sound") + ": expected a positive number of metres per second");
    if (in.air)
        check_air(*in.air, name("air"));
}

Origins add_positions(const SceneInput &in, RoomScene &scene) {
    const InputNames &name = in.names;
    std::shared_ptr<const Directivity> pattern;
    if (!in.directivity.empty())
        pattern = std::make_shared<Directivity>(load_directivity(in.directivity, scene.bands));
    if (in.directivity_object)
        pattern = std::make_shared<Directivity>(
            parse_directivity(in.directivity_object->dump(), name("directivity"), scene.bands));
    Vec3 front_axis = in.front.value_or(Source().front);
    if (!finite(front_axis) || !(length(front_axis) > 0))
        throw std::invalid_argument(name("front") + ": expected a direction of non-zero length");
    Origins origins;
    for (const GivenPoint &given : in.sources) {
        Source source(given.point);
        source.directivity = pattern;
        source.front = front_axis;
        scene.sources.push_back(source);
        origins.sources.push_back(given.outside);
    }
    for (const GivenPoint &given : in.receivers) {
        scene.receivers.emplace_back(given.point, in.radius);
        origins.receivers.push_back(given.outside);
    }
    auto add = [&](const Positions &file, const std::string &where) {
        for (size_t i = 0; i < file.sources.size(); ++i) {
            scene.sources.push_back(file.sources[i]);
            origins.sources.push_back(where + "sources[" + std::to_string(i) +
                                      "].position: expected a point inside the room");
        }
        for (size_t i = 0; i < file.receivers.size(); ++i) {
            scene.receivers.push_back(file.receivers[i]);
            scene.receivers.back().radius = in.radius;
            origins.receivers.push_back(where + "receivers[" + std::to_string(i) +
                                        "].position: expected a point inside the room");
        }
    };
    if (in.positions_object)
        add(positions_from_json(*in.positions_object, in.names.prefix, in.positions_folder, scene.bands),
            in.names.prefix);
    if (!in.positions.empty())
        add(load_positions(in.positions, scene.bands), in.positions + ": ");
    if (in.needs_positions && (scene.sources.empty() || scene.receivers.empty())) {
        const char *missing = scene.sources.empty() ? "source" : "receiver";
        if (!in.positions.empty())
            throw std::invalid_argument(name("positions") + ": " + in.positions + " and the command line give no " +
                                        missing);
        throw std::invalid_argument(name(scene.sources.empty() ? "sources" : "receivers") + ": expected at least one " +
                                    missing);
    }
    return origins;
}

NamedPoints named_points(const RoomScene &scene) {
    NamedPoints named;
    for (size_t s = 0; s < scene.sources.size(); ++s)
        named.push_back({scene.source_name(s), scene.sources[s].position});
    for (size_t r = 0; r < scene.receivers.size(); ++r)
        named.push_back({scene.receiver_name(r), scene.receivers[r].position});
    return named;
}

std::unique_ptr<RoomShape> room_shape(const SceneInput &in, const RoomScene &scene, std::vector<std::string> &notes) {
    const InputNames &name = in.names;
    if (in.shoebox) {
        Vec3 size = *in.shoebox;
        if (!(size.x > 0 && size.y > 0 && size.z > 0) || !finite(size))
            throw std::invalid_argument(name("shoebox") + ": expected three positive sizes \"x,y,z\" in metres, got \"" +
                                        point_text(size) + "\"");
        return std::make_unique<Shoebox>(size);
    }
    if (!in.mesh.empty())
        return read_mesh_room(in.mesh, {in.repair, in.weld.value_or(default_weld_tolerance)}, named_points(scene),
                              notes);
    if (!(in.height > 0 && std::isfinite(in.height)))
        throw std::invalid_argument(name("height") + ": expected the positive height of the " + name("polygon") +
                                    " room in metres");
    if (in.polygon.size() < 3)
        throw std::invalid_argument(name("polygon") + ": expected at least three corners [x, y]");
    // The description is the room's, whichever file or line gave it.
    return mesh_room(prism_mesh(in.polygon, in.height), name("polygon"), "polygon", {false, 0}, named_points(scene),
                     notes);
}

/// Whether the materials, read already, give octave values that the third-octave `set` interpolates.
bool interpolates_octaves(const SceneInput &in, const BandSet &set) {
    if (set.width() != BandSet::Width::third)
        return false;
    for (const std::optional<GivenValues> *given : {&in.absorption, &in.scattering, &in.lobe_width})
        if (given->has_value() && interpolates_octaves((*given)->size(), set))
            return true;
    if (in.materials_object)
        return interpolates_octaves(*in.materials_object, set);
    return !in.materials.empty() && interpolates_octaves(parse_json(read_text_file(in.materials, in.materials),
                                                                    in.materials),
                                                         set);
}

/// "no --materials: every group of the mesh (floor, walls) takes --absorption 0.1 (the default) and ...".
std::string uniform_walls_note(const SceneInput &in, const std::vector<std::string> &groups) {
    auto value = [&](const char *key, const std::optional<GivenValues> &given, double fallback) {
        std::ostringstream text;
        text << in.names(key) << " ";
        if (given)
            text << "as given";
        else
            text << fallback << " (the default)";
        return text.str();
    };
    return "no " + in.names("materials") + ": every group of the mesh (" + joined(groups) + ") takes " +
           value("absorption", in.absorption, default_wall_absorption) + " and " +
           value("scattering", in.scattering, default_wall_scattering) + "; give " + in.names("materials") +
           " for a material per group";
}

std::vector<Material> room_materials(const SceneInput &in, const std::vector<std::string> &names,
                                     const BandSet &set, std::vector<std::string> &notes) {
    const InputNames &name = in.names;
    Material walls;
    walls.absorption = band_values(in.absorption.value_or(GivenValues{default_wall_absorption}), name("absorption"),
                                   model::absorption_key, set);
    walls.scattering = band_values(in.scattering.value_or(GivenValues{default_wall_scattering}), name("scattering"),
                                   model::scattering_key, set);
    walls.specular_lobe_width =
        in.lobe_width ? band_values(*in.lobe_width, name("lobe_width"), model::specular_lobe_width_key, set)
                      : all_bands(model::default_specular_lobe_width, set);
    std::vector<std::string> filling;
    for (auto [key, given] : {std::pair{"absorption", &in.absorption}, std::pair{"scattering", &in.scattering},
                              std::pair{"lobe_width", &in.lobe_width}})
        if (given->has_value())
            filling.push_back(name(key));
    std::string where = in.materials_object ? name("materials") : in.materials;
    auto load = [&](MaterialsFill *fill) {
        if (in.materials_object)
            return parse_materials(in.materials_object->dump(), where, names, set, fill);
        return load_materials(in.materials, names, set, fill);
    };
    if (in.materials.empty() && !in.materials_object) {
        if (!in.mesh.empty() && !in.absorption) // given values were asked for; defaults are said
            notes.push_back(uniform_walls_note(in, names));
        std::vector<Material> every(names.size(), walls);
        for (size_t i = 0; i < names.size(); ++i)
            every[i].name = names[i];
        return every;
    }
    if (filling.empty())
        return load(nullptr);
    MaterialsFill fill{walls, {}};
    std::vector<Material> found;
    try {
        found = load(&fill);
    } catch (const std::invalid_argument &e) {
        load(nullptr); // a fault of the file alone is the file's, not the option's
        throw std::invalid_argument(filling[0] + ": " + e.what());
    }
    if (fill.filled.empty())
        throw std::invalid_argument(filling[0] + ": " + where + " names every group, so " + joined(filling) +
                                    " would be ignored");
    notes.push_back(joined(filling) + " (and the defaults of the others) fill the " +
                    (fill.filled.size() == 1 ? "group " : "groups ") + joined(fill.filled) + ", which " + where +
                    " does not name");
    return found;
}

} // namespace

GivenPoint given_point(Vec3 point, const std::string &name, const std::string &as_given) {
    return {point, name + ": expected a point inside the room, got " + as_given};
}

BandValues band_values(const GivenValues &given, const std::string &name, const char *key, const BandSet &bands) {
    check_given_values(given, key, name);
    return map_band_values(given, bands, name);
}

BuiltScene build_scene(const SceneInput &in) {
    check_input(in);
    BuiltScene built;
    std::vector<std::string> &notes = built.notes;
    RoomScene &scene = built.scene;
    scene.bands = BandSet::parse(in.bands, in.names("bands"));
    // The positions first: a mesh of separate parts is simulated where they are.
    Origins origins = add_positions(in, scene);
    built.shape = room_shape(in, scene, notes);
    scene.shape = built.shape.get();
    for (size_t s = 0; s < scene.sources.size(); ++s)
        if (!built.shape->contains(scene.sources[s].position))
            throw std::invalid_argument(origins.sources[s]);
    for (size_t r = 0; r < scene.receivers.size(); ++r)
        if (!built.shape->contains(scene.receivers[r].position))
            throw std::invalid_argument(origins.receivers[r]);
    scene.materials = room_materials(in, built.shape->material_names(), scene.bands, notes);
    if (interpolates_octaves(in, scene.bands))
        notes.push_back(octave_interpolation_note());
    scene.set_air(in.air);
    if (in.speed_of_sound)
        scene.speed_of_sound = *in.speed_of_sound;
    scene.size_scattering = in.size_scattering;
    if (in.needs_positions)
        scene.check();
    return built;
}

} // namespace room
