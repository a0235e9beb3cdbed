#include "room_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "model/parameters.h"
#include "room/acoustics/json_file.h"
#include "room/acoustics/materials_file.h"
#include "room/analysis/analysis_report.h"
#include "room/analysis/response_analysis.h"
#include "room/analysis/room_report.h"
#include "room/geometry/mesh_reading.h"
#include "room/output/impulse_response.h"
#include "room/tracing/scene_input.h"
#include "room/tracing/trace_plan.h"
#include "room/tracing/tracer.h"
#include "room/wavefront/fit_request.h"

namespace binding {

namespace {

namespace py = pybind11;

py::object json_object(const nlohmann::json &value) { return py::module_::import("json").attr("loads")(value.dump()); }

room::Vec3 point(py::handle value, const std::string &what) {
    std::vector<double> v;
    try {
        v = value.cast<std::vector<double>>();
    } catch (const py::cast_error &) {
        throw py::type_error(what + ": expected three numbers (x, y, z), got " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    if (v.size() != 3 || !std::isfinite(v[0]) || !std::isfinite(v[1]) || !std::isfinite(v[2]))
        throw py::value_error(what + ": expected three finite numbers (x, y, z), got " +
                              std::string(py::repr(value)));
    return {v[0], v[1], v[2]};
}

/// The points of a list, each checked as a point; an empty list is the scene input's to refuse.
std::vector<std::pair<room::Vec3, std::string>> points(py::handle values, const std::string &what) {
    std::vector<std::pair<room::Vec3, std::string>> out;
    for (py::handle item : values) {
        std::string name = room::InputNames::arguments().item(what, out.size());
        out.push_back({point(item, name), py::repr(item)});
    }
    return out;
}

/// One number for every wall, or a list of one per band; none when not given.
std::optional<room::GivenValues> given_values(py::handle value, const std::string &name) {
    if (value.is_none())
        return std::nullopt;
    if (PyFloat_Check(value.ptr()) || PyLong_Check(value.ptr()))
        return room::GivenValues{value.cast<double>()};
    try {
        return value.cast<std::vector<double>>();
    } catch (const py::cast_error &) {
        throw py::type_error(name + ": expected a number or a list of numbers, one per band, got " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
}

/// A document that Python gave as JSON text: a file's path, or the text itself.
void set_document(const std::string &text, bool from_file, std::string &path, std::optional<nlohmann::json> &object,
                  const std::string &name) {
    if (from_file)
        path = text;
    else
        object = room::parse_json(text, name);
}

/// A room and its materials as Python gives them: the room half of a scene input, which every simulation
/// and fit completes with its own sources, receivers and bands.
class Room {
public:
    explicit Room(room::SceneInput input) : m_input(std::move(input)) {
        m_input.names = room::InputNames::arguments();
        m_input.needs_positions = false;
        m_room = room::build_scene(m_input); // a bad room or material fails here, not at the first simulation
    }

    static Room shoebox(py::handle size, py::handle materials, bool from_file, py::handle absorption,
                        py::handle scattering, py::handle lobe_width) {
        room::SceneInput in;
        in.shoebox = point(size, "size");
        if (!materials.is_none())
            set_document(materials.cast<std::string>(), from_file, in.materials, in.materials_object, "materials");
        in.absorption = given_values(absorption, "absorption");
        in.scattering = given_values(scattering, "scattering");
        in.lobe_width = given_values(lobe_width, "specular_lobe_width");
        return Room(std::move(in));
    }

    static Room mesh(const std::string &path, const std::string &materials, bool from_file,
                     std::optional<double> weld, bool repair) {
        room::SceneInput in;
        in.mesh = path;
        set_document(materials, from_file, in.materials, in.materials_object, "materials");
        in.weld = weld;
        in.repair = repair;
        return Room(std::move(in));
    }

    /// What reading the room repaired, and what it holds.
    const std::vector<std::string> &notes() const { return m_room.notes; }

    std::vector<std::string> material_names() const { return m_room.shape->material_names(); }
    double volume() const { return m_room.shape->volume(); }
    double surface_area() const { return m_room.shape->surface_area(); }
    std::string describe() const { return m_room.shape->describe(); }
    std::string materials_text() const { return room::materials_text(m_room.scene.materials); }

    /// The scene input of this room, for a simulation or a fit to complete.
    room::SceneInput input() const {
        room::SceneInput in = m_input;
        in.needs_positions = true;
        return in;
    }

private:
    room::SceneInput m_input;
    room::BuiltScene m_room; // in octave bands, for the room's figures and materials
};

std::optional<room::AirCondition> air_condition(py::handle air) {
    if (air.is_none())
        return std::nullopt;
    std::vector<double> v;
    try {
        v = air.cast<std::vector<double>>();
    } catch (const py::cast_error &) {
        v.clear();
    }
    if (v.size() != 2)
        throw py::value_error("air: expected (temperature, humidity) in degrees Celsius and percent, got " +
                              std::string(py::repr(air)));
    return room::AirCondition{v[0], v[1]};
}

/// One trace of every source with every receiver, and its report.
class Simulation {
public:
    std::shared_ptr<const room::RoomShape> shape; // the report's scene points into it
    room::RoomReport report;

    size_t pairs() const { return report.trace.pairs.size(); }
    size_t bins() const { return report.trace.pairs.at(0).bands.at(0).echogram.size(); }

    py::array_t<double> echogram() const {
        size_t bands = report.trace.bands.size(), n = bins();
        py::array_t<double> out({pairs(), bands, n});
        auto view = out.mutable_unchecked<3>();
        for (size_t p = 0; p < pairs(); ++p)
            for (size_t b = 0; b < bands; ++b)
                for (size_t i = 0; i < n; ++i)
                    view(p, b, i) = report.trace.pairs[p].bands[b].echogram.at(i);
        return out;
    }

    /// The Schroeder decay on the echogram's bins: NaN before the direct sound.
    py::array_t<double> decay_db() const {
        size_t bands = report.trace.bands.size(), n = bins();
        py::array_t<double> out({pairs(), bands, n});
        auto view = out.mutable_unchecked<3>();
        for (size_t p = 0; p < pairs(); ++p)
            for (size_t b = 0; b < bands; ++b) {
                const room::DecayParameters &d = report.pairs[p].bands[b].parameters.decay;
                for (size_t i = 0; i < n; ++i)
                    view(p, b, i) = i >= d.arrival && i - d.arrival < d.decay.size() ? d.decay[i - d.arrival] : NAN;
            }
        return out;
    }

    py::array_t<double> times() const {
        py::array_t<double> out(bins());
        for (py::ssize_t i = 0; i < out.size(); ++i)
            out.mutable_data()[i] = double(i) * report.trace.bin_width;
        return out;
    }

    py::array_t<double> bands_hz() const {
        py::array_t<double> out(report.trace.bands.size());
        for (py::ssize_t b = 0; b < out.size(); ++b)
            out.mutable_data()[b] = report.trace.bands.centre(size_t(b));
        return out;
    }

    py::object report_dict(bool curves) const { return json_object(room::report_json(report, {curves})); }

    room::ImpulseResponse response(size_t pair, double fs) const {
        room::check_sample_rate(fs, "fs");
        at(pair);
        py::gil_scoped_release release;
        // At the run's one gain, as the tool writes it, so that the pairs' levels compare.
        room::RunResponses run = room::synthesise_run_responses(report.trace.pairs, report.trace.bands,
                                                                report.trace.bin_width, report.volume,
                                                                report.scene.speed_of_sound, report.trace.seed,
                                                                room::WavLevel::normalised, false, fs);
        return std::move(run.pairs[pair].total);
    }

    const room::PairTrace &at(size_t pair) const {
        if (pair >= pairs())
            throw py::index_error("pair: expected an index below " + std::to_string(pairs()) + ", got " +
                                  std::to_string(pair));
        return report.trace.pairs[pair];
    }
};

/// The scene of a simulation or fit in `room`, with the points given; its shape goes to `keep`.
room::RoomScene built_scene(room::SceneInput in, std::shared_ptr<const room::RoomShape> &keep) {
    room::BuiltScene built = room::build_scene(in);
    keep = std::move(built.shape);
    return built.scene;
}

Simulation simulate(const Room &room, py::handle sources, py::handle receivers, uint64_t rays, uint64_t seed,
                    unsigned threads, double max_time, double radius, py::handle air, const std::string &bands,
                    py::handle speed_of_sound, py::handle directivity, bool directivity_is_file, py::handle front) {
    room::SceneInput in = room.input();
    for (const auto &[p, given] : points(sources, "sources"))
        in.sources.push_back(room::given_point(p, in.names.item("sources", in.sources.size()), given));
    for (const auto &[p, given] : points(receivers, "receivers"))
        in.receivers.push_back(room::given_point(p, in.names.item("receivers", in.receivers.size()), given));
    if (!directivity.is_none()) { // the front turns a directivity; alone it turns nothing
        set_document(directivity.cast<std::string>(), directivity_is_file, in.directivity, in.directivity_object,
                     "directivity");
        in.front = point(front, "front");
    }
    in.radius = radius;
    in.air = air_condition(air);
    in.bands = bands;
    if (!speed_of_sound.is_none())
        in.speed_of_sound = speed_of_sound.cast<double>();
    Simulation simulation;
    room::RoomScene scene = built_scene(in, simulation.shape);
    room::TraceSettings settings;
    settings.names = in.names;
    settings.rays = rays;
    settings.seed = seed;
    settings.threads = threads;
    settings.max_time = max_time;
    room::plan_trace(scene, settings); // fails before the trace, with the reason
    py::gil_scoped_release release;
    simulation.report = room::make_report(scene, room::trace(manager(), scene, settings));
    return simulation;
}

py::dict fit(const Room &room, py::handle source, py::handle receiver, py::object target_t30, py::object target,
             bool target_is_file, const std::string &band, const std::string &quantity, const std::string &walls,
             bool separate, uint64_t rays, uint64_t check_rays, size_t iterations, uint64_t seed, double max_time,
             double radius, const std::string &bands) {
    using namespace room::wavefront;
    room::SceneInput in = room.input();
    in.sources.push_back(room::given_point(point(source, "source"), "source", py::repr(source)));
    in.receivers.push_back(room::given_point(point(receiver, "receiver"), "receiver", py::repr(receiver)));
    in.radius = radius;
    in.bands = bands;
    std::shared_ptr<const room::RoomShape> keep;
    room::RoomScene scene = built_scene(in, keep);

    FitRequest request;
    request.names = in.names;
    if (!target_t30.is_none())
        request.target_t30 = target_t30.cast<double>();
    if (!target.is_none())
        set_document(target.cast<std::string>(), target_is_file, request.target, request.target_object, "target");
    request.bands = band;
    request.quantity = quantity;
    request.walls = walls;
    request.separate = separate;
    request.rays = rays;
    request.check_rays = check_rays;
    request.iterations = iterations;
    request.seed = seed;
    request.max_time = max_time;
    FitPlan plan = plan_fit(request, scene);
    RoomFit result = [&] {
        py::gil_scoped_release release;
        return fit_room(manager(), scene, plan.targets, plan.settings, plan.check);
    }();
    py::dict out;
    out["bands"] = json_object(fit_bands_json(result, request, scene));
    out["materials"] = py::module_::import("json").attr("loads")(room::materials_text(result.fitted.materials));
    out["check"] = json_object(room::report_json(result.check));
    return out;
}

/// The defaults of every door, as the package's keywords take them.
py::dict defaults() {
    using namespace pybind11::literals;
    room::TraceSettings trace;
    room::SceneInput scene;
    room::wavefront::FitRequest fit;
    room::Vec3 front = room::Source().front;
    return py::dict(
        "simulate"_a = py::dict("rays"_a = trace.rays, "seed"_a = trace.seed, "threads"_a = trace.threads,
                                "max_time"_a = trace.max_time, "radius"_a = scene.radius, "bands"_a = scene.bands,
                                "front"_a = py::make_tuple(front.x, front.y, front.z),
                                "fs"_a = room::default_sample_rate),
        "room"_a = py::dict("absorption"_a = room::default_wall_absorption,
                            "scattering"_a = room::default_wall_scattering,
                            "specular_lobe_width"_a = model::default_specular_lobe_width),
        "fit"_a = py::dict("band"_a = fit.bands, "fit"_a = fit.quantity, "walls"_a = fit.walls, "rays"_a = fit.rays,
                           "check_rays"_a = fit.check_rays, "iterations"_a = fit.iterations, "seed"_a = fit.seed,
                           "max_time"_a = fit.max_time));
}

py::object analyze(py::array_t<double, py::array::c_style | py::array::forcecast> signal, double fs,
                   const std::string &bands) {
    if (signal.ndim() != 1)
        throw py::value_error("signal: expected one channel, an array of shape (N,), got " +
                              std::to_string(signal.ndim()) + " dimensions");
    if (!(fs > 0 && std::isfinite(fs)))
        throw py::value_error("fs: expected a positive sample rate in Hz");
    room::BandSet set = room::BandSet::parse(bands, "bands");
    std::vector<double> samples(signal.data(), signal.data() + signal.size());
    room::ResponseAnalysis analysis = [&] {
        py::gil_scoped_release release;
        return room::analyse_response(samples, fs, set, "bands");
    }();
    room::ResponseSource source;
    source.path = "<array>";
    source.bands = set;
    return json_object(room::analysis_json(analysis, source));
}

} // namespace

void bind_room(py::module_ &m) {
    py::class_<Room>(m, "_Room")
        .def_static("shoebox", &Room::shoebox, py::arg("size"), py::arg("materials"), py::arg("from_file"),
                    py::arg("absorption"), py::arg("scattering"), py::arg("specular_lobe_width"))
        .def_static("mesh", &Room::mesh, py::arg("path"), py::arg("materials"), py::arg("from_file"),
                    py::arg("weld"), py::arg("repair"))
        .def_property_readonly("notes", &Room::notes)
        .def_property_readonly("material_names", &Room::material_names)
        .def_property_readonly("volume", &Room::volume)
        .def_property_readonly("surface_area", &Room::surface_area)
        .def_property_readonly("_materials_text", &Room::materials_text)
        .def("__str__", &Room::describe)
        .def("_simulate", &simulate)
        .def("_fit", &fit);

    py::class_<Simulation>(m, "_Simulation")
        .def_property_readonly("echogram", &Simulation::echogram)
        .def_property_readonly("decay_db", &Simulation::decay_db)
        .def_property_readonly("times", &Simulation::times)
        .def_property_readonly("bands_hz", &Simulation::bands_hz)
        .def_property_readonly("pairs", [](const Simulation &s) {
            std::vector<std::pair<size_t, size_t>> out;
            for (const room::PairTrace &p : s.report.trace.pairs)
                out.push_back({p.source, p.receiver});
            return out;
        })
        .def("report", &Simulation::report_dict, py::arg("curves") = false)
        .def(
            "_impulse_response",
            [](const Simulation &s, size_t pair, double fs) {
                room::ImpulseResponse response = s.response(pair, fs);
                py::array_t<float> out(response.samples.size());
                std::copy(response.samples.begin(), response.samples.end(), out.mutable_data());
                return py::make_tuple(out, response.gain);
            },
            py::arg("pair"), py::arg("fs"))
        .def(
            "_write_wav",
            [](const Simulation &s, const std::string &path, size_t pair, double fs) {
                room::ImpulseResponse response = s.response(pair, fs);
                py::gil_scoped_release release;
                room::write_wav(path, response);
            },
            py::arg("path"), py::arg("pair"), py::arg("fs"));

    m.def("_analyze", &analyze, py::arg("signal"), py::arg("fs"), py::arg("bands"));
    m.attr("DEFAULTS") = defaults();
}

} // namespace binding
