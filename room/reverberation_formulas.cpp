#include "room/reverberation_formulas.h"

#include <cmath>

namespace room {
namespace {

double decay_time(const RoomFigures &room, double surface_term) {
    double sixty_db = 24.0 * std::log(10.0);
    return sixty_db * room.volume / (room.speed_of_sound * (surface_term + 4.0 * room.air_coefficient * room.volume));
}

} // namespace

double sabine_time(const RoomFigures &room) { return decay_time(room, room.surface * room.mean_absorption); }

double eyring_time(const RoomFigures &room) {
    return decay_time(room, -room.surface * std::log1p(-room.mean_absorption));
}

double kuttruff_time(const RoomFigures &room, double gamma2) {
    double log_reflection = std::log1p(-room.mean_absorption);
    return decay_time(room, -room.surface * log_reflection * (1.0 + gamma2 * log_reflection / 2.0));
}

} // namespace room
