/*
 * The image sources of one source in a room of planar faces, to an order:
 * a tree whose node of order k is the image of its parent in one face.
 * Building it keeps only images that can lead to a path: the image lies in
 * front of the face it mirrors in, and two faces in a row each have some
 * part in front of the other (Borish 1984). Whether a node's path is real
 * depends on the receiver: traced back from the receiver towards each
 * image in turn, every reflection point must lie inside its face and every
 * segment must be free (Embree, through RoomShape::unobstructed).
 */
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "room/early/planar_faces.h"
#include "room/early/specular_path.h"
#include "room/geometry/room_shape.h"

namespace room {

/// More image sources than this are refused: their memory, not their time, would fail first.
inline constexpr size_t most_image_sources = size_t(1) << 22; // 160 MB

struct TooManyImageSources : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};

class ImageSourceTree {
public:
    /// Throws TooManyImageSources when the order asks for more than most_image_sources. Without
    /// `prune` every sequence of faces (no face twice in a row) is kept: the reference it is measured by.
    ImageSourceTree(const std::vector<PlanarFace> &faces, Vec3 source, size_t order, bool prune = true);

    size_t size() const { return m_nodes.size(); }
    /// The paths to `receiver` that are real, by order; of the nodes in [from, to) alone, to share the work.
    std::vector<SpecularPath> visible_paths(const RoomShape &shape, Vec3 receiver) const {
        return visible_paths(shape, receiver, 0, size());
    }
    std::vector<SpecularPath> visible_paths(const RoomShape &shape, Vec3 receiver, size_t from, size_t to) const;

private:
    struct Node {
        Vec3 image;
        uint32_t face, parent, order;
    };
    bool trace_back(const RoomShape &shape, uint32_t node, Vec3 receiver, SpecularPath &path) const;

    const std::vector<PlanarFace> &m_faces;
    std::vector<Node> m_nodes; ///< by order; the root, the source itself, first
};

} // namespace room
