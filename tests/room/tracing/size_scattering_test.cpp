/*
 * Scattering that follows a face's size: the formulas against their limits,
 * the faces a mesh is made of, and a single finite panel whose specular
 * reflection the tracer must deliver in the share the closed form gives,
 * band by band.
 */
#include <cmath>
#include <iostream>

#include "room/geometry/face_sizes.h"
#include "room/geometry/mesh_builders.h"
#include "room/geometry/mesh_reading.h"
#include "room/geometry/shoebox.h"
#include "room/tracing/size_scattering.h"
#include "room_fixture.h"

namespace {

using room::Vec3;
using room_test::RoomTest;

constexpr double c = 343;

/// s_d from its published form, in the test's own words: the face reflects like a mirror above
/// f_w = c a* / (2 (w cos θ)²) and loses 3 dB of its specular energy per octave below it.
double expected_size_scattering(double f, double w, double cos_theta, double d1, double d2) {
    double a_star = 2 * d1 * d2 / (d1 + d2);
    double f_w = c * a_star / (2 * std::pow(w * cos_theta, 2));
    return f < f_w ? 1 - f / f_w : 0.0;
}

TEST(SizeScattering, FollowsItsClosedFormAndItsLimits) {
    struct Case {
        double f, w, cos_theta, d1, d2;
    };
    for (Case k : {Case{125, 2.5, 0.7, 10, 40}, Case{500, 1, 1, 3, 3}, Case{1000, 0.4, 0.3, 5, 2}, Case{63, 6, 0.9, 8, 8}}) {
        room::ReflectionSize<double> size{k.w * k.cos_theta, k.d1};
        EXPECT_NEAR(size.scattering(k.f, k.d2, c), expected_size_scattering(k.f, k.w, k.cos_theta, k.d1, k.d2), 1e-12);
        // The largest over outgoing lengths is that of a very long one.
        EXPECT_NEAR(size.largest(k.f, c), expected_size_scattering(k.f, k.w, k.cos_theta, k.d1, 1e12), 1e-9);
        EXPECT_GE(size.largest(k.f, c), size.scattering(k.f, k.d2, c));
    }
    // A large face at a high frequency reflects like a mirror; a small one at a low frequency scatters all.
    EXPECT_EQ(room::size_scattering(4000.0, 5.0, room::characteristic_distance(5.0, 5.0), c), 0.0);
    EXPECT_GT(room::size_scattering(63.0, 0.2, room::characteristic_distance(5.0, 5.0), c), 0.99);
    // At grazing incidence no face is wide enough.
    EXPECT_EQ(room::size_scattering(4000.0, 0.0, 5.0, c), 1.0);
    for (double s : {0.0, 0.3, 1.0})
        for (double sd : {0.0, 0.4, 1.0})
            EXPECT_NEAR(room::effective_scattering(s, sd), 1 - (1 - s) * (1 - sd), 1e-15) << s << ", " << sd;
    EXPECT_EQ(room::effective_scattering(0.3, 0.0), 0.3);
    EXPECT_EQ(room::effective_scattering(1.0, 0.7), 1.0);
}

// The specular reflection's way on, whose length is d2.
TEST(SizeScattering, FollowsTheMirrorReflection) {
    Vec3 d = room::normalize(Vec3{1, 2, -3}), n{0, 0, 1};
    Vec3 m = room::mirror_direction(d, n);
    EXPECT_NEAR(m.x, d.x, 1e-15);
    EXPECT_NEAR(m.y, d.y, 1e-15);
    EXPECT_NEAR(m.z, -d.z, 1e-15);
}

TEST(FaceSizes, AreTwiceTheAreaOverThePerimeterOfEachPlanarFace) {
    // A box drawn as a grid of triangles on each wall has the shoebox's six faces.
    const Vec3 size{10, 7, 4};
    room::MeshFaces faces = room::mesh_faces(room::box_mesh(size, 4));
    room::Shoebox box(size);
    std::vector<double> walls = box.face_sizes();
    ASSERT_EQ(faces.sizes.size(), 6u);
    ASSERT_EQ(walls.size(), 6u);
    EXPECT_NEAR(walls[0], 2 * 28.0 / 22.0, 1e-12); // x walls 7 × 4
    EXPECT_NEAR(walls[4], 2 * 70.0 / 34.0, 1e-12); // floor 10 × 7
    std::vector<double> sorted_faces = faces.sizes, sorted_walls = walls;
    std::sort(sorted_faces.begin(), sorted_faces.end());
    std::sort(sorted_walls.begin(), sorted_walls.end());
    for (size_t k = 0; k < 6; ++k)
        EXPECT_NEAR(sorted_faces[k], sorted_walls[k], 1e-9);
    // An L-shaped prism: the floor is one face of area 36 and perimeter 28; the walls' groups are one, but
    // each wall is its own plane.
    room::TriangleMesh l = room::prism_mesh({{3, 4}, {3, 8}, {0, 8}, {0, 0}, {6, 0}, {6, 4}}, 3.0);
    room::MeshFaces l_faces = room::mesh_faces(l);
    ASSERT_EQ(l_faces.sizes.size(), 8u);
    EXPECT_NEAR(l_faces.sizes[l_faces.face_of[0]], 2 * 36.0 / 28.0, 1e-9);
}

/// A square panel of `side` metres, two-sided, in the plane z = `height`, centred on (x, y), inside the
/// absorbing box [0, room]: the room's six walls then the panel as groups.
std::unique_ptr<room::MeshRoom> panel_in_box(Vec3 room_size, Vec3 centre, double side,
                                             const room::NamedPoints &points) {
    room::TriangleMesh mesh = room::box_mesh(room_size, 1);
    uint32_t group = uint32_t(mesh.groups.size());
    mesh.groups.push_back("panel");
    const double h = side / 2;
    uint32_t first = uint32_t(mesh.vertices.size());
    for (Vec3 corner : {Vec3{-h, -h, 0}, Vec3{h, -h, 0}, Vec3{h, h, 0}, Vec3{-h, h, 0}})
        mesh.vertices.push_back(centre + corner);
    for (std::array<uint32_t, 3> t : {std::array<uint32_t, 3>{0, 1, 2}, std::array<uint32_t, 3>{0, 2, 3}}) {
        mesh.triangles.push_back({first + t[0], first + t[1], first + t[2]});
        mesh.group_of.push_back(group);
    }
    std::vector<std::string> notes;
    return room::mesh_room(std::move(mesh), "panel", "panel", {}, points, notes);
}

/// The energy of the bins below the reflection's path length `length` (and the one after, for rounding),
/// after the direct sound, with its standard error from the spread of the batches.
std::pair<double, double> specular_window(const room::BandEchogram &band, double length, double from_length,
                                          double bin_width) {
    size_t last = size_t(length / c / bin_width) + 1, first = size_t(from_length / c / bin_width);
    auto sum = [&](const std::vector<double> &bins) {
        double total = 0;
        for (size_t bin = first; bin <= last && bin < bins.size(); ++bin)
            total += bins[bin];
        return total;
    };
    const double batches = double(band.batches.size());
    double mean = sum(band.echogram), square = 0;
    for (const std::vector<double> &batch : band.batches)
        square += std::pow(batches * sum(batch) - mean, 2);
    return {mean, std::sqrt(square / (batches - 1) / batches)};
}

// A hard, smooth 5 × 5 m panel (w = 2.5 m) 30 m up in an absorbing 80 × 80 × 40 m hall, the source and the
// receiver 10 m from its centre at 45°: the specular reflection arrives over a path of 20 m, with
// 1 / (4π · 20²) of the source's energy per square metre in every band without size scattering. With it,
// each band keeps 1 − s_d of that, s_d at d1 = 10 m and d2 = 42.4 m, the mirror ray's way on to the floor: from
// 0.86 at 125 Hz to none from 1 kHz up (f_w = 889 Hz). The window ends at the reflection's bin, so nothing
// but the reflection's diffuse part reaches into it: the same panel scattering everything bounds that
// part, which is added to 4 standard errors of the run.
TEST_F(RoomTest, AFinitePanelReflectsTheSpecularShareOfItsClosedForm) {
    const Vec3 hall{80, 80, 40}, centre{40, 40, 30};
    const double side = 5, d = 10, w = 2 * side * side / (4 * side), cos_theta = std::sqrt(0.5);
    const Vec3 source = centre + Vec3{-d * cos_theta, 0, -d * cos_theta}, receiver = centre + Vec3{d * cos_theta, 0, -d * cos_theta};
    std::unique_ptr<room::MeshRoom> shape = panel_in_box(hall, centre, side, {{"source", source}, {"receiver", receiver}});
    const double d2 = centre.z / cos_theta, length = 2 * d, direct = length * cos_theta;

    auto run = [&](double scattering, bool size_scattering, uint64_t seed) {
        room::RoomScene scene = room_test::uniform_scene(*shape, room_test::uniform_material(1, 0), source, receiver, 0.5);
        scene.materials.back() = room_test::uniform_material(0, scattering);
        scene.materials.back().name = "panel";
        scene.size_scattering = size_scattering;
        scene.speed_of_sound = c;
        room::TraceSettings settings = room_test::settings(4000000, 0.065, seed, 4);
        settings.bin_width = 2e-5;
        return room::trace(room_test::manager(), scene, settings);
    };
    room::TraceResult smooth = run(0, false, 1), sized = run(0, true, 2), diffuse = run(1, true, 3);
    const double mirror = 1 / (4 * M_PI * length * length);
    for (size_t band = 0; band < room::BandSet::octaves().size(); ++band) {
        const double f = room::BandSet::octaves().exact_centre(band);
        const double s_d = expected_size_scattering(f, w, cos_theta, d, d2);
        auto window = [&](const room::TraceResult &t) {
            return specular_window(room_test::echogram(t, band), length, (direct + length) / 2, 2e-5);
        };
        auto [alone, alone_error] = window(smooth);
        auto [with_size, with_size_error] = window(sized);
        auto [scattered, scattered_error] = window(diffuse);
        std::cout << f << " Hz: s_d " << s_d << ", specular share " << with_size / mirror << " +- "
                  << with_size_error / mirror << " (mirror " << alone / mirror << ", diffuse part at most "
                  << scattered / mirror << ")\n";
        EXPECT_NEAR(alone, mirror, 4 * alone_error) << f << " Hz without size scattering";
        EXPECT_NEAR(with_size, (1 - s_d) * mirror, 4 * with_size_error + scattered + 4 * scattered_error) << f << " Hz";
    }
    // The test resolves the effect: at 125 Hz the share is well below a mirror's.
    auto [low, low_error] = specular_window(room_test::echogram(sized, 0), length, (direct + length) / 2, 2e-5);
    EXPECT_LT(low + 4 * low_error, 0.5 * mirror);
}

} // namespace
