#include "room/tracing/room_scene.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include "room/acoustics/reverberation_formulas.h"

namespace room {
namespace {

std::string point_text(Vec3 p) {
    std::ostringstream text;
    text << p.x << "," << p.y << "," << p.z;
    return text.str();
}

} // namespace

void RoomScene::check() const {
    if (!shape)
        throw std::invalid_argument("room: no room given");
    if (materials.size() != shape->material_names().size())
        throw std::invalid_argument("room: expected one material per surface group");
    for (const Material &material : materials)
        check_material(material, "material \"" + material.name + "\"");
    if (!shape->contains(source.position))
        throw std::invalid_argument("source: expected a point inside the " + shape->describe() + ", got \"" +
                                    point_text(source.position) + "\"");
    if (!shape->contains(receiver.position))
        throw std::invalid_argument("receiver: expected a point inside the " + shape->describe() + ", got \"" +
                                    point_text(receiver.position) + "\"");
    if (!(receiver.radius >= 0 && std::isfinite(receiver.radius)))
        throw std::invalid_argument("receiver radius: expected a positive number of metres");
    if (!(speed_of_sound > 0 && std::isfinite(speed_of_sound)))
        throw std::invalid_argument("speed of sound: expected a positive number");
    if (air && !(air->relative_humidity >= 0 && air->relative_humidity <= 100))
        throw std::invalid_argument("air: expected a relative humidity in [0, 100] %");
    if (air && !(air->temperature_celsius > -273.15 && air->temperature_celsius < 200))
        throw std::invalid_argument("air: expected a temperature in degrees Celsius");
}

double RoomScene::surface_area() const { return shape->surface_area(); }

BandValues RoomScene::mean_absorption() const {
    std::vector<double> areas = shape->material_areas();
    BandValues mean{};
    for (size_t band = 0; band < band_count; ++band) {
        for (size_t i = 0; i < materials.size(); ++i)
            mean[band] += areas[i] * materials[i].absorption[band];
        mean[band] /= surface_area();
    }
    return mean;
}

BandValues RoomScene::air_coefficients() const { return air ? air_energy_coefficients(*air) : all_bands(0.0); }

double RoomScene::receiver_radius(uint64_t rays, double bin_width) const {
    return receiver.radius > 0 ? receiver.radius
                               : default_receiver_radius(shape->volume(), rays, speed_of_sound, bin_width);
}

double RoomScene::automatic_max_time() const {
    BandValues absorption = mean_absorption(), air = air_coefficients();
    double longest = 0;
    for (size_t band = 0; band < band_count; ++band) {
        RoomFigures figures{shape->volume(), surface_area(), absorption[band], air[band], speed_of_sound};
        longest = std::max(longest, eyring_time(figures));
    }
    return std::clamp(1.5 * longest, 0.3, 10.0);
}

double default_receiver_radius(double volume, uint64_t rays, double speed_of_sound, double bin_width) {
    constexpr double crossings_per_bin = 100;
    double radius = std::sqrt(crossings_per_bin * volume / (M_PI * double(rays) * speed_of_sound * bin_width));
    return std::min(radius, std::cbrt(volume) / 8);
}

} // namespace room
