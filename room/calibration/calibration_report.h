/*
 * The calibration's report, as tables or JSON: per band what was fitted
 * (or held, and why), per pair, band and parameter the measured value
 * beside the simulations before and after with their standard errors and
 * errors in JND (held-out pairs apart), the mean |error| per parameter, and
 * the sensitivities, largest first.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "room/calibration/calibration.h"

namespace room::calibration {

/// One step of a calibration as progress shows it: "fitting 1 kHz: step 3, objective 13.46 JND²".
std::string step_text(const CalibrationStep &step, const BandSet &set);

void print_calibration(std::ostream &out, const Calibration &c, const std::vector<std::string> &materials);
nlohmann::json calibration_json(const Calibration &c, const std::vector<std::string> &materials);

/// Per band, d(parameter) / d(value) of every material's absorption and scattering, largest first.
/// `set`: what the bands' indices count.
void print_sensitivities(std::ostream &out, const std::vector<BandCalibration> &bands,
                         const std::vector<std::string> &materials, const BandSet &set);
nlohmann::json sensitivities_json(const std::vector<BandCalibration> &bands, const std::vector<std::string> &materials,
                                  const BandSet &set);

} // namespace room::calibration
