/*
 * Sound absorption by air, ISO 9613-1:1993 (pure-tone attenuation
 * coefficient at the band centre frequency).
 */
#pragma once

#include "room/acoustics/bands.h"

namespace room {

struct AirCondition {
    double temperature_celsius = 20;
    double relative_humidity = 50; ///< percent
    double pressure_kpa = 101.325;
};

/// Attenuation in dB per metre at frequency f (Hz).
double air_attenuation_db_per_metre(double frequency, const AirCondition &air);

/// The energy attenuation coefficient m per band (1/m): energy falls as exp(-m·distance).
BandValues air_energy_coefficients(const AirCondition &air);

} // namespace room
