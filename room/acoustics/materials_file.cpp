#include "room/acoustics/materials_file.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "model/parameters/parameters.h"
#include "room/acoustics/material.h"
#include "files/json_file.h"
#include "room/acoustics/material_library.h"

namespace room {
namespace {

using nlohmann::json;

/// A parameter's values; `name` names it in range errors, `where` in the others. One number is checked
/// with the material, in every band.
BandValues band_values(const json &value, const char *key, const BandSet &bands, const std::string &name,
                       const std::string &where) {
    std::vector<double> given = given_band_values(value, where);
    if (given.size() > 1)
        check_given_values(given, key, name);
    return map_band_values(given, bands, where);
}

/// The entry with a library material's values in place of its name: "carpet on concrete", or
/// {"material": "carpet on concrete", "scattering": 0.3}, whose other keys override the library's.
json with_library_values(const json &entry, const std::string &where) {
    bool by_name = entry.is_string(), with_name = entry.is_object() && entry.contains("material");
    if (!by_name && !with_name)
        return entry;
    const json &name = by_name ? entry : entry.at("material");
    if (!name.is_string())
        throw std::invalid_argument(where + ".material: expected the name of a material of the library, got " +
                                    name.dump());
    const LibraryMaterial &known = MaterialLibrary::shipped().find(name.get<std::string>(), where);
    json values = {{model::absorption_key, known.absorption}, {model::scattering_key, known.scattering}};
    if (entry.is_object())
        for (const auto &[key, value] : entry.items())
            if (key != "material")
                values[key] = value;
    return values;
}

Material material_from(const json &given, const std::string &name, const BandSet &bands, const std::string &where) {
    json entry = with_library_values(given, where);
    if (!entry.is_object())
        throw std::invalid_argument(where + ": expected an object with absorption, scattering, "
                                            "specular_lobe_width, or the name of a material of the library, got " +
                                    entry.dump());
    Material material = Material::uniform(bands, default_wall_absorption, default_wall_scattering);
    material.name = name;
    for (const auto &[key, value] : entry.items()) {
        std::string at = where + "." + key, name = where + ": " + key;
        if (key == model::absorption_key)
            material.absorption = band_values(value, model::absorption_key, bands, name, at);
        else if (key == model::scattering_key)
            material.scattering = band_values(value, model::scattering_key, bands, name, at);
        else if (key == model::specular_lobe_width_key)
            material.specular_lobe_width = band_values(value, model::specular_lobe_width_key, bands, name, at);
        else
            throw std::invalid_argument(at + ": unknown key; expected absorption, scattering, specular_lobe_width "
                                             "or material");
    }
    check_material(material, bands, where);
    return material;
}

} // namespace

std::vector<double> given_band_values(const json &value, const std::string &where) {
    if (value.is_number())
        return {value.get<double>()};
    bool numbers = value.is_array() && std::all_of(value.begin(), value.end(), [](const json &v) { return v.is_number(); });
    if (!numbers || !band_value_count(value.size()))
        throw std::invalid_argument(where + ": expected " + band_values_expected(true) + ", got " + value.dump());
    return value.get<std::vector<double>>();
}

std::vector<Material> parse_materials(const std::string &text, const std::string &where,
                                      const std::vector<std::string> &slots, const BandSet &bands,
                                      MaterialsFill *fill) {
    json document = parse_json(text, where);
    if (!document.is_object())
        throw std::invalid_argument(where + ": expected a JSON object of materials by group name");
    for (const auto &[key, value] : document.items())
        if (key != "default" && std::find(slots.begin(), slots.end(), key) == slots.end()) {
            std::string known;
            for (const std::string &slot : slots)
                known += (known.empty() ? "\"" : ", \"") + slot + "\"";
            throw std::invalid_argument(where + ": \"" + key + "\" names no surface group of the room; its groups: " +
                                        known);
        }
    if (fill && document.contains("default"))
        throw std::invalid_argument(where + ": has a \"default\" material, and so does the command line; keep one");
    std::vector<Material> materials;
    for (const std::string &slot : slots) {
        if (fill && !document.contains(slot)) {
            materials.push_back(fill->material);
            materials.back().name = slot;
            fill->filled.push_back(slot);
            continue;
        }
        std::string key = document.contains(slot) ? slot : "default";
        if (!document.contains(key))
            throw std::invalid_argument(where + ": no material for the surface group \"" + slot +
                                        "\" (and no \"default\")");
        materials.push_back(material_from(document[key], slot, bands, where + ": " + key));
    }
    return materials;
}

bool interpolates_octaves(const json &document, const BandSet &bands) {
    if (bands.width() != BandSet::Width::third || !document.is_object())
        return false;
    for (const auto &[slot, entry] : document.items()) {
        if (entry.is_string() || (entry.is_object() && entry.contains("material")))
            return true; // the library's values are octaves
        if (entry.is_object())
            for (const auto &[key, value] : entry.items())
                if (value.is_array() && interpolates_octaves(value.size(), bands))
                    return true;
    }
    return false;
}

std::string materials_text(const std::vector<Material> &materials) {
    json document = json::object();
    for (const Material &m : materials)
        document[m.name] = {{model::absorption_key, m.absorption},
                            {model::scattering_key, m.scattering},
                            {model::specular_lobe_width_key, m.specular_lobe_width}};
    return document.dump(2) + "\n";
}

std::vector<Material> load_materials(const std::string &path, const std::vector<std::string> &slots,
                                     const BandSet &bands, MaterialsFill *fill) {
    return parse_materials(read_text_file(path, path + ": cannot read the materials file"), path, slots, bands, fill);
}

} // namespace room
