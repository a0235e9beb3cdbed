/*
 * The ground truth of the calibration tests: an L-shaped room of five
 * materials with known absorption and scattering per band, simulated by the
 * scalar tracer at 3 sources × 4 receivers, its parameters written down as
 * a measurement would give them.
 */
#pragma once

#include <cmath>
#include <memory>

#include "room/analysis/decay_derivatives.h"
#include "room/calibration/measurements_file.h"
#include "room/geometry/mesh_builders.h"
#include "room/geometry/mesh_room.h"
#include "room_fixture.h"

namespace room_test {

/// The L of [0, 6] × [0, 3] and [0, 3] × [0, 5], 3 m high: floor and ceiling 22.5 % of the area each,
/// "walls" 32.5 %, the y = 0 wall "windows" 15 %, the x = 6 wall "panel" 7.5 %.
inline std::unique_ptr<room::MeshRoom> l_shaped_room() {
    room::TriangleMesh mesh = room::prism_mesh({{3, 3}, {3, 5}, {0, 5}, {0, 0}, {6, 0}, {6, 3}}, 3);
    mesh.groups.push_back("windows");
    mesh.groups.push_back("panel");
    for (size_t t = 0; t < mesh.triangles.size(); ++t) {
        room::Vec3 c{0, 0, 0};
        for (uint32_t v : mesh.triangles[t])
            c = c + mesh.vertices[v] * (1.0 / 3);
        if (mesh.groups[mesh.group_of[t]] != "walls")
            continue;
        if (std::fabs(c.y) < 1e-9)
            mesh.group_of[t] = uint32_t(mesh.groups.size() - 2);
        else if (std::fabs(c.x - 6) < 1e-9)
            mesh.group_of[t] = uint32_t(mesh.groups.size() - 1);
    }
    return std::make_unique<room::MeshRoom>(mesh, "L-shaped room");
}

inline const std::vector<room::Vec3> &truth_sources() {
    static const std::vector<room::Vec3> s = {{1.0, 1.0, 1.5}, {5.0, 1.5, 0.6}, {1.5, 4.0, 2.4}};
    return s;
}
inline const std::vector<room::Vec3> &truth_receivers() {
    static const std::vector<room::Vec3> r = {{4.0, 2.0, 0.5}, {2.0, 2.5, 2.5}, {0.8, 3.0, 1.1}, {5.5, 0.7, 2.2}};
    return r;
}

/// The true materials, in the room's group order: absorption and scattering differ per group and band.
inline std::vector<room::Material> truth_materials(const room::RoomShape &shape) {
    struct Truth {
        const char *name;
        room::BandValues absorption, scattering;
    };
    const Truth truth[] = {{"floor", {0.05, 0.08, 0.12, 0.16, 0.20, 0.24}, {0.2, 0.3, 0.4, 0.5, 0.6, 0.7}},
                           {"ceiling", {0.35, 0.40, 0.45, 0.42, 0.38, 0.34}, {0.6, 0.6, 0.7, 0.7, 0.8, 0.8}},
                           {"walls", {0.10, 0.12, 0.14, 0.16, 0.18, 0.20}, {0.3, 0.3, 0.3, 0.4, 0.4, 0.4}},
                           {"windows", {0.25, 0.18, 0.10, 0.06, 0.04, 0.03}, {0.1, 0.1, 0.1, 0.15, 0.15, 0.2}},
                           {"panel", {0.50, 0.60, 0.65, 0.60, 0.55, 0.50}, {0.9, 0.9, 0.9, 0.9, 0.9, 0.9}}};
    std::vector<room::Material> materials;
    for (const std::string &name : shape.material_names())
        for (const Truth &t : truth)
            if (name == t.name) {
                room::Material m = uniform_material(0, 0, 0.05);
                m.name = name, m.absorption = t.absorption, m.scattering = t.scattering;
                materials.push_back(m);
            }
    return materials;
}

/// The measurements of the true room: per pair (source-major) the parameters of one scalar simulation of all.
inline room::calibration::Measurements truth_measurements(const room::RoomShape &shape,
                                                          const std::vector<size_t> &bands, uint64_t rays,
                                                          const std::vector<room::DecayParameter> &parameters) {
    room::RoomScene scene;
    scene.shape = &shape;
    scene.materials = truth_materials(shape);
    room::calibration::Measurements m;
    m.bands = bands;
    for (room::Vec3 source : truth_sources())
        scene.sources.emplace_back(source);
    for (room::Vec3 receiver : truth_receivers())
        scene.receivers.emplace_back(receiver);
    room::TraceResult t = room::trace(manager(), scene, settings(rays, 0, 99, 0));
    for (size_t s = 0; s < truth_sources().size(); ++s)
        for (size_t r = 0; r < truth_receivers().size(); ++r) {
            room::calibration::MeasuredPair pair{truth_sources()[s], truth_receivers()[r], {}, ""};
            for (room::DecayParameter p : parameters)
                for (size_t band : bands)
                    pair.values[p].push_back(
                        room::parameter_gradient(t.pair(s, r).bands[band].echogram, t.bin_width, p).value);
            m.pairs.push_back(pair);
        }
    return m;
}

} // namespace room_test
