#include "room/acoustics/air_absorption.h"

#include <cmath>
#include <sstream>
#include <stdexcept>

namespace room {

void check_air(const AirCondition &air, const std::string &name) {
    if (!(air.relative_humidity >= 0 && air.relative_humidity <= 100) ||
        !(air.temperature_celsius > -100 && air.temperature_celsius < 100)) {
        std::ostringstream got;
        got << air.temperature_celsius << " C and " << air.relative_humidity << " %";
        throw std::invalid_argument(name + ": expected a temperature in (-100, 100) C and a humidity in [0, 100] %, "
                                           "got " + got.str());
    }
}

double speed_of_sound(const AirCondition &air) { return 331.3 * std::sqrt(1.0 + air.temperature_celsius / 273.15); }

double air_attenuation_db_per_metre(double f, const AirCondition &air) {
    constexpr double reference_pressure = 101.325, reference_temperature = 293.15, triple_point = 273.16;
    double T = air.temperature_celsius + 273.15;
    double pressure = air.pressure_kpa / reference_pressure;
    double saturation = std::pow(10.0, -6.8346 * std::pow(triple_point / T, 1.261) + 4.6151);
    double h = air.relative_humidity * saturation / pressure; // molar concentration of water vapour, %
    double t = T / reference_temperature;
    double relax_oxygen = pressure * (24.0 + 4.04e4 * h * (0.02 + h) / (0.391 + h));
    double relax_nitrogen = pressure / std::sqrt(t) * (9.0 + 280.0 * h * std::exp(-4.170 * (std::cbrt(1.0 / t) - 1.0)));
    double classical = 1.84e-11 / pressure * std::sqrt(t);
    double oxygen = 0.01275 * std::exp(-2239.1 / T) / (relax_oxygen + f * f / relax_oxygen);
    double nitrogen = 0.1068 * std::exp(-3352.0 / T) / (relax_nitrogen + f * f / relax_nitrogen);
    return 8.686 * f * f * (classical + std::pow(t, -2.5) * (oxygen + nitrogen));
}

BandValues air_energy_coefficients(const AirCondition &air, const BandSet &bands) {
    BandValues m;
    for (size_t band = 0; band < bands.size(); ++band)
        m.push_back(air_attenuation_db_per_metre(bands.exact_centre(band), air) / (10.0 * std::log10(std::exp(1.0))));
    return m;
}

} // namespace room
