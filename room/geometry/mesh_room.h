/*
 * MeshRoom: a room bounded by a closed triangle mesh, with any panels
 * standing in it that sound meets from either side; rays are intersected
 * by Embree. Each mesh group is a material slot.
 */
#pragma once

#include <memory>

#include "room/geometry/room_shape.h"
#include "room/geometry/triangle_mesh.h"

namespace room {

class MeshRoom : public RoomShape {
public:
    /// Throws std::invalid_argument naming `where` when the mesh's closing triangles are not closed; its
    /// two-sided ones (TriangleMesh::two_sided) stand in the room.
    MeshRoom(TriangleMesh mesh, std::string where);
    ~MeshRoom() override;

    std::optional<Hit> intersect(Vec3 origin, Vec3 direction) const override;
    bool contains(Vec3 point) const override;
    bool unobstructed(Vec3 a, Vec3 b) const override;
    double distance_to_surface(Vec3 point) const override;
    double volume() const override { return m_volume; }
    std::vector<double> material_areas() const override;
    std::vector<std::string> material_names() const override { return m_mesh.groups; }
    std::string describe() const override;
    TriangleMesh boundary_mesh() const override { return m_mesh; }
    const TriangleMesh &mesh() const { return m_mesh; }

private:
    struct Embree;

    TriangleMesh m_mesh;
    std::string m_where;
    std::vector<Vec3> m_normals;
    double m_volume = 0;
    std::unique_ptr<Embree> m_embree;
};

} // namespace room
