#include "room/geometry/mesh_reading.h"

#include <sstream>
#include <stdexcept>

#include "room/geometry/face_crossings.h"
#include "room/geometry/mesh_parts.h"
#include "room/geometry/obj_file.h"

namespace room {
namespace {

std::string counted(size_t count, const char *one, const char *many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

void check_weld(double weld, const std::string &name) {
    if (!(weld >= 0 && weld <= 0.1)) {
        std::ostringstream got;
        got << weld;
        throw std::invalid_argument(name + ": expected a distance from 0 to 0.1 m, got " + got.str());
    }
}

std::unique_ptr<MeshRoom> mesh_room(TriangleMesh mesh, const std::string &where, const std::string &label,
                                    const MeshReading &reading, const NamedPoints &points,
                                    std::vector<std::string> &notes) {
    check_uncrossed(mesh, where, working_tolerance(mesh, reading.repair ? reading.weld : 0));
    PartChoice part = choose_part(mesh, points, where, reading.repair);
    MeshPart &room = part.room;
    std::ostringstream note;
    if (part.parts > 1)
        note << where << " has " << part.parts << " separate closed parts; simulating part " << part.part + 1 << " ("
             << room.volume << " m3), " << (points.empty() ? "the largest" : "which holds every source and receiver");
    if (room.obstacles + room.panels > 0) {
        note << (part.parts > 1 ? "; it" : where + ": the room") << " holds ";
        if (room.obstacles)
            note << counted(room.obstacles, "obstacle (a closed surface inside it)",
                            "obstacles (closed surfaces inside it)")
                 << (room.panels ? " and " : "");
        if (room.panels)
            note << counted(room.panels, "two-sided panel (an open surface)", "two-sided panels (open surfaces)");
        note << ", and its volume, " << room.volume << " m3, is that of the air around "
             << (room.obstacles + room.panels > 1 ? "them" : "it");
    }
    if (!note.str().empty())
        notes.push_back(note.str());
    if (room.turned)
        notes.push_back(where + ": turned " + counted(room.turned, "triangle", "triangles") +
                        " to wind as those around them do");
    room.mesh.zero_area_dropped = mesh.zero_area_dropped;
    return std::make_unique<MeshRoom>(std::move(room.mesh), label);
}

std::unique_ptr<MeshRoom> read_mesh_room(const std::string &path, const MeshReading &reading,
                                         const NamedPoints &points, std::vector<std::string> &notes) {
    TriangleMesh mesh;
    if (reading.repair) {
        mesh = load_obj_as_drawn(path);
        MeshRepairs repairs = repair_mesh(mesh, reading.weld);
        if (repairs.any())
            notes.push_back(path + ": " + repairs.summary());
    } else {
        mesh = load_obj(path);
        if (mesh.zero_area_dropped)
            notes.push_back(path + ": dropped " + std::to_string(mesh.zero_area_dropped) + " triangle(s) of zero area");
    }
    return mesh_room(std::move(mesh), path, path, reading, points, notes);
}

} // namespace room
