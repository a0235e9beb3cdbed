#include "room/geometry/triangle_mesh.h"

#include <cmath>
#include <map>
#include <stdexcept>
#include <tiny_obj_loader.h>
#include <tuple>

namespace room {

TriangleMesh load_obj(const std::string &path) {
    tinyobj::ObjReaderConfig config;
    config.triangulate = true;
    config.vertex_color = false;
    tinyobj::ObjReader reader;
    if (!reader.ParseFromFile(path, config)) {
        std::string error = reader.Error();
        while (!error.empty() && (error.back() == '\n' || error.back() == '\r'))
            error.pop_back();
        throw std::invalid_argument(path + ": cannot read the OBJ file" + (error.empty() ? "" : ": " + error));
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
        for (size_t i = 0; i + 2 < indices.size(); i += 3) {
            std::array<uint32_t, 3> triangle;
            for (int k = 0; k < 3; ++k) {
                int v = indices[i + k].vertex_index;
                if (v < 0 || size_t(v) >= mesh.vertices.size())
                    throw std::invalid_argument(path + ": a face refers to a vertex that does not exist");
                triangle[k] = uint32_t(v);
            }
            mesh.triangles.push_back(triangle);
            mesh.group_of.push_back(group);
        }
    }
    if (mesh.triangles.empty())
        throw std::invalid_argument(path + ": expected an OBJ file with triangles or polygons, found none");
    weld(mesh);
    return mesh;
}

void weld(TriangleMesh &mesh) {
    std::map<std::tuple<double, double, double>, uint32_t> index_of;
    std::vector<Vec3> merged;
    std::vector<uint32_t> remap(mesh.vertices.size());
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        Vec3 v = mesh.vertices[i];
        auto [it, inserted] = index_of.try_emplace({v.x, v.y, v.z}, uint32_t(merged.size()));
        if (inserted)
            merged.push_back(v);
        remap[i] = it->second;
    }
    std::vector<std::array<uint32_t, 3>> triangles;
    std::vector<uint32_t> group_of;
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        auto [a, b, c] = mesh.triangles[t];
        std::array<uint32_t, 3> welded{remap[a], remap[b], remap[c]};
        Vec3 pa = merged[welded[0]], pb = merged[welded[1]], pc = merged[welded[2]];
        if (length(cross(pb - pa, pc - pa)) == 0)
            continue;
        triangles.push_back(welded);
        group_of.push_back(mesh.group_of[t]);
    }
    mesh.vertices = std::move(merged);
    mesh.triangles = std::move(triangles);
    mesh.group_of = std::move(group_of);
}

void check_closed(const TriangleMesh &mesh, const std::string &where) {
    // Directed edge -> how often it occurs; a closed oriented surface has each once, with its reverse.
    std::map<std::pair<uint32_t, uint32_t>, int> directed;
    for (const auto &t : mesh.triangles)
        for (int k = 0; k < 3; ++k)
            ++directed[{t[k], t[(k + 1) % 3]}];
    for (const auto &[edge, count] : directed) {
        auto reverse = directed.find({edge.second, edge.first});
        int opposite = reverse == directed.end() ? 0 : reverse->second;
        if (count != 1 || opposite != 1) {
            Vec3 a = mesh.vertices[edge.first], b = mesh.vertices[edge.second];
            std::string at = "(" + std::to_string(a.x) + "," + std::to_string(a.y) + "," + std::to_string(a.z) +
                             ") - (" + std::to_string(b.x) + "," + std::to_string(b.y) + "," +
                             std::to_string(b.z) + ")";
            std::string fault = opposite == 0 ? "an open border" : count > 1 || opposite > 1
                                                                       ? "an edge shared by more than two faces"
                                                                       : "faces of opposite orientation";
            throw std::invalid_argument(where + ": expected a closed mesh, found " + fault + " at the edge " + at);
        }
    }
}

double signed_volume(const TriangleMesh &mesh) {
    double six_volume = 0;
    for (const auto &t : mesh.triangles)
        six_volume += dot(mesh.vertices[t[0]], cross(mesh.vertices[t[1]], mesh.vertices[t[2]]));
    return six_volume / 6.0;
}

double winding_number(const TriangleMesh &mesh, Vec3 point) {
    double total = 0;
    for (const auto &t : mesh.triangles) {
        Vec3 a = mesh.vertices[t[0]] - point, b = mesh.vertices[t[1]] - point, c = mesh.vertices[t[2]] - point;
        double la = length(a), lb = length(b), lc = length(c);
        double numerator = dot(a, cross(b, c));
        double denominator = la * lb * lc + dot(a, b) * lc + dot(b, c) * la + dot(c, a) * lb;
        total += 2.0 * std::atan2(numerator, denominator);
    }
    return total / (4.0 * M_PI);
}

double triangle_area(const TriangleMesh &mesh, size_t triangle) {
    const auto &t = mesh.triangles[triangle];
    Vec3 a = mesh.vertices[t[0]], b = mesh.vertices[t[1]], c = mesh.vertices[t[2]];
    return 0.5 * length(cross(b - a, c - a));
}

} // namespace room

namespace room {

double distance_to_triangle(const TriangleMesh &mesh, size_t triangle, Vec3 p) {
    const auto &t = mesh.triangles[triangle];
    Vec3 a = mesh.vertices[t[0]], b = mesh.vertices[t[1]], c = mesh.vertices[t[2]];
    // The closest point by the Voronoi region of p: a vertex, an edge or the face.
    Vec3 ab = b - a, ac = c - a, ap = p - a;
    double d1 = dot(ab, ap), d2 = dot(ac, ap);
    if (d1 <= 0 && d2 <= 0)
        return length(ap);
    Vec3 bp = p - b;
    double d3 = dot(ab, bp), d4 = dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return length(bp);
    double vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return length(p - (a + ab * (d1 / (d1 - d3))));
    Vec3 cp = p - c;
    double d5 = dot(ab, cp), d6 = dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return length(cp);
    double vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return length(p - (a + ac * (d2 / (d2 - d6))));
    double va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
        return length(p - (b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)))));
    double denominator = 1 / (va + vb + vc);
    return length(p - (a + ab * (vb * denominator) + ac * (vc * denominator)));
}

} // namespace room
