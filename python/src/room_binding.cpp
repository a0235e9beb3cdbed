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
#include "room/geometry/mesh_reading.h"
#include "room/geometry/shoebox.h"
#include "room/output/impulse_response.h"
#include "room/output/room_view.h"
#include "room/acoustics/directivity.h"
#include "room/tracing/trace_plan.h"
#include "room/tracing/tracer.h"
#include "room/fitting/fit_options.h"
#include "room/fitting/room_fit.h"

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

std::vector<room::Vec3> points(py::handle values, const std::string &what, bool at_least_one = true) {
    std::vector<room::Vec3> out;
    size_t k = 0;
    for (py::handle item : values)
        out.push_back(point(item, what + "[" + std::to_string(k++) + "]"));
    if (out.empty() && at_least_one)
        throw py::value_error(what + ": expected at least one point");
    return out;
}

class Room {
public:
    Room(std::unique_ptr<room::RoomShape> shape, std::string materials, bool from_file)
        : m_shape(std::move(shape)), m_materials(std::move(materials)), m_from_file(from_file) {
        this->materials(room::BandSet::octaves()); // a bad material fails here, not at the first simulation
    }

    static Room shoebox(py::handle size, const std::string &materials, bool from_file) {
        room::Vec3 s = point(size, "size");
        return Room(std::make_unique<room::Shoebox>(s), materials, from_file);
    }

    static Room mesh(const std::string &path, const std::string &materials, bool from_file,
                     std::optional<double> weld, bool repair) {
        if (weld)
            room::check_weld(*weld, "weld");
        if (weld && !repair)
            throw std::invalid_argument("weld: expected without repair=False, which reads the mesh as drawn");
        std::vector<std::string> notes;
        auto shape = room::read_mesh_room(path, {repair, weld.value_or(room::default_weld_tolerance)}, {}, notes);
        Room made(std::move(shape), materials, from_file);
        made.m_notes = std::move(notes);
        return made;
    }

    const std::vector<std::string> &notes() const { return m_notes; }

    std::vector<std::string> material_names() const { return m_shape->material_names(); }
    double volume() const { return m_shape->volume(); }
    double surface_area() const { return m_shape->surface_area(); }
    std::string describe() const { return m_shape->describe(); }
    std::string materials_text() const { return room::materials_text(materials(room::BandSet::octaves())); }

    /// The materials in the bands of a simulation.
    std::vector<room::Material> materials(const room::BandSet &bands) const {
        std::vector<std::string> slots = m_shape->material_names();
        return m_from_file ? room::load_materials(m_materials, slots, bands)
                           : room::parse_materials(m_materials, "materials", slots, bands);
    }

    /// A scene in this room; it points into the room's shape, which `keep` holds.
    room::RoomScene scene(const room::BandSet &bands, std::shared_ptr<room::RoomShape> &keep) const {
        room::RoomScene scene;
        scene.shape = m_shape.get();
        scene.bands = bands;
        scene.materials = materials(bands);
        keep = m_shape;
        return scene;
    }

private:
    std::shared_ptr<room::RoomShape> m_shape; // shared: a simulation keeps its room
    std::string m_materials;
    bool m_from_file;
    std::vector<std::string> m_notes; ///< what reading the room repaired, and what it holds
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
    std::shared_ptr<room::RoomShape> shape; // the report's scene points into it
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
        if (!(fs >= 8000 && fs <= 384000))
            throw py::value_error("fs: expected a sample rate in [8000, 384000] Hz, got " + std::to_string(fs));
        const room::PairTrace &trace = at(pair);
        py::gil_scoped_release release;
        return room::synthesise_impulse_response(trace, report.trace.bands, report.trace.bin_width, report.volume,
                                                 report.scene.speed_of_sound, report.trace.seed, fs);
    }

    const room::PairTrace &at(size_t pair) const {
        if (pair >= pairs())
            throw py::index_error("pair: expected an index below " + std::to_string(pairs()) + ", got " +
                                  std::to_string(pair));
        return report.trace.pairs[pair];
    }
};

/// A source's directivity from a file's path or its text, in the scene's bands.
std::shared_ptr<const room::Directivity> directivity_of(py::handle directivity, bool from_file,
                                                        const room::BandSet &bands) {
    if (directivity.is_none())
        return nullptr;
    std::string text = directivity.cast<std::string>();
    return std::make_shared<const room::Directivity>(from_file ? room::load_directivity(text, bands)
                                                               : room::parse_directivity(text, "directivity", bands));
}

