#include "room/output/output_names.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

namespace room {

std::string file_part(const std::string &name) {
    std::string part;
    for (char c : name)
        part += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_';
    return part;
}

std::string pair_label(const RoomScene &scene, size_t source, size_t receiver) {
    const std::string &s = scene.sources.at(source).name, &r = scene.receivers.at(receiver).name;
    return file_part(s.empty() ? "s" + std::to_string(source + 1) : s) + "-" +
           file_part(r.empty() ? "r" + std::to_string(receiver + 1) : r);
}

std::string pair_description(const RoomScene &scene, size_t source, size_t receiver) {
    auto named = [](const char *kind, size_t index, const std::string &name) {
        return std::string(kind) + " " + std::to_string(index + 1) + (name.empty() ? "" : " (\"" + name + "\")");
    };
    return named("source", source, scene.sources[source].name) + " to " +
           named("receiver", receiver, scene.receivers[receiver].name);
}

std::string band_label(const BandSet &bands, size_t band) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", bands.centre(band));
    return text;
}

std::string labelled_path(const std::string &path, const std::string &label, const std::string &band) {
    std::filesystem::path p(path);
    std::string suffix = (label.empty() ? "" : "-" + label) + (band.empty() ? "" : "-" + band);
    return (p.parent_path() / (p.stem().string() + suffix + p.extension().string())).string();
}

std::string pair_path(const std::string &path, const RoomScene &scene, size_t source, size_t receiver,
                      const std::string &band) {
    return labelled_path(path, scene.pairs() > 1 ? pair_label(scene, source, receiver) : "", band);
}

void check_distinct_files(const std::vector<PlannedFile> &files) {
    std::map<std::string, const PlannedFile *> seen;
    for (const PlannedFile &file : files) {
        auto [at, added] = seen.emplace(std::filesystem::path(file.path).lexically_normal().string(), &file);
        if (!added)
            throw std::invalid_argument("\"" + file.path + "\": expected one file per output, got two: " +
                                        at->second->origin + " and " + file.origin + "; " +
                                        (at->second->pair != file.pair
                                             ? "give the positions names that differ in letters, digits, '-' or '_'"
                                             : "give each output a path of its own"));
    }
}

} // namespace room
