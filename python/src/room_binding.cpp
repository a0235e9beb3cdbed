#include "room_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "interruptible.h"
#include "plugin_host.h"
#include "room_input.h"
#include "model/parameters/parameters.h"
#include "room/acoustics/materials_file.h"
#include "room/analysis/analysis_report.h"
#include "room/analysis/response_analysis.h"
#include "room/analysis/room_report.h"
#include "files/atomic_file.h"
#include "room/early/hybrid_trace.h"
#include "room/geometry/mesh_reading.h"
#include "room/output/impulse_response.h"
#include "room/output/output_names.h"
#include "room/tracing/scene_input.h"
#include "room/output/room_view.h"
#include "room/output/spatial_response.h"
#include "room/tracing/trace_plan.h"
#include "room/tracing/tracer.h"
#include "room/fitting/fit_request.h"

namespace binding {

namespace {

namespace py = pybind11;
using namespace pybind11::literals;

room::WavLevel level_of(bool absolute) { return absolute ? room::WavLevel::absolute : room::WavLevel::normalised; }

/// One trace of every source with every receiver, and its report.
class Simulation {
public:
    std::shared_ptr<const room::RoomShape> shape; // the report's scene points into it
    room::RoomReport report;

    size_t pairs() const { return report.trace.pairs.size(); }
    // The first pair's first band sets the bin count for the arrays below. With no pairs or no
    // bands, at(0) throws instead of reading past the end.
    size_t bins() const { return report.trace.pairs.at(0).bands.at(0).echogram.size(); }

    // Copies the echograms into a new array of shape (pairs, bands, bins). The Python property
    // does this on each read, so a caller that loops should keep the array. The checked at(i)
    // throws if a band has fewer bins than the first one.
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
                // The decay curve starts at its arrival bin, not at bin 0. With arrival 3, a curve
                // of 5 values and 10 bins, bins 3 to 7 take values 0 to 4 and the others are NaN.
                // Testing i >= arrival first also keeps the unsigned subtraction from wrapping.
                const room::DecayParameters &d = report.pairs[p].bands[b].parameters.decay;
                for (size_t i = 0; i < n; ++i)
                    view(p, b, i) = i >= d.arrival && i - d.arrival < d.decay.size() ? d.decay[i - d.arrival] : NAN;
            }
        return out;
    }

    // Bin i is given the time i * bin_width, so the first is 0; the entries match the last axis of
    // echogram and decay_db.
    py::array_t<double> times() const {
        py::array_t<double> out(bins());
        for (py::ssize_t i = 0; i < out.size(); ++i)
            out.mutable_data()[i] = double(i) * report.trace.bin_width;
        return out;
    }

    // Band centres in the order of the second axis of echogram and decay_db.
    py::array_t<double> bands_hz() const {
        py::array_t<double> out(report.trace.bands.size());
        for (py::ssize_t b = 0; b < out.size(); ++b)
            out.mutable_data()[b] = report.trace.bands.centre(size_t(b));
        return out;
    }

    py::object report_dict(bool curves) const { return json_object(room::report_json(report, {curves})); }

    /// Every pair's mono responses (and with `bands` each band's) at the run's one gain, as the tool writes them.
    room::RunResponses responses(double fs, bool absolute, bool bands) const {
        room::check_sample_rate(fs, "fs");
        return interruptible([&] {
            return room::synthesise_run_responses(report.trace.pairs, report.trace.bands, report.trace.bin_width,
                                                  report.volume, report.scene.speed_of_sound, report.trace.seed,
                                                  level_of(absolute), bands, fs);
        });
    }

    py::dict responses_dict(double fs, bool absolute, bool bands) const {
        room::RunResponses run = responses(fs, absolute, bands);
        size_t n = run.pairs.at(0).total.samples.size(), count = report.trace.bands.size();
        py::array_t<float> totals({pairs(), n});
        py::object parts = py::none();
        for (size_t p = 0; p < pairs(); ++p)
            std::copy_n(run.pairs[p].total.samples.data(), n, totals.mutable_data(p, 0));
        if (bands) {
            py::array_t<float> each({pairs(), count, n});
            for (size_t p = 0; p < pairs(); ++p)
                for (size_t b = 0; b < count; ++b)
                    std::copy_n(run.pairs[p].bands.at(b).samples.data(), n, each.mutable_data(p, b, 0));
            parts = each;
        }
        return py::dict("samples"_a = totals, "bands"_a = parts, "gain"_a = run.gain, "peak"_a = run.peak);
    }

