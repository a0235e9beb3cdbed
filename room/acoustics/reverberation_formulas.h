/*
 * The classical predictions of the reverberation time T60 (s) from the
 * room's volume V, surface S, mean absorption α, air attenuation m (1/m) and
 * the speed of sound c:
 *   Sabine:   T = 24 ln10 V / (c (S α + 4 m V))
 *   Eyring:   T = 24 ln10 V / (c (−S ln(1 − α) + 4 m V))
 *   Kuttruff: Eyring with the surface term times (1 + γ² ln(1 − α) / 2), γ² the
 *             relative variance of the free path lengths (Kuttruff, Room Acoustics, eq. 5.47).
 */
#pragma once

namespace room {

struct RoomFigures {
    double volume, surface, mean_absorption, air_coefficient = 0, speed_of_sound = 343;
};

double sabine_time(const RoomFigures &room);
double eyring_time(const RoomFigures &room);
double kuttruff_time(const RoomFigures &room, double free_path_relative_variance);

/// The mean absorption for which Kuttruff's formula gives `t60` (the room's
/// own mean absorption is ignored); NaN when no absorption in [0, 1) does.
double kuttruff_absorption(RoomFigures room, double t60, double free_path_relative_variance);

} // namespace room
