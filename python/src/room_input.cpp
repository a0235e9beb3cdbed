#include "room_input.h"

#include <pybind11/stl.h>

#include <cmath>

#include "files/json_file.h"
#include "room/acoustics/materials_file.h"

namespace binding {

namespace py = pybind11;

namespace {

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

} // namespace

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

void set_document(const std::string &text, bool from_file, std::string &path, std::optional<nlohmann::json> &object,
                  const std::string &name) {
    if (from_file)
        path = text;
    else
        object = room::parse_json(text, name);
}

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

Room::Room(room::SceneInput input) : m_input(std::move(input)) {
    m_input.names = room::InputNames::arguments();
    m_input.needs_positions = false;
    m_room = room::build_scene(m_input); // a bad room or material fails here, not at the first simulation
}

Room Room::shoebox(py::handle size, py::handle materials, bool from_file, py::handle absorption,
                   py::handle scattering, py::handle lobe_width, bool size_scattering) {
    room::SceneInput in;
    in.size_scattering = size_scattering;
    in.shoebox = point(size, "size");
    if (!materials.is_none())
        set_document(materials.cast<std::string>(), from_file, in.materials, in.materials_object, "materials");
    in.absorption = given_values(absorption, "absorption");
    in.scattering = given_values(scattering, "scattering");
    in.lobe_width = given_values(lobe_width, "specular_lobe_width");
    return Room(std::move(in));
}

Room Room::mesh(const std::string &path, const std::string &materials, bool from_file, std::optional<double> weld,
                bool repair, bool size_scattering) {
    room::SceneInput in;
    in.size_scattering = size_scattering;
    in.mesh = path;
    set_document(materials, from_file, in.materials, in.materials_object, "materials");
    in.weld = weld;
    in.repair = repair;
    return Room(std::move(in));
}

std::string Room::materials_text() const { return room::materials_text(m_room.scene.materials); }

room::SceneInput Room::input() const {
    room::SceneInput in = m_input;
    in.needs_positions = true;
    return in;
}

void add_positions(room::SceneInput &in, py::handle sources, py::handle receivers) {
    for (const auto &[p, given] : points(sources, "sources"))
        in.sources.push_back(room::given_point(p, in.names.item("sources", in.sources.size()), given));
    for (const auto &[p, given] : points(receivers, "receivers"))
        in.receivers.push_back(room::given_point(p, in.names.item("receivers", in.receivers.size()), given));
}

room::RoomScene built_scene(const room::SceneInput &in, std::shared_ptr<const room::RoomShape> &keep) {
    room::BuiltScene built = room::build_scene(in);
    keep = std::move(built.shape);
    return built.scene;
}

} // namespace binding