/// Adds the sources, turned by the directivity and its front axis, and the receivers of `radius` (0: the default).
void add_positions(room::RoomScene &scene, py::handle sources, py::handle receivers, double radius,
                   py::handle directivity, bool directivity_is_file, py::handle front, bool at_least_one = true) {
    std::shared_ptr<const room::Directivity> pattern = directivity_of(directivity, directivity_is_file, scene.bands);
    room::Vec3 axis = point(front, "front");
    for (room::Vec3 p : points(sources, "sources", at_least_one)) {
        room::Source source(p);
        source.directivity = pattern;
        source.front = axis;
        scene.sources.push_back(source);
    }
    for (room::Vec3 p : points(receivers, "receivers", at_least_one))
        scene.receivers.push_back(room::Receiver(p, radius));
}

Simulation simulate(const Room &room, py::handle sources, py::handle receivers, uint64_t rays, uint64_t seed,
                    unsigned threads, double max_time, double radius, py::handle air, const std::string &bands,
                    py::handle speed_of_sound, py::handle directivity, bool directivity_is_file, py::handle front) {
    Simulation simulation;
    room::RoomScene scene = room.scene(room::BandSet::parse(bands, "bands"), simulation.shape);
    add_positions(scene, sources, receivers, radius, directivity, directivity_is_file, front);
    scene.set_air(air_condition(air));
    if (!speed_of_sound.is_none())
        scene.speed_of_sound = speed_of_sound.cast<double>();
    scene.check();
    room::TraceSettings settings;
    settings.rays = rays;
    settings.seed = seed;
    settings.threads = threads;
    settings.max_time = max_time;
    room::plan_trace(scene, settings); // fails before the trace, with the reason
    py::gil_scoped_release release;
    simulation.report = room::make_report(scene, room::trace(manager(), scene, settings));
    return simulation;
}

py::array_t<double> point_rows(const std::vector<room::Vec3> &rows) {
    py::array_t<double> out({rows.size(), size_t(3)});
    auto view = out.mutable_unchecked<2>();
    for (size_t i = 0; i < rows.size(); ++i)
        for (int axis = 0; axis < 3; ++axis)
            view(py::ssize_t(i), axis) = rows[i][axis];
    return out;
}

py::object optional_point(const std::optional<room::Vec3> &p) {
    return p ? py::object(py::make_tuple(p->x, p->y, p->z)) : py::object(py::none());
}

py::list markers(const std::vector<room::ViewMarker> &marks) {
    py::list out;
    for (const room::ViewMarker &mark : marks) {
        py::dict entry;
        entry["name"] = mark.name;
        entry["position"] = py::make_tuple(mark.position.x, mark.position.y, mark.position.z);
        entry["radius"] = mark.radius;
        entry["front"] = optional_point(mark.front);
        entry["up"] = optional_point(mark.up);
        entry["foot"] = optional_point(mark.foot);
        out.append(entry);
    }
    return out;
}

