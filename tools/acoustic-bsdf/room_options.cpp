#include "room_options.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "model/parameters.h"
#include "room/acoustics/materials_file.h"
#include "room/geometry/mesh_parts.h"
#include "room/geometry/mesh_room.h"
#include "room/geometry/obj_file.h"
#include "room/geometry/shoebox.h"
#include "room/tracing/positions_file.h"
#include "scene_parameters.h"

namespace tool {
namespace {

std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

room::Vec3 parse_point(const std::string &text, const std::string &option) {
    std::vector<double> v = parse_numbers(text, 3, option);
    for (double x : v)
        if (!std::isfinite(x))
            throw std::invalid_argument(option + ": expected three finite numbers \"x,y,z\", got \"" + text + "\"");
    return {v[0], v[1], v[2]};
}

room::BandValues parse_band_values(const std::string &text, const std::string &option, const char *key,
                                   const room::BandSet &bands) {
    size_t count = std::count(text.begin(), text.end(), ',') + 1;
    std::vector<double> v;
    try {
        if (count != 1 && count != 6 && count != 8 && count != 18)
            throw std::invalid_argument(text);
        v = parse_numbers(text, count, option);
    } catch (const std::invalid_argument &) {
        throw std::invalid_argument(option + ": expected one number or six, eight or eighteen (one per band: octaves "
                                             "125 Hz to 4 kHz, 63 Hz to 8 kHz, third octaves 100 Hz to 5 kHz), got \"" +
                                    text + "\"");
    }
    room::check_given_values(v, key, option);
    return room::map_band_values(v, bands, option);
}

std::optional<room::AirCondition> parse_air(const std::string &text) {
    if (text.empty())
        return std::nullopt;
    std::vector<double> v;
    try {
        v = parse_numbers(text, 2, "--air");
    } catch (const std::invalid_argument &) {
        throw std::invalid_argument("--air: expected \"temperature,humidity\" (degrees Celsius, percent), got \"" +
                                    text + "\"");
    }
    if (!(v[1] >= 0 && v[1] <= 100) || !(v[0] > -100 && v[0] < 100))
        throw std::invalid_argument("--air: expected a temperature in (-100, 100) C and a humidity in [0, 100] %, "
                                    "got \"" + text + "\"");
    return room::AirCondition{v[0], v[1]};
}

SceneOptions::SceneOptions(std::string default_absorption)
    : absorption(std::move(default_absorption)), lobe_width(number_text(model::default_specular_lobe_width)) {}

void SceneOptions::add_to(CLI::App &cmd) {
    m_command = &cmd;
    cmd.add_option("--shoebox", shoebox, "Box room of size X,Y,Z metres, corner at the origin");
    cmd.add_option("--mesh", mesh, "Closed triangle mesh room (OBJ); its groups name the materials");
    cmd.add_option("--materials", materials,
                   "JSON materials by group (or shoebox wall x_min, x_max, y_min, y_max, floor, ceiling), "
                   "e.g. {\"floor\": {\"absorption\": 0.3}, \"default\": {\"absorption\": 0.1}}, values as "
                   "--absorption takes them; with --absorption, --scattering or --lobe-width, those fill the groups "
                   "it does not name");
    cmd.add_option("--source", sources, "Source position x,y,z (m); repeat for several sources");
    cmd.add_option("--receiver", receivers, "Receiver position x,y,z (m); repeat for several receivers");
    cmd.add_option("--positions", positions,
                   "JSON sources and receivers: {\"sources\": [{\"position\": [x,y,z]}], \"receivers\": [...]}");
    cmd.add_option("--absorption", absorption,
                   "Absorption of every wall: one value, or 6, 8 or 18, one per band of the octaves 125 Hz to "
                   "4 kHz, 63 Hz to 8 kHz or the thirds 100 Hz to 5 kHz, mapped onto --bands")
        ->capture_default_str();
    cmd.add_option("--scattering", scattering, "Scattering of every wall: one value, or 6, 8 or 18 as --absorption")
        ->capture_default_str();
    cmd.add_option("--lobe-width", lobe_width, "specular_lobe_width of every wall: one value, or 6, 8 or 18 as --absorption")
        ->capture_default_str();
    cmd.add_option("--bands", bands,
                   "Frequency bands: octave (125 Hz to 4 kHz), third (100 Hz to 5 kHz), octave:63-8000, "
                   "third:FROM-TO or a list of centres such as 500,1000")
        ->capture_default_str();
    cmd.add_option("--directivity", directivity,
                   "JSON directivity of the --source sources: gains in dB over angles from the front axis");
    cmd.add_option("--front", front, "Front direction x,y,z of the --source sources' directivity (default 1,0,0)");
    cmd.add_option("--radius", radius,
                   "Receiver radius in metres (0: sqrt(100 V / (pi N c dt)), 100 crossings per 1 ms bin, "
                   "at most V^(1/3) / 8)");
    cmd.add_option("--air", air,
                   "Air at temperature,humidity (C, %), e.g. 20,50: absorption by ISO 9613-1, and the speed of "
                   "sound 331.3 sqrt(1 + T/273.15) m/s (343 m/s without --air)");
}

bool SceneOptions::given(const char *option) const { return m_command && m_command->count(option) > 0; }

void SceneOptions::require_positions(const std::string &command) const {
    if (sources.empty() && positions.empty())
        throw std::invalid_argument(command + ": --source is missing");
    if (receivers.empty() && positions.empty())
        throw std::invalid_argument(command + ": --receiver is missing");
}

void SceneOptions::check_options(const std::string &command, bool positions) const {
    if (positions)
        require_positions(command);
    if (!mesh.empty() && shoebox.empty() && materials.empty() && !given("--absorption"))
        throw std::invalid_argument("--materials: expected a JSON file of materials by group with --mesh");
    if (!(radius >= 0 && std::isfinite(radius)))
        throw std::invalid_argument("--radius: expected a positive number of metres");
    if (!front.empty() && directivity.empty())
        throw std::invalid_argument("--front: expected with --directivity, the directivity it turns");
    if (shoebox.empty() == mesh.empty())
        throw std::invalid_argument(command + ": give either --shoebox X,Y,Z or --mesh FILE.obj");
}

SceneOptions::Origins SceneOptions::add_positions(room::RoomScene &scene) const {
    std::shared_ptr<const room::Directivity> pattern;
    if (!directivity.empty())
        pattern = std::make_shared<room::Directivity>(room::load_directivity(directivity, scene.bands));
    room::Vec3 front_axis = front.empty() ? room::Vec3{1, 0, 0} : parse_point(front, "--front");
    if (!(length(front_axis) > 0))
        throw std::invalid_argument("--front: expected a direction of non-zero length, got \"" + front + "\"");
    Origins origins;
    for (const std::string &text : sources) {
        room::Source source(parse_point(text, "--source"));
        source.directivity = pattern;
        source.front = front_axis;
        scene.sources.push_back(source);
        origins.sources.push_back("--source: expected a point inside the room, got \"" + text + "\"");
    }
    for (const std::string &text : receivers) {
        scene.receivers.emplace_back(parse_point(text, "--receiver"), radius);
        origins.receivers.push_back("--receiver: expected a point inside the room, got \"" + text + "\"");
    }
    if (positions.empty())
        return origins;
    room::Positions file = room::load_positions(positions, scene.bands);
    for (size_t i = 0; i < file.sources.size(); ++i) {
        scene.sources.push_back(file.sources[i]);
        origins.sources.push_back(positions + ": sources[" + std::to_string(i) +
                                  "].position: expected a point inside the room");
    }
    for (size_t i = 0; i < file.receivers.size(); ++i) {
        scene.receivers.push_back(file.receivers[i]);
        scene.receivers.back().radius = radius;
        origins.receivers.push_back(positions + ": receivers[" + std::to_string(i) +
                                    "].position: expected a point inside the room");
    }
    if (scene.sources.empty() || scene.receivers.empty())
        throw std::invalid_argument("--positions: " + positions + " and the command line give no " +
                                    (scene.sources.empty() ? "source" : "receiver"));
    return origins;
}

std::unique_ptr<room::RoomShape> SceneOptions::room_shape(const room::RoomScene &scene) const {
    if (mesh.empty()) {
        room::Vec3 size = parse_point(shoebox, "--shoebox");
        if (!(size.x > 0 && size.y > 0 && size.z > 0))
            throw std::invalid_argument("--shoebox: expected three positive sizes \"x,y,z\" in metres, got \"" +
                                        shoebox + "\"");
        return std::make_unique<room::Shoebox>(size);
    }
    room::TriangleMesh triangles = room::load_obj(mesh);
    if (triangles.zero_area_dropped)
        std::cerr << "acoustic-bsdf: note: " << mesh << ": dropped " << triangles.zero_area_dropped
                  << " triangle(s) of zero area" << std::endl;
    room::check_closed(triangles, mesh);
    std::vector<std::pair<std::string, room::Vec3>> named;
    for (size_t s = 0; s < scene.sources.size(); ++s)
        named.push_back({scene.source_name(s), scene.sources[s].position});
    for (size_t r = 0; r < scene.receivers.size(); ++r)
        named.push_back({scene.receiver_name(r), scene.receivers[r].position});
    room::PartChoice part = room::choose_part(triangles, named, mesh);
    if (part.parts > 1)
        std::cerr << "acoustic-bsdf: note: " << mesh << " has " << part.parts << " separate closed parts; simulating part "
                  << part.part + 1 << " (" << part.volume << " m3), which holds every source and receiver" << std::endl;
    return std::make_unique<room::MeshRoom>(std::move(part.mesh), mesh);
}

std::vector<room::Material> SceneOptions::room_materials(const std::vector<std::string> &names,
                                                         const room::BandSet &set) const {
    room::Material walls;
    walls.absorption = parse_band_values(absorption, "--absorption", model::absorption_key, set);
    walls.scattering = parse_band_values(scattering, "--scattering", model::scattering_key, set);
    walls.specular_lobe_width = parse_band_values(lobe_width, "--lobe-width", model::specular_lobe_width_key, set);
    std::vector<std::string> filling;
    for (const char *option : {"--absorption", "--scattering", "--lobe-width"})
        if (given(option))
            filling.push_back(option);
    if (materials.empty()) {
        std::vector<room::Material> every(names.size(), walls);
        for (size_t i = 0; i < names.size(); ++i)
            every[i].name = names[i];
        return every;
    }
    if (filling.empty())
        return room::load_materials(materials, names, set);
    room::MaterialsFill fill{walls, {}};
    std::vector<room::Material> found;
    try {
        found = room::load_materials(materials, names, set, &fill);
    } catch (const std::invalid_argument &e) {
        throw std::invalid_argument(filling[0] + ": " + e.what());
    }
    if (fill.filled.empty())
        throw std::invalid_argument(filling[0] + ": " + materials + " names every group, so " + joined(filling) +
                                    " would be ignored");
    std::cerr << "acoustic-bsdf: note: " << joined(filling) << " (and the defaults of the others) fill the "
              << (fill.filled.size() == 1 ? "group " : "groups ") << joined(fill.filled) << ", which " << materials
              << " does not name" << std::endl;
    return found;
}

BuiltScene SceneOptions::build(const std::string &command, bool positions) const {
    check_options(command, positions);
    BuiltScene built;
    room::RoomScene &scene = built.scene;
    scene.bands = room::BandSet::parse(bands, "--bands");
    // The positions first: a mesh of separate parts is simulated where they are.
    Origins origins = add_positions(scene);
    built.shape = room_shape(scene);
    scene.shape = built.shape.get();
    for (size_t s = 0; s < scene.sources.size(); ++s)
        if (!built.shape->contains(scene.sources[s].position))
            throw std::invalid_argument(origins.sources[s]);
    for (size_t r = 0; r < scene.receivers.size(); ++r)
        if (!built.shape->contains(scene.receivers[r].position))
            throw std::invalid_argument(origins.receivers[r]);
    scene.materials = room_materials(built.shape->material_names(), scene.bands);
    scene.set_air(parse_air(air));
    if (positions)
        scene.check();
    return built;
}

void show_progress(const std::string &label, double done) {
    int filled = int(done * 40);
    std::cerr << "\r" << label << " [" << std::string(filled, '#') << std::string(40 - filled, ' ') << "] "
              << int(done * 100) << "%" << (done >= 1 ? "\n" : "") << std::flush;
}

} // namespace tool
