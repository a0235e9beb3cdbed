#include "room/output/output_names.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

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

} // namespace room
