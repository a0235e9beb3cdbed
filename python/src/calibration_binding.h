/*
 * Calibration against measurements and sensitivities from Python: the room
 * library's calibration of `room fit --measured` and the sensitivities of
 * `room --sensitivity`, planned by the same requests, with their reports
 * in the tool's JSON. The work runs without the interpreter's lock, which
 * progress takes back to report each step, and Ctrl-C stops it.
 */
#pragma once

#include <pybind11/pybind11.h>

namespace binding {

void bind_calibration(pybind11::module_ &m);

} // namespace binding
