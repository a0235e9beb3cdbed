/*
 * The picture of a room: its legend (every group with its area), the names
 * of the sources and receivers, where the marks are (against a projection
 * written here), spheres at scale, and the order the faces are drawn in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>

#include "room/geometry/mesh_builders.h"
#include "room/geometry/mesh_room.h"
#include "room/geometry/shoebox.h"
#include "room/output/room_view_svg.h"

namespace {

using room::Vec3;

/// The picture's view, azimuth -60°, elevation 30°, as a camera: the eye's direction, and the picture's
/// right and up as cross products with the vertical.
struct Camera {
    Vec3 eye{std::cos(M_PI / 6) * 0.5, -std::cos(M_PI / 6) * std::sqrt(3.0) / 2, 0.5};
    Vec3 right = room::normalize(room::cross({0, 0, 1}, eye));
    Vec3 up = room::cross(eye, right);
    double u(Vec3 p) const { return room::dot(p, right); }
    double v(Vec3 p) const { return room::dot(p, up); }
    double depth(Vec3 p) const { return room::dot(p, eye); }
};

struct Mark {
    std::string kind, name;
    double x, y, r;
};

std::vector<Mark> marks(const std::string &svg) {
    std::regex circle("<circle class='(source|receiver)' data-name='([^']*)' cx='([-0-9.]+)' cy='([-0-9.]+)' "
                      "r='([0-9.]+)'");
    std::vector<Mark> found;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), circle); it != std::sregex_iterator(); ++it)
        found.push_back({(*it)[1], (*it)[2], std::stod((*it)[3]), std::stod((*it)[4]), std::stod((*it)[5])});
    return found;
}

struct Face {
    std::string group;
    bool cut;
    std::vector<std::pair<double, double>> corners;
    size_t loops;
};

std::vector<Face> faces(const std::string &svg) {
    std::regex path("<path class='face( cut| panel)?' data-group='([^']*)' d='([^']*)'");
    std::regex corner("([-0-9.]+),([-0-9.]+)");
    std::vector<Face> found;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), path); it != std::sregex_iterator(); ++it) {
        Face face{(*it)[2], (*it)[1] == " cut", {}, 0};
        std::string d = (*it)[3];
        for (auto c = std::sregex_iterator(d.begin(), d.end(), corner); c != std::sregex_iterator(); ++c)
            face.corners.push_back({std::stod((*c)[1]), std::stod((*c)[2])});
        face.loops = size_t(std::count(d.begin(), d.end(), 'Z'));
        found.push_back(face);
    }
    return found;
}

std::map<std::string, double> legend(const std::string &svg) {
    std::regex entry("<text class='legend' data-group='([^']*)' data-area='([0-9.]+)'[^>]*>([^<]*)</text>");
    std::map<std::string, double> areas;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), entry); it != std::sregex_iterator(); ++it) {
        areas[(*it)[1]] = std::stod((*it)[2]);
        EXPECT_EQ(std::string((*it)[3]).rfind(std::string((*it)[1]) + ": ", 0), 0u) << (*it)[3];
    }
    return areas;
}

/// The picture's scale and offset, from the extremes of the faces' corners against those of `corners`
/// projected: one scale for both axes, y downwards.
struct Fit {
    double scale, x0, y0;
    double x(const Camera &c, Vec3 p) const { return x0 + scale * c.u(p); }
    double y(const Camera &c, Vec3 p) const { return y0 - scale * c.v(p); }
};

Fit fit(const std::vector<Face> &drawn, const std::vector<Vec3> &corners, const Camera &c) {
    double px0 = 1e9, px1 = -1e9, py0 = 1e9, py1 = -1e9, u0 = 1e9, u1 = -1e9, v0 = 1e9, v1 = -1e9;
    for (const Face &face : drawn)
        for (auto [x, y] : face.corners)
            px0 = std::min(px0, x), px1 = std::max(px1, x), py0 = std::min(py0, y), py1 = std::max(py1, y);
    for (Vec3 p : corners)
        u0 = std::min(u0, c.u(p)), u1 = std::max(u1, c.u(p)), v0 = std::min(v0, c.v(p)), v1 = std::max(v1, c.v(p));
    double scale = (px1 - px0) / (u1 - u0);
    EXPECT_NEAR((py1 - py0) / (v1 - v0), scale, 0.01 * scale) << "the same scale across and up";
    return {scale, px0 - scale * u0, py0 + scale * v1};
}

room::RoomScene scene_in(const room::RoomShape &shape) {
    room::RoomScene scene;
    scene.shape = &shape;
    scene.materials.resize(shape.material_names().size());
    return scene;
}

TEST(RoomView, ShoeboxShowsEveryWallWithItsAreaAndEveryMarkWhereItsCoordinatesProject) {
    const double lx = 10, ly = 7, lz = 4;
    room::Shoebox box({lx, ly, lz});
    room::RoomScene scene = scene_in(box);
    room::Source speaker({2, 3, 1.5});
    speaker.name = "stage left";
    speaker.directivity = std::make_shared<room::Directivity>(std::vector<double>{0, 180},
                                                              std::vector<std::vector<double>>(6, {0, -6}), "test");
    speaker.front = {0, 2, 0};
    scene.sources = {speaker, room::Source({8, 5, 2})};
    scene.receivers = {room::Receiver({7, 4, 1.7}, 0, "seat <A&1>"), room::Receiver({4, 5, 1.2})};
    std::vector<double> radii = {0.5, 0.25};
    std::string svg = room::room_view_svg(room::room_view(scene, radii));

    std::map<std::string, double> expected = {{"x_min", ly * lz}, {"x_max", ly * lz}, {"y_min", lx * lz},
                                              {"y_max", lx * lz}, {"floor", lx * ly}, {"ceiling", lx * ly}};
    std::map<std::string, double> areas = legend(svg);
    ASSERT_EQ(areas.size(), expected.size());
    for (auto [group, area] : expected)
        EXPECT_NEAR(areas[group], area, 0.1) << group;

    Camera camera;
    std::vector<Vec3> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back({i & 1 ? lx : 0, i & 2 ? ly : 0, i & 4 ? lz : 0});
    std::vector<Face> drawn = faces(svg);
    ASSERT_EQ(drawn.size(), 6u) << "one face per wall";
    Fit at = fit(drawn, corners, camera);
    for (const Face &face : drawn) {
        EXPECT_EQ(face.corners.size(), 4u) << face.group;
        for (auto [x, y] : face.corners)
            EXPECT_TRUE(std::any_of(corners.begin(), corners.end(), [&](Vec3 p) {
                return std::hypot(x - at.x(camera, p), y - at.y(camera, p)) < 0.02;
            })) << face.group << " has a corner at " << x << "," << y << " that is no corner of the box";
    }

    std::vector<Mark> found = marks(svg);
    ASSERT_EQ(found.size(), 4u);
    std::vector<std::pair<std::string, Vec3>> where = {{"source", {2, 3, 1.5}}, {"source", {8, 5, 2}},
                                                        {"receiver", {7, 4, 1.7}}, {"receiver", {4, 5, 1.2}}};
    std::vector<std::string> names = {"stage left", "source 2", "seat &lt;A&amp;1&gt;", "receiver 2"};
    for (size_t k = 0; k < where.size(); ++k) {
        auto mark = std::find_if(found.begin(), found.end(), [&](const Mark &m) { return m.name == names[k]; });
        ASSERT_NE(mark, found.end()) << names[k];
        EXPECT_EQ(mark->kind, where[k].first);
        EXPECT_NEAR(mark->x, at.x(camera, where[k].second), 0.02) << names[k];
        EXPECT_NEAR(mark->y, at.y(camera, where[k].second), 0.02) << names[k];
        if (k >= 2) {
            EXPECT_NEAR(mark->r, at.scale * radii[k - 2], 0.01) << names[k] << ": a sphere at scale";
        }
        EXPECT_NE(svg.find(">" + names[k] + "</text>"), std::string::npos) << names[k] << " is labelled";
    }

    // The directional source's front axis: a tenth of the room's diagonal along +y.
    std::smatch front;
    ASSERT_TRUE(std::regex_search(svg, front, std::regex("<line class='front' x1='([-0-9.]+)' y1='([-0-9.]+)' "
                                                         "x2='([-0-9.]+)' y2='([-0-9.]+)'")));
    Vec3 tip = Vec3{2, 3, 1.5} + Vec3{0, 1, 0} * (std::sqrt(lx * lx + ly * ly + lz * lz) / 10);
    EXPECT_NEAR(std::stod(front[1]), at.x(camera, {2, 3, 1.5}), 0.02);
    EXPECT_NEAR(std::stod(front[3]), at.x(camera, tip), 0.02);
    EXPECT_NEAR(std::stod(front[4]), at.y(camera, tip), 0.02);
    std::regex axis("class='front'");
    EXPECT_EQ(std::distance(std::sregex_iterator(svg.begin(), svg.end(), axis), std::sregex_iterator()), 1)
        << "the omnidirectional source has no axis";
}

TEST(RoomView, AListenersAxesPointFromEveryReceiver) {
    const double lx = 8, ly = 6, lz = 3;
    room::Shoebox box({lx, ly, lz});
    room::RoomScene scene = scene_in(box);
    scene.receivers = {room::Receiver({3, 2, 1.2}), room::Receiver({6, 4, 1.2})};
    // The up is given leaning forwards: what is drawn is its part across the front, straight up.
    room::RoomView view = room::room_view(scene, {0.2, 0.2}, {}, room::ListenerFrame({0, 2, 0}, {0, 0.5, 1}));
    std::string svg = room::room_view_svg(view);
    std::vector<Vec3> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back({i & 1 ? lx : 0, i & 2 ? ly : 0, i & 4 ? lz : 0});
    Camera camera;
    Fit at = fit(faces(svg), corners, camera);
    double arrow = std::sqrt(lx * lx + ly * ly + lz * lz) / 10;
    std::regex line("<line class='(front|up)' x1='([-0-9.]+)' y1='([-0-9.]+)' x2='([-0-9.]+)' y2='([-0-9.]+)'");
    std::vector<std::smatch> axes;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), line); it != std::sregex_iterator(); ++it)
        axes.push_back(*it);
    ASSERT_EQ(axes.size(), 4u) << "a front and an up at each receiver";
    std::map<std::string, int> count; // per receiver and axis
    for (const std::smatch &axis : axes) {
        double x = std::stod(axis[2]), y = std::stod(axis[3]);
        auto from = std::find_if(scene.receivers.begin(), scene.receivers.end(), [&](const room::Receiver &r) {
            return std::hypot(x - at.x(camera, r.position), y - at.y(camera, r.position)) < 0.02;
        });
        ASSERT_NE(from, scene.receivers.end()) << "an axis starts at " << x << "," << y << ", at no receiver";
        ++count[std::to_string(from - scene.receivers.begin()) + std::string(axis[1])];
        Vec3 tip = from->position + (axis[1] == "front" ? Vec3{0, arrow, 0} : Vec3{0, 0, arrow / 2});
        EXPECT_NEAR(std::stod(axis[4]), at.x(camera, tip), 0.02) << axis[1];
        EXPECT_NEAR(std::stod(axis[5]), at.y(camera, tip), 0.02) << axis[1];
    }
    EXPECT_EQ(count, (std::map<std::string, int>{{"0front", 1}, {"0up", 1}, {"1front", 1}, {"1up", 1}}));
}

TEST(RoomView, FacesAreDrawnFarToNearWithTheWallsBeforeTheViewerCutAwayAfterTheMarks) {
    const double lx = 6, ly = 9, lz = 3;
    room::Shoebox box({lx, ly, lz});
    room::RoomScene scene = scene_in(box);
    scene.sources = {room::Source({1, 1, 1})};
    scene.receivers = {room::Receiver({5, 8, 2})};
    std::string svg = room::room_view_svg(room::room_view(scene, {0.3}));

    // Outward normals and centroids of the walls; those whose outer side faces the eye are cut away.
    struct Wall {
        std::string name;
        Vec3 normal, centre;
    };
    std::vector<Wall> walls = {{"x_min", {-1, 0, 0}, {0, ly / 2, lz / 2}}, {"x_max", {1, 0, 0}, {lx, ly / 2, lz / 2}},
                               {"y_min", {0, -1, 0}, {lx / 2, 0, lz / 2}}, {"y_max", {0, 1, 0}, {lx / 2, ly, lz / 2}},
                               {"floor", {0, 0, -1}, {lx / 2, ly / 2, 0}}, {"ceiling", {0, 0, 1}, {lx / 2, ly / 2, lz}}};
    Camera camera;
    std::stable_sort(walls.begin(), walls.end(), [&](const Wall &a, const Wall &b) {
        bool a_near = room::dot(a.normal, camera.eye) > 0, b_near = room::dot(b.normal, camera.eye) > 0;
        return a_near != b_near ? b_near : camera.depth(a.centre) < camera.depth(b.centre);
    });
    std::vector<Face> drawn = faces(svg);
    ASSERT_EQ(drawn.size(), walls.size());
    for (size_t k = 0; k < walls.size(); ++k) {
        EXPECT_EQ(drawn[k].group, walls[k].name) << "face " << k;
        EXPECT_EQ(drawn[k].cut, room::dot(walls[k].normal, camera.eye) > 0) << walls[k].name;
    }
    // From the front right and above, the walls at x_max, y_min and the ceiling are cut away; the marks lie
    // between the far walls and those.
    EXPECT_TRUE(drawn[3].cut && !drawn[2].cut);
    size_t last_far = svg.find("data-group='" + walls[2].name + "'"), first_near = svg.find("class='face cut'");
    for (const char *mark : {"<circle class='source'", "<circle class='receiver'"}) {
        EXPECT_GT(svg.find(mark), last_far) << mark;
        EXPECT_LT(svg.find(mark), first_near) << mark;
    }
}

TEST(RoomView, PrismMergesEachFlatPieceIntoOneFaceWithTheGroupsAreas) {
    // An L-shaped plan: 6 × 5 less 3 × 2, 3 m high; its floor and ceiling are triangulated from one corner.
    std::vector<std::pair<double, double>> plan = {{3, 3}, {3, 5}, {0, 5}, {0, 0}, {6, 0}, {6, 3}};
    room::MeshRoom shape(room::prism_mesh(plan, 3), "l-shaped");
    room::RoomScene scene = scene_in(shape);
    scene.receivers = {room::Receiver({1, 1, 1.2}, 0, "R")};
    room::RoomView view = room::room_view(scene, {0.2});
    std::string svg = room::room_view_svg(view);
    std::map<std::string, double> areas = legend(svg);
    EXPECT_NEAR(areas["floor"], 24, 0.1);
    EXPECT_NEAR(areas["ceiling"], 24, 0.1);
    EXPECT_NEAR(areas["walls"], 22 * 3, 0.1) << "the perimeter times the height";
    std::vector<Face> drawn = faces(svg);
    ASSERT_EQ(drawn.size(), 8u) << "a floor, a ceiling and six walls";
    for (const Face &face : drawn)
        EXPECT_EQ(face.corners.size(), face.group == "walls" ? 4u : 6u) << face.group;
    EXPECT_EQ(marks(svg).size(), 1u);
}

} // namespace
