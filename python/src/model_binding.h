/*
 * AcousticBSDF from Python: an instance of the model in one variant, built
 * through the host from keyword parameters, whose operations take NumPy
 * arrays of lanes and run as one many-lane call of the host without the
 * interpreter's lock.
 */
#pragma once

#include <pybind11/pybind11.h>

namespace binding {

void bind_model(pybind11::module_ &m);

} // namespace binding
