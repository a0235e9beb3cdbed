#include "room/acoustics/reverberation_formulas.h"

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

double kuttruff_absorption(RoomFigures room, double t60, double gamma2) {
    // The surface term grows with absorption while −ln(1 − α) < 1/γ², so the
    // time falls there and bisection finds the one crossing.
    double low = 0, high = gamma2 > 0 ? -std::expm1(-1.0 / gamma2) : 1.0 - 1e-12;
    auto time_at = [&](double absorption) {
        room.mean_absorption = absorption;
        return kuttruff_time(room, gamma2);
    };
    if (!(t60 > 0) || t60 < time_at(high))
        return NAN;
    for (int i = 0; i < 100; ++i) {
        double middle = 0.5 * (low + high);
        (time_at(middle) > t60 ? low : high) = middle;
    }
    return 0.5 * (low + high);
}

} // namespace room
