#include "room_options.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <stdexcept>

#include "files/json_file.h"
#include "model/parameters/parameters.h"
#include "scene_parameters.h"

namespace tool {
// parse_numbers settles that there are exactly three fields. The finiteness test is needed on top,
// because std::from_chars underneath reads "inf" and "nan" as numbers.
room::Vec3 parse_point(const std::string &text, const std::string &option) {
    std::vector<double> v = parse_numbers(text, 3, option);
    for (double x : v)
        if (!std::isfinite(x))
            throw std::invalid_argument(option + ": expected three finite numbers \"x,y,z\", got \"" + text + "\"");
    return {v[0], v[1], v[2]};
}

std::vector<double> parse_band_value_list(const std::string &text, const std::string &option) {
    size_t count = std::count(text.begin(), text.end(), ',') + 1;
    try {
        if (!room::band_value_count(count))
            throw std::invalid_argument(text);
        return parse_numbers(text, count, option);
    } catch (const std::invalid_argument &) {
        throw std::invalid_argument(option + ": expected " + room::band_values_expected() + ", got \"" + text + "\"");
    }
}

room::BandValues parse_band_values(const std::string &text, const std::string &option, const char *key,
                                   const room::BandSet &bands) {
    return room::band_values(parse_band_value_list(text, option), option, key, bands);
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
    return room::AirCondition{v[0], v[1]};
}

SceneOptions::SceneOptions()
    : bands(room::SceneInput().bands), absorption(number_text(room::default_wall_absorption)),
      scattering(number_text(room::default_wall_scattering)),
      lobe_width(number_text(model::default_specular_lobe_width)) {}

void SceneOptions::add_to(CLI::App &cmd) {
    m_command = &cmd;
    cmd.add_option("--shoebox", shoebox, "Box room of size X,Y,Z metres, corner at the origin");
    cmd.add_option("--mesh", mesh,
                   "Closed triangle mesh room (OBJ); its groups name the materials (without --materials every group "
                   "takes --absorption and --scattering, with a note); closed parts inside the room are obstacles, "
                   "open surfaces two-sided panels");
    cmd.add_option("--weld", weld,
                   "Repair of the --mesh: weld vertices within this distance, split edges at the vertices as near "
                   "them, remove the triangles left without area (default 0.001, 1 mm)")
        ->type_name("METRES");
    cmd.add_flag("--no-repair", no_repair,
                 "Read the --mesh as drawn: only vertices at equal positions merged, triangles of zero area dropped");
    cmd.add_option("--materials", materials,
                   "JSON materials by group (or shoebox wall x_min, x_max, y_min, y_max, floor, ceiling): a file, "
                   "or the object itself, e.g. '{\"floor\": \"carpet on concrete\", \"default\": {\"absorption\": "
                   "0.1}}'; values as "
                   "--absorption takes them, or a material of the library by name (acoustic-bsdf materials); with "
                   "--absorption, --scattering or --lobe-width, those fill the groups it does not name");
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
    cmd.add_option("--size-scattering", size_scattering,
                   "on: each reflection adds the scattering of its face's finite size, which diffraction at the "
                   "face's edges gives below a frequency that rises as the face is smaller and the sound more "
                   "oblique (Christensen and Rindel 2005); off: the materials' scattering alone")
        ->type_name("on|off")
        ->capture_default_str();
    cmd.add_option("--bands", bands,
"Frequency bands: " + room::band_set_forms())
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

// Tells a typed value from a default: --absorption 0.1 counts as given even where it equals the
// default. Before add_to the answer is false.
bool SceneOptions::given(const char *option) const { return m_command && m_command->count(option) > 0; }

// A positions file satisfies both tests by its name alone; its content is not looked at here.
void SceneOptions::require_positions(const std::string &command) const {
    if (sources.empty() && positions.empty())
        throw std::invalid_argument(command + ": --source is missing");
    if (receivers.empty() && positions.empty())
        throw std::invalid_argument(command + ": --receiver is missing");
}

room::SceneInput SceneOptions::input(const std::string &command, bool with_positions) const {
    if (with_positions)
        require_positions(command);
    if (shoebox.empty() == mesh.empty())
        throw std::invalid_argument(command + ": give either --shoebox X,Y,Z or --mesh FILE.obj");
    room::SceneInput in;
    if (!shoebox.empty())
        in.shoebox = parse_point(shoebox, "--shoebox");
    in.mesh = mesh;
    in.repair = !no_repair;
    if (given("--weld"))
        in.weld = weld;
    // Given in place, as the help's example shows it, or a file.
    if (size_t first = materials.find_first_not_of(" \t\n"); first != std::string::npos && materials[first] == '{')
        in.materials_object = room::parse_json(materials, "--materials");
    else
        in.materials = materials;
    if (given("--absorption"))
        in.absorption = parse_band_value_list(absorption, "--absorption");
    if (given("--scattering"))
        in.scattering = parse_band_value_list(scattering, "--scattering");
    if (given("--lobe-width"))
        in.lobe_width = parse_band_value_list(lobe_width, "--lobe-width");
    if (size_scattering != "on" && size_scattering != "off")
        throw std::invalid_argument("--size-scattering: expected on or off, got \"" + size_scattering + "\"");
    in.size_scattering = size_scattering == "on";
    for (const std::string &text : sources)
        in.sources.push_back(room::given_point(parse_point(text, "--source"), "--source", "\"" + text + "\""));
    for (const std::string &text : receivers)
        in.receivers.push_back(room::given_point(parse_point(text, "--receiver"), "--receiver", "\"" + text + "\""));
    in.positions = positions;
    in.bands = bands;
    in.directivity = directivity;
    if (!front.empty())
        in.front = parse_point(front, "--front");
    in.radius = radius;
    in.air = parse_air(air);
    in.needs_positions = with_positions;
    return in;
}

BuiltScene SceneOptions::build(const std::string &command, bool with_positions) const {
    BuiltScene built = room::build_scene(input(command, with_positions));
    for (const std::string &note : built.notes)
        std::cerr << "acoustic-bsdf: note: " << note << std::endl;
    return built;
}

room::WavLevel parse_wav_level(const std::string &text, const std::string &option) {
    if (text == "normalised" || text == "normalized")
        return room::WavLevel::normalised;
    if (text == "absolute")
        return room::WavLevel::absolute;
    throw std::invalid_argument(option + ": expected normalised or absolute, got \"" + text + "\"");
}

// done must lie in [0, 1], since 40 - filled is used as a string length. At 0.5 the bar has 20
// marks and 20 blanks and shows 50%; the carriage return lets the next call overwrite it.
void show_progress(const std::string &label, double done) {
    int filled = int(done * 40);
    std::cerr << "\r" << label << " [" << std::string(filled, '#') << std::string(40 - filled, ' ') << "] "
              << int(done * 100) << "%" << (done >= 1 ? "\n" : "") << std::flush;
}

} // namespace tool
