/*
 * Air: the speed of sound at its temperature, and sound absorption by air,
 * ISO 9613-1:1993 (pure-tone attenuation coefficient at a band's exact
 * midband frequency).
 */
#pragma once

#include <string>

#include "room/acoustics/bands.h"

namespace room {

struct AirCondition {
    double temperature_celsius = 20;
    double relative_humidity = 50; ///< percent
    double pressure_kpa = 101.325;
};

/// The speed of sound without an air condition, m/s.
inline constexpr double standard_speed_of_sound = 343;

/// Throws std::invalid_argument naming `name` unless temperature and humidity are plausible: the one
/// check of an air condition, whichever way it is given.
void check_air(const AirCondition &air, const std::string &name);

/// c = 331.3 sqrt(1 + T / 273.15) m/s, T in degrees Celsius.
double speed_of_sound(const AirCondition &air);

/// Attenuation in dB per metre at frequency f (Hz).
double air_attenuation_db_per_metre(double frequency, const AirCondition &air);

/// The energy attenuation coefficient m per band (1/m): energy falls as exp(-m·distance).
BandValues air_energy_coefficients(const AirCondition &air, const BandSet &bands);

} // namespace room
