#include "room/geometry/triangle_boxes.h"

#include <algorithm>
#include <cmath>

#include "room/geometry/embree_scene.h"

namespace room {

struct TriangleBoxes::Embree : EmbreeScene {};

namespace {

void box_of(void *boxes, unsigned primitive, RTCBounds *out) {
    const float *b = static_cast<const float *>(boxes) + 6 * size_t(primitive);
    out->lower_x = b[0], out->lower_y = b[1], out->lower_z = b[2];
    out->upper_x = b[3], out->upper_y = b[4], out->upper_z = b[5];
}

void bounds(const RTCBoundsFunctionArguments *args) { box_of(args->geometryUserPtr, args->primID, args->bounds_o); }

struct Found {
    const float *boxes;
    float point[3];
    std::vector<uint32_t> triangles;
};

bool holding(RTCPointQueryFunctionArguments *args) {
    Found &found = *static_cast<Found *>(args->userPtr);
    const float *b = found.boxes + 6 * size_t(args->primID);
    bool inside = true;
    for (int k = 0; k < 3; ++k)
        inside = inside && b[k] <= found.point[k] && found.point[k] <= b[3 + k];
    if (inside)
        found.triangles.push_back(args->primID);
    return false;
}

void collected(void *pairs, RTCCollision *collisions, unsigned count) {
    auto &out = *static_cast<std::vector<std::pair<uint32_t, uint32_t>> *>(pairs);
    for (unsigned k = 0; k < count; ++k) {
        uint32_t a = collisions[k].primID0, b = collisions[k].primID1;
        if (a != b)
            out.push_back({std::min(a, b), std::max(a, b)});
    }
}

/// Outward to the next float beyond the rounding of `x`.
float below(double x) { return std::nextafter(float(x), -INFINITY); }
float above(double x) { return std::nextafter(float(x), INFINITY); }

} // namespace

TriangleBoxes::TriangleBoxes(const TriangleMesh &mesh, double margin) {
    for (const auto &t : mesh.triangles) {
        for (int k = 0; k < 3; ++k)
            m_boxes.push_back(below(std::min({mesh.vertices[t[0]][k], mesh.vertices[t[1]][k], mesh.vertices[t[2]][k]}) -
                                    margin));
        for (int k = 0; k < 3; ++k)
            m_boxes.push_back(above(std::max({mesh.vertices[t[0]][k], mesh.vertices[t[1]][k], mesh.vertices[t[2]][k]}) +
                                    margin));
    }
    m_embree = std::make_unique<Embree>();
    RTCGeometry geometry = rtcNewGeometry(m_embree->device, RTC_GEOMETRY_TYPE_USER);
    rtcSetGeometryUserPrimitiveCount(geometry, unsigned(mesh.triangles.size()));
    rtcSetGeometryUserData(geometry, m_boxes.data());
    rtcSetGeometryBoundsFunction(geometry, bounds, m_boxes.data());
    rtcCommitGeometry(geometry);
    rtcAttachGeometry(m_embree->scene, geometry);
    rtcReleaseGeometry(geometry);
    rtcCommitScene(m_embree->scene);
}

TriangleBoxes::~TriangleBoxes() = default;

std::vector<uint32_t> TriangleBoxes::near(Vec3 point) const {
    Found found{m_boxes.data(), {float(point.x), float(point.y), float(point.z)}, {}};
    RTCPointQuery query{};
    query.x = found.point[0], query.y = found.point[1], query.z = found.point[2];
    query.radius = 0.f;
    RTCPointQueryContext context;
    rtcInitPointQueryContext(&context);
    rtcPointQuery(m_embree->scene, &query, &context, holding, &found);
    std::sort(found.triangles.begin(), found.triangles.end());
    found.triangles.erase(std::unique(found.triangles.begin(), found.triangles.end()), found.triangles.end());
    return found.triangles;
}

std::vector<std::pair<uint32_t, uint32_t>> TriangleBoxes::overlapping() const {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    rtcCollide(m_embree->scene, m_embree->scene, collected, &pairs);
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

} // namespace room
