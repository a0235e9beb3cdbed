#include "room/acoustics/materials_file.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "model/parameters.h"

namespace room {
namespace {

using nlohmann::json;

BandValues band_values(const json &value, const std::string &where) {
    if (value.is_number())
        return all_bands(value.get<double>());
    if (value.is_array() && value.size() == band_count &&
        std::all_of(value.begin(), value.end(), [](const json &v) { return v.is_number(); })) {
        BandValues values;
        for (size_t band = 0; band < band_count; ++band)
            values[band] = value[band].get<double>();
        return values;
    }
    throw std::invalid_argument(where + ": expected a number or a list of six numbers, got " + value.dump());
}

Material material_from(const json &entry, const std::string &name, const std::string &where) {
    if (!entry.is_object())
        throw std::invalid_argument(where + ": expected an object with absorption, scattering, "
                                            "specular_lobe_width, got " + entry.dump());
    Material material;
    material.name = name;
    for (const auto &[key, value] : entry.items()) {
        std::string at = where + "." + key;
        if (key == model::absorption_key)
            material.absorption = band_values(value, at);
        else if (key == model::scattering_key)
            material.scattering = band_values(value, at);
        else if (key == model::specular_lobe_width_key)
            material.specular_lobe_width = band_values(value, at);
        else
            throw std::invalid_argument(at + ": unknown key; expected absorption, scattering or specular_lobe_width");
    }
    check_material(material, where);
    return material;
}

} // namespace

std::vector<Material> parse_materials(const std::string &text, const std::string &where,
                                      const std::vector<std::string> &slots) {
    json document;
    try {
        document = json::parse(text);
    } catch (const json::parse_error &e) {
        throw std::invalid_argument(where + ": not valid JSON: " + e.what());
    }
    if (!document.is_object())
        throw std::invalid_argument(where + ": expected a JSON object of materials by group name");
    for (const auto &[key, value] : document.items())
        if (key != "default" && std::find(slots.begin(), slots.end(), key) == slots.end())
            throw std::invalid_argument(where + ": \"" + key + "\" names no surface group of the room");
    std::vector<Material> materials;
    for (const std::string &slot : slots) {
        std::string key = document.contains(slot) ? slot : "default";
        if (!document.contains(key))
            throw std::invalid_argument(where + ": no material for the surface group \"" + slot +
                                        "\" (and no \"default\")");
        materials.push_back(material_from(document[key], slot, where + ": " + key));
    }
    return materials;
}

std::string materials_text(const std::vector<Material> &materials) {
    json document = json::object();
    for (const Material &m : materials)
        document[m.name] = {{model::absorption_key, m.absorption},
                            {model::scattering_key, m.scattering},
                            {model::specular_lobe_width_key, m.specular_lobe_width}};
    return document.dump(2) + "\n";
}

std::vector<Material> load_materials(const std::string &path, const std::vector<std::string> &slots) {
    std::ifstream file(path);
    if (!file)
        throw std::invalid_argument(path + ": cannot read the materials file");
    std::ostringstream text;
    text << file.rdbuf();
    return parse_materials(text.str(), path, slots);
}

} // namespace room