/// What `room --view` draws, as plain values: the faces with their outlines, groups, colours and whether
/// they are cut away; the groups' names, areas and colours; the sources and receivers.
py::dict view(const Room &room, py::handle sources, py::handle receivers, double radius, uint64_t rays,
              py::handle directivity, bool directivity_is_file, py::handle front, double azimuth, double elevation,
              py::handle listener_front, py::handle listener_up) {
    std::shared_ptr<room::RoomShape> keep;
    room::RoomScene scene = room.scene(room::BandSet::octaves(), keep);
    add_positions(scene, sources, receivers, radius, directivity, directivity_is_file, front, false);
    for (size_t s = 0; s < scene.sources.size(); ++s)
        if (!scene.shape->contains(scene.sources[s].position))
            throw py::value_error("sources[" + std::to_string(s) + "]: expected a point inside the room");
    for (size_t r = 0; r < scene.receivers.size(); ++r)
        if (!scene.shape->contains(scene.receivers[r].position))
            throw py::value_error("receivers[" + std::to_string(r) + "]: expected a point inside the room");
    if (rays == 0)
        throw py::value_error("rays: expected a positive number");
    room::check_view_direction({azimuth, elevation}, "azimuth, elevation",
                               std::to_string(azimuth) + "," + std::to_string(elevation));
    room::TraceSettings settings;
    settings.rays = rays;
    std::optional<room::ListenerAxes> listener;
    if (!listener_front.is_none()) {
        listener = room::ListenerAxes{point(listener_front, "listener_front"), point(listener_up, "listener_up")};
        room::Vec3 f = listener->front, u = listener->up;
        if (!(room::length(f) > 0) || !(room::length(room::cross(f, u)) > 1e-6 * room::length(f) * room::length(u)))
            throw py::value_error("listener_front, listener_up: expected two directions, the up across the front");
    }
    room::RoomView shown =
        room::room_view(scene, room::planned_receiver_radii(scene, settings), {azimuth, elevation}, listener);
    py::list faces;
    for (size_t f = 0; f < shown.faces.size(); ++f) {
        const room::FlatFace &face = shown.faces[f];
        py::dict entry;
        py::list loops;
        for (const std::vector<room::Vec3> &loop : face.loops)
            loops.append(point_rows(loop));
        entry["loops"] = loops;
        entry["group"] = face.group;
        entry["normal"] = py::make_tuple(face.normal.x, face.normal.y, face.normal.z);
        entry["area"] = face.area;
        entry["two_sided"] = face.two_sided;
        entry["cut_away"] = bool(shown.cut_away[f]);
        entry["colour"] = room::face_colour(shown, f);
        faces.append(entry);
    }
    py::list colours;
    for (size_t g = 0; g < shown.groups.size(); ++g)
        colours.append(room::group_colour(g));
    py::dict out;
    out["room"] = shown.room;
    out["faces"] = faces;
    out["groups"] = shown.groups;
    out["group_areas"] = shown.group_areas;
    out["group_colours"] = colours;
    out["sources"] = markers(shown.sources);
    out["receivers"] = markers(shown.receivers);
    out["arrow_length"] = shown.arrow_length;
    return out;
}

py::dict fit(const Room &room, py::handle source, py::handle receiver, py::object target_t30, py::object target,
             bool target_is_file, const std::string &band, const std::string &quantity, const std::string &walls,
             bool separate, uint64_t rays, uint64_t check_rays, size_t iterations, uint64_t seed, double max_time,
             double radius, const std::string &bands) {
    using namespace room::wavefront;
    std::shared_ptr<room::RoomShape> keep;
    room::RoomScene scene = room.scene(room::BandSet::parse(bands, "bands"), keep);
    scene.sources.push_back(room::Source(point(source, "source")));
    scene.receivers.push_back(room::Receiver(point(receiver, "receiver"), radius));
    scene.check();
    if (target_t30.is_none() == target.is_none())
        throw py::value_error("fit: give either target_t30 (seconds) or target (decay curves)");
    if (!target_t30.is_none() && !(target_t30.cast<double>() > 0 && std::isfinite(target_t30.cast<double>())))
        throw py::value_error("target_t30: expected a positive number of seconds");
    if (iterations == 0 || check_rays == 0 || rays == 0 || !(max_time >= 0 && std::isfinite(max_time)))
        throw py::value_error("fit: max_time, rays, check_rays and iterations must be positive and finite");
    std::vector<size_t> fitted = parse_fit_bands(band, scene.bands, "band");
    FitSettings settings;
    settings.quantity = parse_fit_quantity(quantity, "fit");
    settings.walls = parse_fit_walls(walls, room.material_names(), "walls");
    settings.shared = !separate;
    settings.max_iterations = iterations;
    settings.trace.rays = rays;
    settings.trace.seed = seed;
    settings.trace.max_time = max_time;
    room::DecayTargets curves{scene.bands, {}};
    if (!target.is_none()) {
        std::string text = target.cast<std::string>();
        curves = target_is_file ? room::load_decay_targets(text, scene.bands)
                                : room::parse_decay_targets(text, "target", scene.bands);
    }
    std::vector<BandTarget> targets;
    for (size_t b : fitted) {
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
    room::plan_trace(scene, check); // fails now rather than after the fit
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
        entry["band_hz"] = scene.bands.centre(f.band);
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
    out["check"] = json_object(room::report_json(result.check));
    return out;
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
        .def_static("mesh", &Room::mesh, py::arg("path"), py::arg("materials"), py::arg("from_file"),
                    py::arg("weld"), py::arg("repair"))
        .def_property_readonly("notes", &Room::notes)
        .def_property_readonly("material_names", &Room::material_names)
        .def_property_readonly("volume", &Room::volume)
        .def_property_readonly("surface_area", &Room::surface_area)
        .def_property_readonly("_materials_text", &Room::materials_text)
        .def("__str__", &Room::describe)
        .def("_simulate", &simulate)
        .def("_fit", &fit)
        .def("_view", &view);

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
}

} // namespace binding
