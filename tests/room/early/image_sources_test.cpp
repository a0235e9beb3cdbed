// Image sources: the shoebox's against its closed form, a concave room's visible paths against every
// sequence of walls checked by rays, and the planar faces a mesh merges into.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "room/early/early_arrivals.h"
#include "room/early/planar_faces.h"
#include "room/geometry/mesh_builders.h"
#include "room/geometry/mesh_room.h"
#include "room/geometry/shoebox.h"
#include "room_fixture.h"

namespace {

using namespace room_test;

constexpr double sample_period = 1.0 / 48000;

struct LatticeImage {
    long index[3];
    room::Vec3 position;
};

/// Every image of the box of at most `order` reflections, written out from the mirror images along each axis.
std::vector<LatticeImage> lattice(room::Vec3 size, room::Vec3 source, long order) {
    std::vector<LatticeImage> images;
    for (long i = -order; i <= order; ++i)
        for (long j = -order; j <= order; ++j)
            for (long k = -order; k <= order; ++k) {
                if (std::labs(i) + std::labs(j) + std::labs(k) > order)
                    continue;
                LatticeImage image{{i, j, k}, {}};
                for (int a = 0; a < 3; ++a) {
                    long n = image.index[a];
                    double s = source[a], side = size[a];
                    image.position[a] = n % 2 == 0 ? s + double(n) * side : double(n + 1) * side - s;
                }
                images.push_back(image);
            }
    return images;
}

TEST_F(RoomTest, ShoeboxImageSourcesMatchTheClosedForm) {
    const room::Vec3 size{7, 5, 3}, source{1.3, 2.1, 1.7}, receiver{5.2, 3.3, 0.9};
    room::Shoebox box(size);
    room::RoomScene scene = uniform_scene(box, uniform_material(0.1, 0.2), source, receiver, 0.3);
    const double absorption[6] = {0.05, 0.1, 0.2, 0.3, 0.4, 0.15}, scattering[6] = {0.0, 0.1, 0.2, 0.05, 0.3, 0.6};
    for (size_t w = 0; w < 6; ++w)
        scene.materials[w] = uniform_material(absorption[w], scattering[w]);
    scene.set_air(room::AirCondition{20, 40});
    auto directivity = std::make_shared<room::Directivity>(
        room::parse_directivity(R"({"angles_deg": [0, 90, 180], "gain_db": [0, -6, -20]})", "test", scene.bands));
    scene.sources[0].directivity = directivity;
    scene.sources[0].front = room::normalize({1, 0.5, 0.2});
    room::BandValues air = scene.air_coefficients();

    std::vector<room::EarlyArrival> arrivals = room::early_arrivals(manager(), scene, 3, 2).at(0);
    std::vector<LatticeImage> images = lattice(size, source, 3);
    ASSERT_EQ(arrivals.size(), images.size());
    std::map<size_t, size_t> per_order;
    for (const room::EarlyArrival &a : arrivals)
        ++per_order[a.order];
    EXPECT_EQ(per_order, (std::map<size_t, size_t>{{0, 1}, {1, 6}, {2, 18}, {3, 38}}));

    std::vector<bool> used(arrivals.size(), false);
    for (const LatticeImage &image : images) {
        room::Vec3 towards = receiver - image.position;
        double distance = room::length(towards), time = distance / scene.speed_of_sound;
        // The departure is the unfolded direction with each axis turned back once per reflection on it.
        room::Vec3 departure = room::normalize(towards);
        double share = 1; // (1 − a)(1 − s) per reflection: the lobe is narrow enough to lose nothing off grazing
        size_t order = 0;
        for (int a = 0; a < 3; ++a) {
            long n = image.index[a];
            if (std::labs(n) % 2 == 1)
                departure[a] = -departure[a];
            long upper = n > 0 ? (n + 1) / 2 : -n / 2, lower = std::labs(n) - upper;
            for (auto [wall, hits] : {std::pair{2 * a + 1, upper}, std::pair{2 * a, lower}})
                share *= std::pow((1 - absorption[wall]) * (1 - scattering[wall]), double(hits));
            order += size_t(std::labs(n));
        }
        size_t best = arrivals.size();
        for (size_t i = 0; i < arrivals.size(); ++i)
            if (!used[i] && arrivals[i].order == order &&
                (best == arrivals.size() || std::fabs(arrivals[i].time - time) < std::fabs(arrivals[best].time - time)))
                best = i;
        ASSERT_LT(best, arrivals.size());
        used[best] = true;
        const room::EarlyArrival &a = arrivals[best];
        EXPECT_LT(std::fabs(a.time - time), sample_period);
        EXPECT_LT(room::length(a.direction - room::normalize(image.position - receiver)), 1e-9);
        double cos_front = room::dot(departure, scene.sources[0].front);
        for (size_t band = 0; band < scene.bands.size(); ++band) {
            double expected = directivity->factor(band, cos_front) * share * std::exp(-air[band] * distance) /
                              (4 * M_PI * distance * distance);
            EXPECT_NEAR(a.energy[band], expected, 1e-6 * expected) << "order " << order << ", band " << band;
        }
    }
}

/// A plane of the L-shaped room below, its normal into the room.
struct Plane {
    room::Vec3 normal;
    double offset;
    double distance(room::Vec3 p) const { return room::dot(normal, p) - offset; }
    room::Vec3 mirror(room::Vec3 p) const { return p - 2 * distance(p) * normal; }
};

/// The eight planes of the prism over (0,0) (6,0) (6,3) (3,3) (3,6) (0,6), 3 m high.
const std::vector<Plane> l_planes = {{{0, 0, 1}, 0},  {{0, 0, -1}, -3}, {{0, 1, 0}, 0},  {{-1, 0, 0}, -6},
                                     {{0, -1, 0}, -3}, {{-1, 0, 0}, -3}, {{0, -1, 0}, -6}, {{1, 0, 0}, 0}};

/// The mirror path over `walls`, if it reaches each plane from its front, checked by rays: each segment's
/// first hit is the next reflection point, on its plane, and the last reaches the receiver unhit.
std::optional<std::vector<room::Vec3>> ray_checked_path(const room::RoomShape &shape, room::Vec3 source,
                                                       room::Vec3 receiver, const std::vector<size_t> &walls) {
    std::vector<room::Vec3> images{source};
    for (size_t w : walls)
        images.push_back(l_planes[w].mirror(images.back()));
    std::vector<room::Vec3> points{receiver};
    for (size_t k = walls.size(); k-- > 0;) {
        const Plane &plane = l_planes[walls[k]];
        room::Vec3 p = points.back();
        double from = plane.distance(p), to = plane.distance(images[k + 1]);
        if (!(from > 0 && to < 0))
            return std::nullopt;
        points.push_back(p + (images[k + 1] - p) * (from / (from - to)));
    }
    points.push_back(source);
    std::reverse(points.begin(), points.end());
    for (size_t k = 0; k + 1 < points.size(); ++k) {
        room::Vec3 start = k == 0 ? points[0] : points[k] + l_planes[walls[k - 1]].normal * 1e-6;
        room::Vec3 towards = points[k + 1] - start;
        std::optional<room::Hit> hit = shape.intersect(start, room::normalize(towards));
        bool last = k + 2 == points.size();
        if (last ? hit && hit->distance < room::length(towards)
                 : !hit || std::fabs(hit->distance - room::length(towards)) > 1e-4 ||
                       room::dot(hit->normal, l_planes[walls[k]].normal) < 0.999)
            return std::nullopt;
    }
    return points;
}

TEST_F(RoomTest, ConcaveRoomKeepsExactlyThePathsRaysConfirm) {
    room::MeshRoom shape(room::prism_mesh({{0, 0}, {6, 0}, {6, 3}, {3, 3}, {3, 6}, {0, 6}}, 3), "l-shaped");
    const room::Vec3 source{5, 1.5, 1.5}, receiver{1.5, 5, 1.4};
    room::RoomScene scene = uniform_scene(shape, uniform_material(0.2, 0.1), source, receiver, 0.3);
    std::vector<room::SpecularPath> paths = room::specular_paths(scene, 3, 2).at(0);

    // Every sequence of walls, none twice in a row, traced as rays.
    std::vector<std::vector<room::Vec3>> confirmed;
    std::vector<std::vector<size_t>> sequences{{}};
    for (size_t begin = 0, order = 0; order <= 3; ++order) {
        size_t end = sequences.size();
        for (size_t i = begin; i < end; ++i) {
            if (auto points = ray_checked_path(shape, source, receiver, sequences[i]))
                confirmed.push_back(*points);
            if (order < 3)
                for (size_t w = 0; w < l_planes.size(); ++w)
                    if (sequences[i].empty() || sequences[i].back() != w) {
                        sequences.push_back(sequences[i]);
                        sequences.back().push_back(w);
                    }
        }
        begin = end;
    }
    ASSERT_GT(confirmed.size(), 10u);
    auto same = [](const std::vector<room::Vec3> &a, const std::vector<room::Vec3> &b) {
        if (a.size() != b.size())
            return false;
        for (size_t k = 0; k < a.size(); ++k)
            if (room::length(a[k] - b[k]) > 1e-6)
                return false;
        return true;
    };
    ASSERT_EQ(paths.size(), confirmed.size());
    for (const std::vector<room::Vec3> &points : confirmed)
        EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [&](const room::SpecularPath &p) { return same(p.points, points); }))
            << "a path of order " << points.size() - 2 << " that rays confirm is missing";

    // The direct sound and the reflection off x = 6 both pass outside, beyond the re-entrant corner at (3, 3);
    // the wall's reflection point itself, (6, 2.14), lies on the wall.
    for (const room::SpecularPath &p : paths) {
        EXPECT_NE(p.order(), 0u);
        if (p.order() == 1) {
            EXPECT_GT(std::fabs(p.points[1].x - 6), 1e-6) << "a path through the re-entrant corner is kept";
        }
    }
    ASSERT_TRUE(ray_checked_path(shape, source, receiver, {2})); // the wall y = 0 is seen: the test can tell
}

