#include "room_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plugin_host.h"
#include "room/acoustics/decay_targets_file.h"
#include "room/acoustics/materials_file.h"
#include "room/analysis/analysis_report.h"
#include "room/analysis/response_analysis.h"
#include "room/analysis/room_report.h"
#include "room/geometry/mesh_room.h"
#include "room/geometry/shoebox.h"
#include "room/output/impulse_response.h"
#include "room/tracing/tracer.h"
#include "room/wavefront/fit_options.h"
#include "room/wavefront/room_fit.h"

namespace binding {

namespace {

namespace py = pybind11;

/// A figure as the tool's JSON gives it: null when it cannot be computed.
py::object number(double x) { return std::isfinite(x) ? py::object(py::float_(x)) : py::object(py::none()); }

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

std::vector<room::Vec3> points(py::handle values, const std::string &what) {
    std::vector<room::Vec3> out;
    size_t k = 0;
    for (py::handle item : values)
        out.push_back(point(item, what + "[" + std::to_string(k++) + "]"));
    if (out.empty())
        throw py::value_error(what + ": expected at least one point");
    return out;
}

class Room {
public:
    Room(std::unique_ptr<room::RoomShape> shape, const std::string &materials, const std::string &where,
         bool from_file)
        : m_shape(std::move(shape)) {
        std::vector<std::string> slots = m_shape->material_names();
        m_materials = from_file ? room::load_materials(materials, slots) : room::parse_materials(materials, where, slots);
    }

    static Room shoebox(py::handle size, const std::string &materials, bool from_file) {
        room::Vec3 s = point(size, "size");
        return Room(std::make_unique<room::Shoebox>(s), materials, "materials", from_file);
    }

    static Room mesh(const std::string &path, const std::string &materials, bool from_file) {
        return Room(std::make_unique<room::MeshRoom>(room::load_obj(path), path), materials, "materials", from_file);
    }

    std::vector<std::string> material_names() const { return m_shape->material_names(); }
    double volume() const { return m_shape->volume(); }
    double surface_area() const { return m_shape->surface_area(); }
    std::string describe() const { return m_shape->describe(); }
    std::string materials_text() const { return room::materials_text(m_materials); }

    room::RoomScene scene(room::Vec3 source, room::Vec3 receiver, double radius, std::optional<room::AirCondition> air,
                          double speed_of_sound) const {
        room::RoomScene scene;
        scene.shape = m_shape.get();
        scene.materials = m_materials;
        scene.source.position = source;
        scene.receiver.position = receiver;
        scene.receiver.radius = radius;
        scene.air = air;
        scene.speed_of_sound = speed_of_sound;
        return scene;
    }

private:
    std::shared_ptr<room::RoomShape> m_shape; // shared: a simulation keeps its room
    std::vector<room::Material> m_materials;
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

/// Every source with every receiver, each pair a report of the scalar tracer.
class Simulation {
public:
    struct Pair {
        size_t source, receiver;
        room::RoomReport report;
    };

    std::vector<Pair> pairs;
    double volume = 0, speed_of_sound = 343;
    uint64_t seed = 1;

    py::array_t<double> echogram() const {
        const room::TraceResult &first = pairs.at(0).report.trace;
        size_t bands = first.bands.size(), bins = first.bands.at(0).echogram.size();
        py::array_t<double> out({pairs.size(), bands, bins});
        auto view = out.mutable_unchecked<3>();
        for (size_t p = 0; p < pairs.size(); ++p)
            for (size_t b = 0; b < bands; ++b)
                for (size_t i = 0; i < bins; ++i)
                    view(p, b, i) = pairs[p].report.trace.bands[b].echogram.at(i);
        return out;
    }

    /// The Schroeder decay on the echogram's bins: NaN before the direct sound.
    py::array_t<double> decay_db() const {
        const room::TraceResult &first = pairs.at(0).report.trace;
        size_t bands = first.bands.size(), bins = first.bands.at(0).echogram.size();
        py::array_t<double> out({pairs.size(), bands, bins});
        auto view = out.mutable_unchecked<3>();
        for (size_t p = 0; p < pairs.size(); ++p)
            for (size_t b = 0; b < bands; ++b) {
                const room::DecayParameters &d = pairs[p].report.bands[b].decay;
                for (size_t i = 0; i < bins; ++i)
                    view(p, b, i) = i >= d.arrival && i - d.arrival < d.decay.size() ? d.decay[i - d.arrival] : NAN;
            }
        return out;
    }