    /// Every pair's spatial response in `format` ("ambisonics:N", "binaural") at the run's one gain, as the
    /// tool writes them, through the SOFA file `hrtf` (none: the default set) for binaural, heard by a listener
    /// facing `front` with `up`.
    room::RunResponses spatial_responses(double fs, const room::ResponseFormat &format, const std::string &format_text,
                                         py::handle hrtf, py::handle front, py::handle up, bool absolute) const {
        room::check_sample_rate(fs, "fs");
        if (report.trace.spatial_order == 0)
            throw py::value_error("format: \"" + format_text + "\" needs the directions of arrival: simulate with "
                                  "spatial=True");
        room::SpatialSettings settings{report.volume, report.scene.speed_of_sound, report.trace.seed, level_of(absolute),
                                       room::ListenerFrame(point(front, "listener_front"), point(up, "listener_up"),
                                                           "listener_front", "listener_up"),
                                       fs};
        std::string path = hrtf.is_none() ? room::default_hrtf_path : py::str(hrtf).cast<std::string>();
        return interruptible([&] {
            std::unique_ptr<room::HrtfSet> set;
            if (format.binaural)
                set = std::make_unique<room::HrtfSet>(path, fs, "hrtf");
            return room::synthesise_run_responses(report.trace.pairs, report.trace.bands, report.trace.bin_width,
                                                  format, set.get(), settings);
        });
    }

    /// The format that `text` names; the arguments that go with another refused.
    static room::ResponseFormat response_format(const std::string &text, py::handle hrtf, bool bands) {
        room::ResponseFormat format = room::parse_response_format(text, "format");
        if (!hrtf.is_none() && !format.binaural)
            throw py::value_error("hrtf: expected with format=\"binaural\"");
        if (bands && format.spatial())
            throw py::value_error("bands: expected with format=\"mono\", got \"" + text + "\"");
        return format;
    }

    /// Writes the responses of `pair` (none: of every pair) as the tool names them, all files or none.
    std::vector<std::string> write_wav(const std::string &path, std::optional<size_t> pair, double fs, bool absolute,
                                       bool bands, const std::string &format_text, py::handle hrtf, py::handle front,
                                       py::handle up) const {
        if (pair)
            at(*pair);
        room::ResponseFormat format = response_format(format_text, hrtf, bands);
        room::RunResponses run = format.spatial()
                                     ? spatial_responses(fs, format, format_text, hrtf, front, up, absolute)
                                     : responses(fs, absolute, bands);
        const room::RoomScene &scene = report.scene;
        std::vector<std::pair<std::string, const room::ImpulseResponse *>> files;
        for (size_t i = 0; i < pairs(); ++i) {
            if (pair && i != *pair)
                continue;
            size_t s = i / scene.receivers.size(), r = i % scene.receivers.size();
            auto named = [&](const std::string &band) {
                return pair ? room::labelled_path(path, "", band) : room::pair_path(path, scene, s, r, band);
            };
            files.push_back({named(""), &run.pairs[i].total});
            for (size_t b = 0; b < run.pairs[i].bands.size(); ++b)
                files.push_back({named(room::band_label(scene.bands, b)), &run.pairs[i].bands[b]});
        }
        std::vector<std::string> paths;
        py::gil_scoped_release release;
        room::StagedFiles staged;
        for (const auto &[name, response] : files) {
            staged.stage(name, room::wav_bytes(*response));
            paths.push_back(name);
        }
        staged.commit();
        return paths;
    }

    // The one bounds check for pair indices from Python. The index is unsigned, so -1 does not
    // count from the end as in a Python list: it fails in the argument conversion.
    const room::PairTrace &at(size_t pair) const {
        if (pair >= pairs())
            throw py::index_error("pair: expected an index below " + std::to_string(pairs()) + ", got " +
                                  std::to_string(pair));
        return report.trace.pairs[pair];
    }
};

/// The room's input with the sources (turned by a directivity's front axis) and the receivers of `radius`.
room::SceneInput positioned_input(const Room &room, py::handle sources, py::handle receivers, double radius,
                                  py::handle directivity, bool directivity_is_file, py::handle front) {
    room::SceneInput in = room.input();
    add_positions(in, sources, receivers);
    if (!directivity.is_none()) { // the front turns a directivity; alone it turns nothing
        set_document(directivity.cast<std::string>(), directivity_is_file, in.directivity, in.directivity_object,
                     "directivity");
        in.front = point(front, "front");
    }
    in.radius = radius;
    return in;
}

