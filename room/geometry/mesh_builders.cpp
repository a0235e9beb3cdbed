#include "room/geometry/mesh_builders.h"

#include <iomanip>
#include <sstream>

#include "files/atomic_file.h"

#include "room/geometry/shoebox.h"

namespace room {
namespace {

uint32_t add_group(TriangleMesh &mesh, const std::string &name) {
    mesh.groups.push_back(name);
    return uint32_t(mesh.groups.size() - 1);
}

void add_triangle(TriangleMesh &mesh, uint32_t group, Vec3 a, Vec3 b, Vec3 c) {
    uint32_t first = uint32_t(mesh.vertices.size());
    mesh.vertices.insert(mesh.vertices.end(), {a, b, c});
    mesh.triangles.push_back({first, first + 1, first + 2});
    mesh.group_of.push_back(group);
}

/// A grid over the parallelogram corner + u·i/cells + v·j/cells; u × v points out of the room.
void add_grid(TriangleMesh &mesh, uint32_t group, Vec3 corner, Vec3 u, Vec3 v, int cells) {
    auto at = [&](int i, int j) { return corner + u * (double(i) / cells) + v * (double(j) / cells); };
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) {
            add_triangle(mesh, group, at(i, j), at(i + 1, j), at(i + 1, j + 1));
            add_triangle(mesh, group, at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
}

} // namespace

TriangleMesh box_mesh(Vec3 size, int cells) {
    TriangleMesh mesh;
    Vec3 x{size.x, 0, 0}, y{0, size.y, 0}, z{0, 0, size.z}, origin{};
    const char *const *names = Shoebox::wall_names.data();
    add_grid(mesh, add_group(mesh, names[0]), origin, z, y, cells);
    add_grid(mesh, add_group(mesh, names[1]), x, y, z, cells);
    add_grid(mesh, add_group(mesh, names[2]), origin, x, z, cells);
    add_grid(mesh, add_group(mesh, names[3]), y, z, x, cells);
    add_grid(mesh, add_group(mesh, names[4]), origin, y, x, cells);
    add_grid(mesh, add_group(mesh, names[5]), z, x, y, cells);
    weld(mesh);
    return mesh;
}

TriangleMesh prism_mesh(const std::vector<std::pair<double, double>> &polygon, double height) {
    TriangleMesh mesh;
    uint32_t floor = add_group(mesh, "floor"), ceiling = add_group(mesh, "ceiling"), walls = add_group(mesh, "walls");
    auto low = [&](size_t i) { return Vec3{polygon[i].first, polygon[i].second, 0}; };
    auto high = [&](size_t i) { return Vec3{polygon[i].first, polygon[i].second, height}; };
    size_t n = polygon.size();
    for (size_t i = 1; i + 1 < n; ++i) {
        add_triangle(mesh, floor, low(0), low(i + 1), low(i));
        add_triangle(mesh, ceiling, high(0), high(i), high(i + 1));
    }
    for (size_t i = 0; i < n; ++i) {
        size_t j = (i + 1) % n;
        add_triangle(mesh, walls, low(i), low(j), high(j));
        add_triangle(mesh, walls, low(i), high(j), high(i));
    }
    weld(mesh);
    return mesh;
}

std::string obj_text(const TriangleMesh &mesh) {
    std::ostringstream out;
    out << std::setprecision(17);
    for (Vec3 v : mesh.vertices)
        out << "v " << v.x << " " << v.y << " " << v.z << "\n";
    for (uint32_t group = 0; group < mesh.groups.size(); ++group) {
        out << "g " << mesh.groups[group] << "\n";
        for (size_t t = 0; t < mesh.triangles.size(); ++t)
            if (mesh.group_of[t] == group)
                out << "f " << mesh.triangles[t][0] + 1 << " " << mesh.triangles[t][1] + 1 << " "
                    << mesh.triangles[t][2] + 1 << "\n";
    }
    return out.str();
}

void write_obj(const TriangleMesh &mesh, const std::string &path) { write_file_atomically(path, obj_text(mesh)); }

} // namespace room
