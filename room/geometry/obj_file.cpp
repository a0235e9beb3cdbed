#include "room/geometry/obj_file.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <tiny_obj_loader.h>

#include "room/geometry/polygon_triangulation.h"

namespace room {
namespace {

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> words;
    size_t start = line.find_first_not_of(" \t\r");
    while (start != std::string_view::npos) {
        size_t end = line.find_first_of(" \t\r", start);
        words.push_back(line.substr(start, end - start));
        start = end == std::string_view::npos ? end : line.find_first_not_of(" \t\r", end);
    }
    return words;
}

bool finite_number(std::string_view word) {
    if (!word.empty() && word.front() == '+')
        word.remove_prefix(1);
    double value;
    auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return error == std::errc() && end == word.data() + word.size() && std::isfinite(value);
}

/// The text with every line checked: a vertex must be three (or more) finite numbers, where the
/// parser would read "nan" or "inf" as 0 and simulate another room. With `usemtl` in the file, each
/// `usemtl NAME` becomes `g NAME` and the `g`/`o` lines become comments, so the parser groups by
/// material; line numbers stay as they were.
std::string checked_and_grouped(const std::string &text, const std::string &where) {
    std::vector<std::string> lines;
    bool by_material = false;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string_view> words = words_of(line);
        if (!words.empty() && words[0] == "v") {
            bool finite = words.size() >= 4;
            for (size_t k = 1; k < words.size(); ++k)
                finite = finite && finite_number(words[k]);
            if (!finite) {
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                throw std::invalid_argument(where + ":" + std::to_string(lines.size() + 1) +
                                            ": expected a vertex of three finite numbers \"v x y z\", got \"" + line +
                                            "\"");
            }
        }
        by_material = by_material || (!words.empty() && words[0] == "usemtl");
        lines.push_back(std::move(line));
    }
    if (!by_material)
        return text;
    std::string grouped;
    for (const std::string &line : lines) {
        std::vector<std::string_view> words = words_of(line);
        if (!words.empty() && words[0] == "usemtl")
            grouped += "g " + std::string(words.size() > 1 ? words[1] : "") + "\n";
        else if (!words.empty() && (words[0] == "g" || words[0] == "o"))
            grouped += "# " + line + "\n";
        else
            grouped += line + "\n";
    }
    return grouped;
}

} // namespace

TriangleMesh parse_obj_as_drawn(const std::string &text, const std::string &where) {
    tinyobj::ObjReaderConfig config;
    config.triangulate = false; // the parser's own triangulation breaks some concave polygons
    config.vertex_color = false;
    tinyobj::ObjReader reader;
    if (!reader.ParseFromString(checked_and_grouped(text, where), "", config)) {
        std::string error = reader.Error();
        while (!error.empty() && (error.back() == '\n' || error.back() == '\r'))
            error.pop_back();
        throw std::invalid_argument(where + ": cannot read the OBJ file" + (error.empty() ? "" : ": " + error));
    }
    const tinyobj::attrib_t &attrib = reader.GetAttrib();
    TriangleMesh mesh;
    for (size_t i = 0; i + 2 < attrib.vertices.size(); i += 3)
        mesh.vertices.push_back({attrib.vertices[i], attrib.vertices[i + 1], attrib.vertices[i + 2]});
    for (const tinyobj::shape_t &shape : reader.GetShapes()) {
        uint32_t group = uint32_t(mesh.groups.size());
        for (uint32_t g = 0; g < mesh.groups.size(); ++g)
            if (mesh.groups[g] == shape.name)
                group = g;
        if (group == mesh.groups.size())
            mesh.groups.push_back(shape.name);
        const auto &indices = shape.mesh.indices;
        size_t next = 0;
        for (unsigned count : shape.mesh.num_face_vertices) {
            std::vector<uint32_t> corners;
            for (size_t k = next; k < next + count && k < indices.size(); ++k) {
                int v = indices[k].vertex_index;
                if (v < 0 || size_t(v) >= mesh.vertices.size())
                    throw std::invalid_argument(where + ": a face refers to a vertex that does not exist");
                corners.push_back(uint32_t(v));
            }
            next += count;
            for (const auto &triangle : triangulate_polygon(mesh.vertices, corners)) {
                mesh.triangles.push_back(triangle);
                mesh.group_of.push_back(group);
            }
        }
    }
    if (mesh.triangles.empty())
        throw std::invalid_argument(where + ": expected an OBJ file with triangles or polygons, found none");
    return mesh;
}

TriangleMesh parse_obj(const std::string &text, const std::string &where) {
    TriangleMesh mesh = parse_obj_as_drawn(text, where);
    weld(mesh);
    return mesh;
}

TriangleMesh load_obj_as_drawn(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(file), {});
    if (!file && !file.eof())
        throw std::invalid_argument(path + ": cannot read the OBJ file");
    return parse_obj_as_drawn(text, path);
}

TriangleMesh load_obj(const std::string &path) {
    TriangleMesh mesh = load_obj_as_drawn(path);
    weld(mesh);
    return mesh;
}

} // namespace room
