/*
 * Many rooms from Python: the batch engine of `acoustic-bsdf room batch`
 * (the same jobs, outputs, index and resumption), run without the
 * interpreter's lock, and sound files read back for the datasets it writes.
 */
#pragma once

#include <pybind11/pybind11.h>

namespace binding {

void bind_batch(pybind11::module_ &m);

} // namespace binding