    py::array_t<double> times() const {
        const room::TraceResult &first = pairs.at(0).report.trace;
        py::array_t<double> out(first.bands.at(0).echogram.size());
        for (py::ssize_t i = 0; i < out.size(); ++i)
            out.mutable_data()[i] = double(i) * first.bin_width;
        return out;
    }

    py::object report(size_t pair, bool echograms) const { return json_object(room::report_json(at(pair).report, echograms)); }

    room::ImpulseResponse response(size_t pair, double fs) const {
        if (!(fs >= 8000 && fs <= 384000))
            throw py::value_error("fs: expected a sample rate in [8000, 384000] Hz, got " + std::to_string(fs));
        const room::TraceResult &trace = at(pair).report.trace;
        py::gil_scoped_release release;
        return room::synthesise_impulse_response(trace, volume, speed_of_sound, seed, fs);
    }

    const Pair &at(size_t pair) const {
        if (pair >= pairs.size())
            throw py::index_error("pair: expected an index below " + std::to_string(pairs.size()) + ", got " +
                                  std::to_string(pair));
        return pairs[pair];
    }
};

Simulation simulate(const Room &room, py::handle sources, py::handle receivers, uint64_t rays, uint64_t seed,
                    unsigned threads, double max_time, double radius, py::handle air, const std::string &bands,
                    double speed_of_sound) {
    if (bands != "octave")
        throw py::value_error("bands: the simulator traces the six octave bands, 125 Hz to 4 kHz (\"octave\"), got \"" +
                              bands + "\"");
    std::vector<room::Vec3> from = points(sources, "sources"), to = points(receivers, "receivers");
    std::optional<room::AirCondition> condition = air_condition(air);
    Simulation simulation;
    simulation.volume = room.volume();
    simulation.speed_of_sound = speed_of_sound;
    simulation.seed = seed;
    room::TraceSettings settings;
    settings.rays = rays;
    settings.seed = seed;
    settings.threads = threads;
    settings.max_time = max_time;
    std::vector<room::RoomScene> scenes;
    for (size_t s = 0; s < from.size(); ++s)
        for (size_t r = 0; r < to.size(); ++r)
            scenes.push_back(room.scene(from[s], to[r], radius, condition, speed_of_sound));
    for (const room::RoomScene &scene : scenes)
        scene.check(); // every pair before any is traced
    py::gil_scoped_release release;
    for (size_t k = 0; k < scenes.size(); ++k)
        simulation.pairs.push_back({k / to.size(), k % to.size(),
                                    room::make_report(scenes[k], room::trace(manager(), scenes[k], settings))});
    return simulation;
}

py::dict fit(const Room &room, py::handle source, py::handle receiver, py::object target_t30, py::object target,
             bool target_is_file, const std::string &band, const std::string &quantity, const std::string &walls,
             bool separate, uint64_t rays, uint64_t check_rays, size_t iterations, uint64_t seed, double max_time,
             double radius) {
    using namespace room::wavefront;
    room::RoomScene scene = room.scene(point(source, "source"), point(receiver, "receiver"), radius, std::nullopt, 343);
    scene.check();
    if (target_t30.is_none() == target.is_none())
        throw py::value_error("fit: give either target_t30 (seconds) or target (decay curves)");
    if (iterations == 0 || check_rays == 0)
        throw py::value_error("fit: iterations and check_rays must be positive");
    std::vector<size_t> bands = parse_fit_bands(band, "band");
    FitSettings settings;
    settings.quantity = parse_fit_quantity(quantity, "fit");
    settings.walls = parse_fit_walls(walls, room.material_names(), "walls");
    settings.shared = !separate;
    settings.max_iterations = iterations;
    settings.trace.rays = rays;
    settings.trace.seed = seed;
    settings.trace.max_time = max_time;
    std::vector<BandTarget> targets;
    room::DecayTargets curves;
    if (!target.is_none()) {
        std::string text = target.cast<std::string>();
        curves = target_is_file ? room::load_decay_targets(text) : room::parse_decay_targets(text, "target");
    }
    for (size_t b : bands) {
        FitTarget t;
        if (target.is_none())
            t.t30 = target_t30.cast<double>();
        else
            t.decay_db = curves.curve(b);
        targets.push_back({b, t});
    }
    room::TraceSettings check;
    check.rays = check_rays;
    check.seed = seed;
    RoomFit result = [&] {
        py::gil_scoped_release release;
        return fit_room(manager(), scene, targets, settings, check);
    }();

    std::vector<std::string> names = room.material_names();
    py::list per_band;
    for (const BandFit &f : result.bands) {
        py::dict values;
        for (size_t w = 0; w < names.size(); ++w) {
            py::dict wall;
            wall["absorption"] = f.result.values.absorption[w];
            wall["scattering"] = f.result.values.scattering[w];
            values[py::str(names[w])] = wall;
        }
        py::dict entry;
        entry["band_hz"] = room::band_centres[f.band];
        entry["walls"] = values;
        entry["iterations"] = f.result.iterations;
        entry["converged"] = f.result.converged;
        entry["loss"] = f.result.loss;
        entry["fit_t30"] = number(f.result.t30);
        entry["simulated_t30"] = number(f.simulated_t30);
        entry["target_t30"] = target_t30.is_none() ? py::object(py::none()) : number(target_t30.cast<double>());
        entry["kuttruff_absorption"] = number(f.kuttruff_absorption);
        per_band.append(entry);
    }
    py::dict out;
    out["bands"] = per_band;
    out["materials"] = py::module_::import("json").attr("loads")(room::materials_text(result.fitted.materials));
    out["check"] = json_object(room::report_json(result.check, false));
    return out;
}

py::object analyze(py::array_t<double, py::array::c_style | py::array::forcecast> signal, double fs,
                   const std::string &bands) {
    if (signal.ndim() != 1)
        throw py::value_error("signal: expected one channel, an array of shape (N,), got " +
                              std::to_string(signal.ndim()) + " dimensions");
    if (!(fs > 0 && std::isfinite(fs)))
        throw py::value_error("fs: expected a positive sample rate in Hz");
    room::BandSet set = room::parse_band_set(bands);
    std::vector<double> samples(signal.data(), signal.data() + signal.size());
    room::ResponseAnalysis analysis = [&] {
        py::gil_scoped_release release;
        return room::analyse_response(samples, fs, set);
    }();
    room::ResponseSource source;
    source.path = "<array>";
    source.bands = set;
    return json_object(room::analysis_json(analysis, source));
}

} // namespace

void bind_room(py::module_ &m) {
    py::class_<Room>(m, "_Room")
        .def_static("shoebox", &Room::shoebox, py::arg("size"), py::arg("materials"), py::arg("from_file"))
        .def_static("mesh", &Room::mesh, py::arg("path"), py::arg("materials"), py::arg("from_file"))
        .def_property_readonly("material_names", &Room::material_names)
        .def_property_readonly("volume", &Room::volume)
        .def_property_readonly("surface_area", &Room::surface_area)
        .def_property_readonly("_materials_text", &Room::materials_text)
        .def("__str__", &Room::describe)
        .def("_simulate", &simulate, py::arg("sources"), py::arg("receivers"), py::arg("rays"), py::arg("seed"),
             py::arg("threads"), py::arg("max_time"), py::arg("radius"), py::arg("air"), py::arg("bands"),
             py::arg("speed_of_sound"))
        .def("_fit", &fit);

    py::class_<Simulation>(m, "_Simulation")
        .def_property_readonly("echogram", &Simulation::echogram)
        .def_property_readonly("decay_db", &Simulation::decay_db)
        .def_property_readonly("times", &Simulation::times)
        .def_property_readonly("pairs", [](const Simulation &s) {
            std::vector<std::pair<size_t, size_t>> out;
            for (const Simulation::Pair &p : s.pairs)
                out.push_back({p.source, p.receiver});
            return out;
        })
        .def("report", &Simulation::report, py::arg("pair") = 0, py::arg("echograms") = false)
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
}

} // namespace binding
