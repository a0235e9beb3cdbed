/*
 * Auralisation from Python: a dry signal convolved with an impulse response
 * of any channel count by the room library's partitioned convolution,
 * NumPy arrays in and out, without the interpreter's lock.
 */
#pragma once

#include <pybind11/pybind11.h>

namespace binding {

void bind_auralization(pybind11::module_ &m);

} // namespace binding
