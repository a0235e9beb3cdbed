#include "room/early/image_source_tree.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace room {
namespace {

constexpr uint32_t no_face = ~0u;
constexpr double in_front = 1e-9; ///< m: a point this close to a plane is on it, not in front

/// Whether some corner of `other` lies in front of `face`: sound leaving `face` can reach it.
bool faces_towards(const PlanarFace &face, const PlanarFace &other) {
    for (const auto &t : other.triangles)
        for (Vec3 p : t)
            if (face.signed_distance(p) > in_front)
                return true;
    return false;
}

} // namespace

ImageSourceTree::ImageSourceTree(const std::vector<PlanarFace> &faces, Vec3 source, size_t order, bool prune)
    : m_faces(faces) {
    const size_t n = faces.size();
    std::vector<char> see(n * n, 1);
    if (prune)
        for (size_t f = 0; f < n; ++f)
            for (size_t g = 0; g < n; ++g)
                see[f * n + g] = f != g && faces_towards(faces[f], faces[g]) && faces_towards(faces[g], faces[f]);
    m_nodes.push_back({source, no_face, 0, 0});
    for (size_t first = 0, level = 0; level < order; ++level) {
        size_t last = m_nodes.size();
        for (size_t i = first; i < last; ++i)
            for (uint32_t g = 0; g < n; ++g) {
                const Node parent = m_nodes[i];
                if (g == parent.face || (parent.face != no_face && !see[parent.face * n + g]))
                    continue;
                if (prune && !(faces[g].signed_distance(parent.image) > in_front))
                    continue;
                if (m_nodes.size() >= most_image_sources)
                    throw TooManyImageSources("order " + std::to_string(order) + " in a room of " + std::to_string(n) +
                                              " planar faces takes more than " + std::to_string(most_image_sources) +
                                              " image sources per source: expected a lower order");
                m_nodes.push_back({faces[g].mirror(parent.image), g, uint32_t(i), parent.order + 1});
            }
        first = last;
    }
}

bool ImageSourceTree::trace_back(const RoomShape &shape, uint32_t node, Vec3 receiver, SpecularPath &path) const {
    path.points.assign(1, receiver);
    path.materials.clear();
    path.cosines.clear();
    Vec3 p = receiver;
    for (; m_nodes[node].face != no_face; node = m_nodes[node].parent) {
        const Node &n = m_nodes[node];
        const PlanarFace &face = m_faces[n.face];
        double from = face.signed_distance(p), to = face.signed_distance(n.image);
        if (!(from > in_front) || !(to < 0))
            return false;
        Vec3 towards = n.image - p;
        Vec3 q = p + towards * (from / (from - to));
        if (!face.contains(q) || !shape.unobstructed(p, q))
            return false;
        path.points.push_back(q);
        path.materials.push_back(face.material);
        path.cosines.push_back((from - to) / length(towards));
        p = q;
    }
    if (!shape.unobstructed(p, m_nodes[node].image))
        return false;
    path.points.push_back(m_nodes[node].image);
    std::reverse(path.points.begin(), path.points.end());
    std::reverse(path.materials.begin(), path.materials.end());
    std::reverse(path.cosines.begin(), path.cosines.end());
    return true;
}

std::vector<SpecularPath> ImageSourceTree::visible_paths(const RoomShape &shape, Vec3 receiver, size_t from,
                                                        size_t to) const {
    std::vector<SpecularPath> paths;
    SpecularPath path;
    for (uint32_t node = uint32_t(from); node < std::min(to, m_nodes.size()); ++node)
        if (trace_back(shape, node, receiver, path))
            paths.push_back(path);
    return paths;
}

} // namespace room