Simulation simulate(const Room &room, py::handle sources, py::handle receivers, uint64_t rays, uint64_t seed,
                    unsigned threads, double max_time, double radius, py::handle air, const std::string &bands,
                    py::handle speed_of_sound, py::handle directivity, bool directivity_is_file, py::handle front,
                    std::optional<size_t> ism_order, bool spatial) {
    room::SceneInput in = positioned_input(room, sources, receivers, radius, directivity, directivity_is_file, front);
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
    settings.spatial_order = spatial ? room::most_ambisonic_order : 0;
    room::TracePlan plan = room::plan_trace(scene, settings); // fails before the trace, with the reason
    simulation.report = interruptible([&] {
        room::EarlyPart early = room::early_part(manager(), scene, ism_order, plan.threads, in.names);
        return room::make_report(scene, room::hybrid_trace(manager(), scene, settings, std::move(early)));
    });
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
    room::SceneInput in = positioned_input(room, sources, receivers, radius, directivity, directivity_is_file, front);
    in.needs_positions = false; // a room alone is drawn too
    std::shared_ptr<const room::RoomShape> keep;
    room::RoomScene scene = built_scene(in, keep);
    if (rays == 0)
        throw py::value_error("rays: expected a positive number of rays");
    room::check_view_direction({azimuth, elevation}, "azimuth, elevation",
                               std::to_string(azimuth) + "," + std::to_string(elevation));
    room::TraceSettings settings;
    settings.rays = rays;
    std::optional<room::ListenerFrame> listener;
    if (!listener_front.is_none())
        listener = room::ListenerFrame(point(listener_front, "listener_front"), point(listener_up, "listener_up"),
                                       "listener_front", "listener_up");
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
             double radius, const std::string &bands, py::handle air) {
    using namespace room::wavefront;
    room::SceneInput in = room.input();
    in.sources.push_back(room::given_point(point(source, "source"), "source", py::repr(source)));
    in.receivers.push_back(room::given_point(point(receiver, "receiver"), "receiver", py::repr(receiver)));
    in.radius = radius;
    in.bands = bands;
    in.air = air_condition(air);
    std::shared_ptr<const room::RoomShape> keep;
    room::RoomScene scene = built_scene(in, keep);

    FitRequest request;
    request.names = in.names;
    if (!target_t30.is_none())
        request.target_t30 = py::isinstance<py::sequence>(target_t30) ? target_t30.cast<std::vector<double>>()
                                                                       : std::vector<double>{target_t30.cast<double>()};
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
    RoomFit result = interruptible([&] { return fit_room(manager(), scene, plan.targets, plan.settings, plan.check); });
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
    room::ViewDirection view;
    return py::dict(
        "view"_a = py::dict("azimuth"_a = view.azimuth, "elevation"_a = view.elevation),
        "simulate"_a = py::dict("rays"_a = trace.rays, "seed"_a = trace.seed, "threads"_a = trace.threads,
                                "max_time"_a = trace.max_time, "radius"_a = scene.radius, "bands"_a = scene.bands,
                                "front"_a = py::make_tuple(front.x, front.y, front.z),
                                "fs"_a = room::default_sample_rate),
        "room"_a = py::dict("absorption"_a = room::default_wall_absorption,
                            "scattering"_a = room::default_wall_scattering,
                            "specular_lobe_width"_a = model::default_specular_lobe_width,
                            "size_scattering"_a = scene.size_scattering),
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
    room::ResponseAnalysis analysis = interruptible([&] { return room::analyse_response(samples, fs, set, "bands"); });
    room::ResponseSource source;
    source.path = "<array>";
    source.bands = set;
    return json_object(room::analysis_json(analysis, source));
}

} // namespace

void bind_room(py::module_ &m) {
    py::class_<Room>(m, "_Room")
        .def_static("shoebox", &Room::shoebox, py::arg("size"), py::arg("materials"), py::arg("from_file"),
                    py::arg("absorption"), py::arg("scattering"), py::arg("specular_lobe_width"),
                    py::arg("size_scattering"))
        .def_static("mesh", &Room::mesh, py::arg("path"), py::arg("materials"), py::arg("from_file"),
                    py::arg("weld"), py::arg("repair"), py::arg("size_scattering"))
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
        .def("_check_pair", [](const Simulation &s, size_t pair) { s.at(pair); }, py::arg("pair"))
        .def("_responses", &Simulation::responses_dict, py::arg("fs"), py::arg("absolute"), py::arg("bands"))
        .def(
            "_spatial_responses",
            [](const Simulation &s, double fs, const std::string &format, py::handle hrtf, py::handle front,
               py::handle up, bool absolute) {
                room::RunResponses run = s.spatial_responses(fs, Simulation::response_format(format, hrtf, false),
                                                             format, hrtf, front, up, absolute);
                const room::ImpulseResponse &first = run.pairs.at(0).total;
                size_t frames = first.samples.size() / first.channels;
                py::array_t<float> out({run.pairs.size(), frames, first.channels});
                for (size_t p = 0; p < run.pairs.size(); ++p)
                    std::copy(run.pairs[p].total.samples.begin(), run.pairs[p].total.samples.end(),
                              out.mutable_data(p, 0, 0));
                return py::make_tuple(out, run.gain);
            },
            py::arg("fs"), py::arg("format"), py::arg("hrtf"), py::arg("front"), py::arg("up"), py::arg("absolute"))
        .def("_write_wav", &Simulation::write_wav, py::arg("path"), py::arg("pair"), py::arg("fs"), py::arg("absolute"),
             py::arg("bands"), py::arg("format"), py::arg("hrtf"), py::arg("front"), py::arg("up"));

    m.def("_analyze", &analyze, py::arg("signal"), py::arg("fs"), py::arg("bands"));
    m.attr("DEFAULTS") = defaults();
}

} // namespace binding