TEST(PlanarFaces, MergeCoplanarTrianglesOfAGroupOnly) {
    struct Case {
        room::TriangleMesh mesh;
        size_t faces;
        double largest;
    };
    std::vector<Case> cases = {
        {room::box_mesh({6, 5, 3}, 4), 6, 30},                                          // 32 triangles a wall
        {room::prism_mesh({{0, 0}, {6, 0}, {6, 3}, {3, 3}, {3, 6}, {0, 6}}, 3), 8, 27}, // the L's floor, concave
    };
    for (const Case &c : cases) {
        std::vector<room::PlanarFace> faces = room::planar_faces(c.mesh);
        ASSERT_EQ(faces.size(), c.faces);
        double area = 0;
        for (const auto &t : faces[0].triangles)
            area += 0.5 * room::length(room::cross(t[1] - t[0], t[2] - t[0]));
        EXPECT_NEAR(area, c.largest, 1e-9);
        room::Vec3 inside{1, 1, 1};
        for (const room::PlanarFace &f : faces)
            EXPECT_GT(f.signed_distance(inside), 0) << "a face's normal points out of the room";
    }
    // Two groups on one wall stay two faces.
    room::TriangleMesh split = room::box_mesh({6, 5, 3}, 2);
    split.groups.push_back("panel");
    for (size_t t = 0; t < split.triangles.size(); ++t)
        if (split.group_of[t] == 0 && t % 2 == 0)
            split.group_of[t] = uint32_t(split.groups.size() - 1);
    EXPECT_GT(room::planar_faces(split).size(), 6u);
}

} // namespace
