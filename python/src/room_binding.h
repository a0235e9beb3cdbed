/*
 * The room simulator from Python: rooms (a shoebox, or a closed OBJ mesh)
 * with their materials in the materials file's format, simulations of every
 * source with every receiver by the scalar tracer, their reports, impulse
 * responses and WAV files, the fit of materials by the differentiable
 * tracer, and the analysis of a measured response. The work runs without
 * the interpreter's lock.
 */
#pragma once

#include <pybind11/pybind11.h>

namespace binding {

void bind_room(pybind11::module_ &m);

} // namespace binding
