#include "room_options.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

#include "model/parameter_ranges.h"
#include "room/geometry/mesh_room.h"
#include "room/geometry/obj_file.h"
#include "room/geometry/shoebox.h"
#include "scene_parameters.h"

namespace tool {

room::Vec3 parse_point(const std::string &text, const std::string &option) {
    std::vector<double> v = parse_numbers(text, 3, option);
    for (double x : v)
        if (!std::isfinite(x))
            throw std::invalid_argument(option + ": expected three finite numbers \"x,y,z\", got \"" + text + "\"");
    return {v[0], v[1], v[2]};
}

void require_source_and_receiver(const std::string &command, const std::string &source, const std::string &receiver) {
    if (source.empty() || receiver.empty())
        throw std::invalid_argument(command + ": " + (source.empty() ? "--source" : "--receiver") + " is missing");
}

void check_inside(const room::RoomShape &shape, room::Vec3 point, const std::string &text, const std::string &option) {
    if (!shape.contains(point))
        throw std::invalid_argument(option + ": expected a point inside the room, got \"" + text + "\"");
}

std::unique_ptr<room::RoomShape> build_room_shape(const std::string &command, const std::string &shoebox,
                                                  const std::string &mesh) {
    if (shoebox.empty() == mesh.empty())
        throw std::invalid_argument(command + ": give either --shoebox X,Y,Z or --mesh FILE.obj");
    if (!mesh.empty()) {
        auto room = std::make_unique<room::MeshRoom>(room::load_obj(mesh), mesh);
        if (size_t dropped = room->mesh().zero_area_dropped)
            std::cerr << "acoustic-bsdf: note: " << mesh << ": dropped " << dropped << " triangle(s) of zero area\n";
        return room;
    }
    room::Vec3 size = parse_point(shoebox, "--shoebox");
    if (!(size.x > 0 && size.y > 0 && size.z > 0))
        throw std::invalid_argument("--shoebox: expected three positive sizes \"x,y,z\" in metres, got \"" +
                                    shoebox + "\"");
    return std::make_unique<room::Shoebox>(size);
}

room::BandValues parse_band_values(const std::string &text, const std::string &option, const char *key) {
    size_t count = std::count(text.begin(), text.end(), ',') + 1;
    std::vector<double> v;
    try {
        v = parse_numbers(text, count == room::band_count ? room::band_count : 1, option);
    } catch (const std::invalid_argument &) {
        throw std::invalid_argument(option + ": expected one number or six (one per octave band), got \"" + text +
                                    "\"");
    }
    for (size_t band = 0; band < v.size(); ++band)
        model::check_parameter(v.size() == 1 ? option : option + " at " + number_text(room::band_centres[band]) + " Hz",
                               key, v[band]);
    room::BandValues values = room::all_bands(v[0]);
    if (v.size() == room::band_count)
        std::copy(v.begin(), v.end(), values.begin());
    return values;
}

void check_writable(const std::string &path, const std::string &option) {
    std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (parent.empty())
        parent = ".";
    if (!std::filesystem::is_directory(parent) || access(parent.c_str(), W_OK) != 0)
        throw std::invalid_argument(option + ": expected a file in a writable folder, got \"" + path + "\"");
}

void show_progress(const std::string &label, double done) {
    int filled = int(done * 40);
    std::cerr << "\r" << label << " [" << std::string(filled, '#') << std::string(40 - filled, ' ') << "] "
              << int(done * 100) << "%" << (done >= 1 ? "\n" : "") << std::flush;
}

} // namespace tool
