#include "room/acoustics/material_library.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "files/json_file.h"
#include "room/acoustics/closest_names.h"

namespace room {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

template <class T> T field(const json &entry, const char *key, const std::string &where) {
    if (!entry.contains(key))
        throw std::invalid_argument(where + ": no \"" + key + "\"");
    try {
        return entry.at(key).get<T>();
    } catch (const json::exception &) {
        throw std::invalid_argument(where + "." + key + ": of the wrong kind: " + entry.at(key).dump());
    }
}

bool in_unit_range(double value) { return value >= 0 && value <= 1; }

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

LibraryMaterial library_material(const json &entry, const std::vector<int> &bands_hz, const json &sources,
                                 const json &classes, const std::string &where) {
    LibraryMaterial m;
    m.name = field<std::string>(entry, "name", where);
    std::string at = where + " \"" + m.name + "\"";
    m.category = field<std::string>(entry, "category", at);
    m.absorption = field<std::vector<double>>(entry, "absorption", at);
    m.held_bands_hz = field<std::vector<int>>(entry, "held_bands_hz", at);
    m.scattering = field<double>(entry, "scattering", at);
    m.scattering_class = field<std::string>(entry, "scattering_class", at);
    m.source = field<std::string>(entry, "source", at);
    m.source_entry = field<std::string>(entry, "source_entry", at);
    if (m.absorption.size() != bands_hz.size() || !std::all_of(m.absorption.begin(), m.absorption.end(), in_unit_range))
        throw std::invalid_argument(at + ".absorption: expected " + std::to_string(bands_hz.size()) +
                                    " values in [0, 1], one per band");
    for (int band : m.held_bands_hz)
        if (std::find(bands_hz.begin(), bands_hz.end(), band) == bands_hz.end())
            throw std::invalid_argument(at + ".held_bands_hz: " + std::to_string(band) + " is not one of bands_hz");
    if (!in_unit_range(m.scattering))
        throw std::invalid_argument(at + ".scattering: expected a value in [0, 1], got " + json(m.scattering).dump());
    if (!classes.contains(m.scattering_class))
        throw std::invalid_argument(at + ".scattering_class: \"" + m.scattering_class + "\" is not in scattering_classes");
    if (!sources.contains(m.source))
        throw std::invalid_argument(at + ".source: \"" + m.source + "\" is not in sources");
    if (m.source_entry.empty())
        throw std::invalid_argument(at + ".source_entry: empty; expected the row as the source prints it");
    return m;
}

/// The folder of the program, and that of the shared object that holds this code (the Python module).
std::vector<fs::path> own_folders() {
    std::vector<fs::path> folders;
    std::error_code ec;
    if (fs::path self = fs::read_symlink("/proc/self/exe", ec); !ec)
        folders.push_back(self.parent_path());
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&own_folders), &info) && info.dli_fname && *info.dli_fname)
        folders.push_back(fs::absolute(info.dli_fname, ec).parent_path());
    return folders;
}

} // namespace

std::string material_library_path() {
    if (const char *path = std::getenv("ACOUSTIC_BSDF_MATERIALS"); path && *path)
        return path;
    for (const fs::path &folder : own_folders())
        for (const fs::path &candidate : {folder / "materials.json", folder / ".." / "share" / "acoustic-bsdf" / "materials.json"})
            if (std::error_code ec; fs::is_regular_file(candidate, ec))
                return fs::weakly_canonical(candidate, ec).string();
    return ACOUSTIC_MATERIAL_LIBRARY_SOURCE;
}

MaterialLibrary MaterialLibrary::parse(const std::string &text, const std::string &where) {
    json document = parse_json(text, where);
    if (!document.is_object())
        throw std::invalid_argument(where + ": expected a JSON object with bands_hz, sources, scattering_classes "
                                            "and materials");
    MaterialLibrary library;
    library.m_where = where;
    library.m_bands_hz = field<std::vector<int>>(document, "bands_hz", where);
    library.m_sources = field<json>(document, "sources", where);
    library.m_scattering_classes = field<json>(document, "scattering_classes", where);
    for (const json &entry : field<json>(document, "materials", where)) {
        LibraryMaterial m = library_material(entry, library.m_bands_hz, library.m_sources,
                                             library.m_scattering_classes, where);
        if (std::any_of(library.m_materials.begin(), library.m_materials.end(),
                        [&](const LibraryMaterial &other) { return other.name == m.name; }))
            throw std::invalid_argument(where + ": \"" + m.name + "\" is named twice");
        library.m_materials.push_back(std::move(m));
    }
    return library;
}

const MaterialLibrary &MaterialLibrary::shipped() {
    static const MaterialLibrary library = [] {
        std::string path = material_library_path();
        return parse(read_text_file(path, path + ": cannot read the materials library (set ACOUSTIC_BSDF_MATERIALS "
                                                 "to its file)"), path);
    }();
    return library;
}

const std::string &MaterialLibrary::source_text(const LibraryMaterial &material) const {
    return m_sources.at(material.source).get_ref<const std::string &>();
}

const std::string &MaterialLibrary::scattering_surfaces(const LibraryMaterial &material) const {
    return m_scattering_classes.at(material.scattering_class).at("surfaces").get_ref<const std::string &>();
}

json MaterialLibrary::entry_json(const LibraryMaterial &m) const {
    return {{"name", m.name},
            {"category", m.category},
            {"bands_hz", m_bands_hz},
            {"absorption", m.absorption},
            {"held_bands_hz", m.held_bands_hz},
            {"scattering", m.scattering},
            {"scattering_class", m.scattering_class},
            {"scattering_surfaces", scattering_surfaces(m)},
            {"source", source_text(m)},
            {"source_entry", m.source_entry}};
}

json MaterialLibrary::to_json() const {
    json all = json::array();
    for (const LibraryMaterial &m : m_materials)
        all.push_back(entry_json(m));
    return all;
}

std::vector<std::string> MaterialLibrary::closest_names(const std::string &name, size_t count) const {
    std::vector<std::string> names;
    for (const LibraryMaterial &m : m_materials)
        names.push_back(m.name);
    return room::closest_names(lower(name), names, count);
}

const LibraryMaterial &MaterialLibrary::find(const std::string &name, const std::string &where) const {
    for (const LibraryMaterial &m : m_materials)
        if (m.name == lower(name))
            return m;
    std::string closest;
    for (const std::string &candidate : closest_names(name))
        closest += (closest.empty() ? "\"" : ", \"") + candidate + "\"";
    throw std::invalid_argument(where + ": \"" + name + "\" is no material of the library; the closest: " + closest +
                                " (acoustic-bsdf materials lists them all)");
}

} // namespace room
