#include "room/geometry/mesh_room.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "room/geometry/embree_scene.h"

namespace room {

// Segments restart this far from the wall, along its normal, to clear the surface they left.
static constexpr double surface_offset = 1e-5;

struct MeshRoom::Embree : EmbreeScene {};

MeshRoom::MeshRoom(TriangleMesh mesh, std::string where) : m_mesh(std::move(mesh)), m_where(std::move(where)) {
    check_closed(m_mesh, m_where);
    m_volume = std::fabs(signed_volume(m_mesh));
    for (const auto &t : m_mesh.triangles) {
        Vec3 a = m_mesh.vertices[t[0]], b = m_mesh.vertices[t[1]], c = m_mesh.vertices[t[2]];
        m_normals.push_back(normalize(cross(b - a, c - a)));
    }

    m_embree = std::make_unique<Embree>();
    rtcSetSceneFlags(m_embree->scene, RTC_SCENE_FLAG_ROBUST);
    RTCGeometry geometry = rtcNewGeometry(m_embree->device, RTC_GEOMETRY_TYPE_TRIANGLE);
    auto *vertices = static_cast<float *>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), m_mesh.vertices.size()));
    for (size_t i = 0; i < m_mesh.vertices.size(); ++i)
        for (int k = 0; k < 3; ++k)
            vertices[3 * i + k] = float(m_mesh.vertices[i][k]);
    auto *indices = static_cast<unsigned *>(rtcSetNewGeometryBuffer(
        geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), m_mesh.triangles.size()));
    for (size_t i = 0; i < m_mesh.triangles.size(); ++i)
        for (int k = 0; k < 3; ++k)
            indices[3 * i + k] = m_mesh.triangles[i][k];
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(m_embree->scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(m_embree->scene);
}

MeshRoom::~MeshRoom() = default;

std::optional<Hit> MeshRoom::intersect(Vec3 origin, Vec3 direction) const {
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRayHit query{};
    query.ray.org_x = float(origin.x), query.ray.org_y = float(origin.y), query.ray.org_z = float(origin.z);
    query.ray.dir_x = float(direction.x), query.ray.dir_y = float(direction.y), query.ray.dir_z = float(direction.z);
    query.ray.tnear = 0.f;
    query.ray.tfar = std::numeric_limits<float>::infinity();
    query.ray.mask = ~0u;
    query.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(m_embree->scene, &context, &query);
    if (query.hit.geomID == RTC_INVALID_GEOMETRY_ID)
        return std::nullopt;
    unsigned triangle = query.hit.primID;
    Vec3 normal = m_normals[triangle];
    if (dot(normal, direction) > 0)
        normal = -normal;
    double distance = query.ray.tfar;
    Vec3 point = origin + direction * distance + normal * surface_offset;
    return Hit{distance, point, normal, m_mesh.group_of[triangle]};
}

bool MeshRoom::unobstructed(Vec3 a, Vec3 b) const {
    Vec3 d = b - a;
    double distance = length(d);
    double margin = std::min(segment_end_margin, 0.1 * distance);
    RTCIntersectContext context;
    rtcInitIntersectContext(&context);
    RTCRay ray{};
    ray.org_x = float(a.x), ray.org_y = float(a.y), ray.org_z = float(a.z);
    ray.dir_x = float(d.x / distance), ray.dir_y = float(d.y / distance), ray.dir_z = float(d.z / distance);
    ray.tnear = float(margin);
    ray.tfar = float(distance - margin);
    ray.mask = ~0u;
    rtcOccluded1(m_embree->scene, &context, &ray);
    return ray.tfar >= 0; // Embree sets it to −inf on a hit
}

bool MeshRoom::contains(Vec3 point) const { return std::fabs(winding_number(m_mesh, point)) > 0.5; }

double MeshRoom::distance_to_surface(Vec3 point) const {
    double nearest = std::numeric_limits<double>::infinity();
    for (size_t t = 0; t < m_mesh.triangles.size(); ++t)
        nearest = std::min(nearest, distance_to_triangle(m_mesh, t, point));
    return nearest;
}

std::vector<double> MeshRoom::material_areas() const {
    // A two-sided panel's sides both face the air.
    std::vector<double> areas(m_mesh.groups.size(), 0.0);
    for (size_t t = 0; t < m_mesh.triangles.size(); ++t)
        areas[m_mesh.group_of[t]] += (t < m_mesh.closing() ? 1 : 2) * triangle_area(m_mesh, t);
    return areas;
}

std::string MeshRoom::describe() const {
    std::string dropped = m_mesh.zero_area_dropped == 0
                              ? ""
                              : ", " + std::to_string(m_mesh.zero_area_dropped) + " of zero area dropped";
    std::string panels = m_mesh.two_sided == 0 ? "" : ", " + std::to_string(m_mesh.two_sided) + " of them two-sided";
    return "mesh " + m_where + " (" + std::to_string(m_mesh.triangles.size()) + " triangles" + dropped + panels + ")";
}

} // namespace room
