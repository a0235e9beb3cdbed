/*
 * acoustic_bsdf._core: the package's one extension module. It converts and
 * calls: the model, its checks and the room simulator live in the host and
 * room libraries, which the command-line tool calls too.
 */
#include <pybind11/pybind11.h>

#include "auralization_binding.h"
#include "batch_binding.h"
#include "calibration_binding.h"
#include "kelvane/object.h"
#include "model_binding.h"
#include "plugin_host.h"
#include "room/acoustics/material_library.h"
#include "room_binding.h"
#include "zarn/jit.h"

namespace py = pybind11;

PYBIND11_MODULE(_core, m) {
    m.doc() = "The AcousticBSDF model and the room simulator, through the host.";
    binding::bind_model(m);
    binding::bind_room(m);
    binding::bind_calibration(m); // after the room, whose defaults it joins
    binding::bind_batch(m);
    binding::bind_auralization(m);
    m.def("_plugin_path", &binding::plugin_path, "Where the plugin library is loaded from.");
    m.def("_material_library_path", &room::material_library_path, "Where the library of materials is read from.");
    m.def(
        "_material_library", [] { return room::MaterialLibrary::shipped().to_json().dump(); },
        "The library of materials as `acoustic-bsdf materials --json` prints it.");
    m.def(
        "_counters",
        [] {
            JitStats stats = jit_stats();
            py::dict counters;
            counters["objects"] = kelvane::live_objects();
            counters["variables"] = stats.live_variables;
            counters["grad_nodes"] = stats.live_grad_nodes;
            return counters;
        },
        "Objects, array variables and gradient nodes alive now (for tests).");
}
