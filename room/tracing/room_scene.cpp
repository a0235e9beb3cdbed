#include "room/tracing/room_scene.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

namespace room {
namespace {

std::string point_text(Vec3 p) {
    std::ostringstream text;
    text << p.x << "," << p.y << "," << p.z;
    return text.str();
}

bool finite(Vec3 p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

} // namespace

void RoomScene::check() const {
    if (!shape)
        throw std::invalid_argument("room: no room given");
    if (materials.size() != shape->material_names().size())
        throw std::invalid_argument("room: expected one material per surface group");
    for (const Material &material : materials)
        check_material(material, bands, "material \"" + material.name + "\"");
    if (sources.empty() || receivers.empty())
        throw std::invalid_argument(std::string("room: expected at least one ") + (sources.empty() ? "source" : "receiver"));
    for (size_t s = 0; s < sources.size(); ++s) {
        const Source &source = sources[s];
        if (!finite(source.position) || !shape->contains(source.position))
            throw std::invalid_argument(source_name(s) + ": expected a point inside the " + shape->describe() +
                                        ", got \"" + point_text(source.position) + "\"");
        if (source.directivity && source.directivity->bands() != bands.size())
            throw std::invalid_argument(source_name(s) + ": expected a directivity for the " +
                                        std::to_string(bands.size()) + " bands of the scene");
        if (!finite(source.front) || !(length(source.front) > 0))
            throw std::invalid_argument(source_name(s) + ": expected a front direction of non-zero length, got \"" +
                                        point_text(source.front) + "\"");
    }
    for (size_t r = 0; r < receivers.size(); ++r) {
        const Receiver &receiver = receivers[r];
        if (!finite(receiver.position) || !shape->contains(receiver.position))
            throw std::invalid_argument(receiver_name(r) + ": expected a point inside the " + shape->describe() +
                                        ", got \"" + point_text(receiver.position) + "\"");
        if (!(receiver.radius >= 0 && std::isfinite(receiver.radius)))
            throw std::invalid_argument("receiver radius: expected a positive number of metres");
    }
    if (!(speed_of_sound > 0 && std::isfinite(speed_of_sound)))
        throw std::invalid_argument("speed of sound: expected a positive number");
    if (air)
        check_air(*air, "air");
}

std::string RoomScene::source_name(size_t source) const {
    const std::string &name = sources.at(source).name;
    return name.empty() ? "source " + std::to_string(source + 1) : name;
}

std::string RoomScene::receiver_name(size_t receiver) const {
    const std::string &name = receivers.at(receiver).name;
    return name.empty() ? "receiver " + std::to_string(receiver + 1) : name;
}

double RoomScene::surface_area() const { return shape->surface_area(); }

BandValues RoomScene::mean_absorption() const {
    std::vector<double> areas = shape->material_areas();
    BandValues mean(bands.size(), 0.0);
    for (size_t band = 0; band < bands.size(); ++band) {
        for (size_t i = 0; i < materials.size(); ++i)
            mean[band] += areas[i] * materials[i].absorption.at(band);
        mean[band] /= surface_area();
    }
    return mean;
}

void RoomScene::set_air(std::optional<AirCondition> condition) {
    air = condition;
    speed_of_sound = air ? room::speed_of_sound(*air) : standard_speed_of_sound;
}

BandValues RoomScene::air_coefficients() const {
    return air ? air_energy_coefficients(*air, bands) : all_bands(0.0, bands);
}

double RoomScene::distance(size_t source, size_t receiver) const {
    return length(receivers.at(receiver).position - sources.at(source).position);
}

double RoomScene::directivity_factor(size_t source, size_t receiver, size_t band) const {
    return directivity_towards(source, normalize(receivers.at(receiver).position - sources.at(source).position), band);
}

double RoomScene::directivity_towards(size_t source, Vec3 direction, size_t band) const {
    const Source &s = sources.at(source);
    return s.directivity ? s.directivity->factor(band, dot(direction, normalize(s.front))) : 1.0;
}

double default_receiver_radius(double volume, uint64_t rays, double speed_of_sound, double bin_width) {
    constexpr double crossings_per_bin = 100;
    double radius = std::sqrt(crossings_per_bin * volume / (M_PI * double(rays) * speed_of_sound * bin_width));
    return std::min(radius, std::cbrt(volume) / 8);
}

} // namespace room
