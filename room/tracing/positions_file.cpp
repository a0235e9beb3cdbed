#include "room/tracing/positions_file.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "files/json_file.h"

namespace room {
namespace {

using nlohmann::json;

Vec3 point(const json &j, const std::string &where) {
    if (!j.is_array() || j.size() != 3 || !j[0].is_number() || !j[1].is_number() || !j[2].is_number())
        throw std::invalid_argument(where + ": expected three numbers [x, y, z]");
    return {j[0].get<double>(), j[1].get<double>(), j[2].get<double>()};
}

std::string name(const json &entry, const std::string &where) {
    if (!entry.contains("name"))
        return "";
    if (!entry["name"].is_string() || entry["name"].get<std::string>().empty())
        throw std::invalid_argument(where + ".name: expected a name");
    return entry["name"];
}

/// A bare [x, y, z] stands for {"position": [x, y, z]}.
json entry_object(const json &entry) { return entry.is_array() ? json{{"position", entry}} : entry; }

void check_keys(const json &entry, std::initializer_list<const char *> keys, const std::string &where) {
    if (!entry.is_object() || !entry.contains("position"))
        throw std::invalid_argument(where + ": expected an object with a \"position\"");
    for (const auto &[key, value] : entry.items())
        if (std::find_if(keys.begin(), keys.end(), [&](const char *k) { return key == k; }) == keys.end())
            throw std::invalid_argument(where + "." + key + ": unknown key");
}

} // namespace

Positions positions_from_json(const json &document, const std::string &prefix, const std::string &folder,
                              const BandSet &bands) {
    if (!document.is_object())
        throw std::invalid_argument(prefix + "expected an object with \"sources\" and \"receivers\"");
    for (const auto &[key, value] : document.items()) {
        if (key != "sources" && key != "receivers")
            throw std::invalid_argument(prefix + key + ": unknown key; expected sources or receivers");
        if (!value.is_array())
            throw std::invalid_argument(prefix + key + ": expected an array");
    }
    Positions positions;
    const json none = json::array();
    const json &sources = document.contains("sources") ? document["sources"] : none;
    const json &receivers = document.contains("receivers") ? document["receivers"] : none;
    for (size_t i = 0; i < sources.size(); ++i) {
        std::string at = prefix + "sources[" + std::to_string(i) + "]";
        const json entry = entry_object(sources[i]);
        check_keys(entry, {"name", "position", "directivity", "front"}, at);
        Source source;
        source.position = point(entry["position"], at + ".position");
        source.name = name(entry, at);
        if (entry.contains("front"))
            source.front = point(entry["front"], at + ".front");
        if (entry.contains("directivity")) {
            if (!entry["directivity"].is_string())
                throw std::invalid_argument(at + ".directivity: expected the path of a directivity file");
            std::filesystem::path file = entry["directivity"].get<std::string>();
            if (file.is_relative())
                file = std::filesystem::path(folder) / file;
            source.directivity = std::make_shared<Directivity>(load_directivity(file.string(), bands));
        }
        positions.sources.push_back(std::move(source));
    }
    for (size_t i = 0; i < receivers.size(); ++i) {
        std::string at = prefix + "receivers[" + std::to_string(i) + "]";
        const json entry = entry_object(receivers[i]);
        check_keys(entry, {"name", "position"}, at);
        positions.receivers.emplace_back(point(entry["position"], at + ".position"), 0, name(entry, at));
    }
    return positions;
}

Positions parse_positions(const std::string &text, const std::string &where, const std::string &folder,
                          const BandSet &bands) {
    return positions_from_json(parse_json(text, where), where + ": ", folder, bands);
}

Positions load_positions(const std::string &path, const BandSet &bands) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return parse_positions(read_text_file(path, path + ": cannot read the positions file"), path,
                           folder.empty() ? "." : folder, bands);
}

} // namespace room
