#include "calibration_binding.h"

#include <pybind11/functional.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "interruptible.h"
#include "plugin_host.h"
#include "room/acoustics/materials_file.h"
#include "room/calibration/calibration_report.h"
#include "room/calibration/calibration_request.h"
#include "room/wavefront/wavefront_tracer.h"
#include "files/atomic_file.h"
#include "room_input.h"

namespace binding {
namespace {

namespace py = pybind11;
using namespace pybind11::literals;

/// A calibration's result: the fitted materials, which the materials writer writes, and the report.
struct Calibrated {
    std::vector<room::Material> materials;
    py::object report;

    std::string materials_text() const { return room::materials_text(materials); }
    void write_materials(const std::string &path) const {
        std::string text = materials_text();
        py::gil_scoped_release release;
        room::write_file_atomically(path, text);
    }
};

/// Stage and step reports for `progress` (a callable taking a dict, or None, which outlives the run), each
/// under the interpreter's lock; an exception it raises stops the run.
void report_progress(room::calibration::CalibrationSettings &settings, const room::BandSet &bands,
                     const py::object &progress) {
    if (progress.is_none())
        return;
    const py::object *callback = &progress; // the settings' copies hold no reference of their own
    settings.stage = [callback](const std::string &what) {
        py::gil_scoped_acquire acquire;
        (*callback)(py::dict("message"_a = what));
    };
    settings.progress = [callback, bands](const room::calibration::CalibrationStep &step) {
        py::gil_scoped_acquire acquire;
        (*callback)(py::dict("message"_a = room::calibration::step_text(step, bands),
                             "band_hz"_a = bands.centre(step.band), "step"_a = step.iteration,
                             "objective"_a = step.objective, "accepted"_a = step.accepted));
    };
}

Calibrated calibrate(const Room &room, const std::string &measured, bool measured_is_file, const std::string &band,
                     const std::string &quantity, const std::vector<size_t> &holdout, double prior_weight,
                     uint64_t rays, uint64_t check_rays, size_t iterations, uint64_t seed, double max_time,
                     py::handle air, const std::string &bands, const py::object &progress) {
    room::SceneInput in = room.input();
    in.needs_positions = false; // the measurements give them
    in.air = air_condition(air);
    in.bands = bands;
    std::shared_ptr<const room::RoomShape> shape;
    room::RoomScene scene = built_scene(in, shape);

    room::calibration::CalibrationRequest request;
    request.run.names = in.names;
    request.run.command = "calibrate";
    request.run.quantity = quantity;
    request.run.rays = rays;
    request.run.check_rays = check_rays;
    request.run.iterations = iterations;
    request.run.seed = seed;
    request.run.max_time = max_time;
    set_document(measured, measured_is_file, request.measured, request.measured_object, "measured");
    request.bands = band;
    request.holdout = holdout;
    request.prior_weight = prior_weight;
    room::calibration::CalibrationPlan plan = room::calibration::plan_calibration(request, scene);
    report_progress(plan.settings, scene.bands, progress);
    room::calibration::Calibration c =
        interruptible([&] { return room::calibration::calibrate(manager(), scene, plan.measurements, plan.settings); });
    return {c.materials, json_object(room::calibration::calibration_json(c, shape->material_names()))};
}

py::object sensitivity(const Room &room, py::handle sources, py::handle receivers, uint64_t rays, uint64_t seed,
                       double max_time, py::handle air, const std::string &bands) {
    room::SceneInput in = room.input();
    add_positions(in, sources, receivers);
    in.air = air_condition(air);
    in.bands = bands;
    std::shared_ptr<const room::RoomShape> shape;
    room::RoomScene scene = built_scene(in, shape);
    room::TraceSettings settings = room::wavefront::differentiable_trace();
    settings.rays = rays;
    settings.seed = seed;
    settings.max_time = max_time;
    room::calibration::check_sensitivity_run(settings, in.names);
    std::vector<room::calibration::BandCalibration> bands_out =
        interruptible([&] { return room::calibration::scene_sensitivities(manager(), scene, settings); });
    return json_object(room::calibration::sensitivities_json(bands_out, shape->material_names(), scene.bands));
}

} // namespace

void bind_calibration(py::module_ &m) {
    py::class_<Calibrated>(m, "_Calibration")
        .def_property_readonly("materials_text", &Calibrated::materials_text)
        .def_readonly("report", &Calibrated::report)
        .def("write_materials", &Calibrated::write_materials, py::arg("path"));
    m.def("_calibrate", &calibrate);
    m.def("_sensitivity", &sensitivity);

    room::calibration::CalibrationRequest request;
    room::TraceSettings sensitivity = room::wavefront::differentiable_trace();
    py::dict defaults = m.attr("DEFAULTS");
    defaults["calibrate"] = py::dict("fit"_a = request.run.quantity, "prior_weight"_a = request.prior_weight,
                                     "rays"_a = request.run.rays, "check_rays"_a = request.run.check_rays,
                                     "iterations"_a = request.run.iterations, "seed"_a = request.run.seed,
                                     "max_time"_a = request.run.max_time);
    defaults["sensitivity"] = py::dict("rays"_a = sensitivity.rays, "seed"_a = sensitivity.seed,
                                       "max_time"_a = sensitivity.max_time);
}

} // namespace binding
