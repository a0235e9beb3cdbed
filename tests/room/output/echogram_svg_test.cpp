/*
 * The echogram picture: its caption, the first 100 ms in 1 ms bins, and
 * T30 lines drawn over the -5 to -35 dB range they were fitted to.
 */
#include <regex>
#include <set>

#include "room/geometry/shoebox.h"
#include "room/output/echogram_svg.h"
#include "room_fixture.h"

namespace {

using room_test::RoomTest;

TEST_F(RoomTest, EchogramPictureShowsItsFitsAndSaysWhatWasSimulated) {
    room::Shoebox box({10, 7, 4});
    room::RoomScene scene =
        room_test::uniform_scene(box, room_test::uniform_material(0.2, 1.0), {2, 3, 1.5}, {7, 4, 1.7}, 0.8);
    room::RoomReport report =
        room::make_report(scene, room::trace(room_test::manager(), scene, room_test::settings(4000, 0)));
    std::string svg = room::echogram_svg(report, 0);
    for (const char *caption : {"shoebox 10 x 7 x 4 m", "source 1 at 2,3,1.5 to receiver 1 at 7,4,1.7 (5.10 m)",
                                "4000 rays, seed 1", "octave bands 125 Hz to 4 kHz", "first 100 ms (1 ms bins)"})
        EXPECT_NE(svg.find(caption), std::string::npos) << caption;

    // The lower panel maps 0 to -70 dB onto y = 690 ... 930: the fits' ends lie on their range, within the
    // line's own scatter about the curve (1 dB, 3.4 px).
    std::regex circle("<circle cx='([0-9.]+)' cy='([0-9.]+)' r='3.5'");
    std::vector<double> ends;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), circle); it != std::sregex_iterator(); ++it)
        ends.push_back(std::stod((*it)[2]));
    size_t fitted = 0;
    for (const room::PairBand &band : report.pairs[0].bands)
        fitted += band.parameters.t30.available();
    ASSERT_EQ(fitted, 6u);
    ASSERT_EQ(ends.size(), 2 * fitted);
    auto y = [](double db) { return 690 + 240 * -db / 70; };
    for (size_t i = 0; i < ends.size(); i += 2) {
        EXPECT_NEAR(ends[i], y(-5), 3.4);
        EXPECT_NEAR(ends[i + 1], y(-35), 3.4);
    }

    // The first panel spans 100 ms over 500 px from x = 70, 0 to -60 dB over y = 70 ... 310, in 1 ms steps. The
    // direct sound (5.103 m at 343 m/s: bin 14) is the loudest bin and stands alone, its neighbours empty: a
    // stem rising from the floor at x = 140 to about 0 dB and one bin wide.
    std::smatch first;
    ASSERT_TRUE(std::regex_search(svg, first, std::regex("<path d='([^']*)'")));
    std::string path = first[1];
    EXPECT_EQ(path.rfind(" M140.0,310.0 L140.0,", 0), 0u) << path.substr(0, 80);
    std::regex point("([ML])([0-9.]+),([0-9.]+)");
    std::vector<std::string> command;
    std::vector<double> x, level_y;
    for (auto it = std::sregex_iterator(path.begin(), path.end(), point); it != std::sregex_iterator(); ++it)
        command.push_back((*it)[1]), x.push_back(std::stod((*it)[2])), level_y.push_back(std::stod((*it)[3]));
    ASSERT_GT(x.size(), 100u);
    EXPECT_NEAR(level_y[1], 70, 1.0);
    EXPECT_EQ(command[2], "L");
    EXPECT_NEAR(x[2], 145, 0.05);
    EXPECT_EQ(level_y[2], level_y[1]);
    for (size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(std::fmod(x[i] - 70 + 0.05, 5.0), 0.05, 0.11) << "point " << i;
        EXPECT_LE(x[i], 70 + 500 + 0.1);
        if (command[i] == "M") { // every bin drawn: no move-to is left without a line from it
            EXPECT_TRUE(i + 1 < x.size() && command[i + 1] == "L") << "point " << i;
        }
    }

    // Milliseconds on the early panel, seconds below.
    EXPECT_NE(svg.find(">time (ms)<"), std::string::npos);
    EXPECT_NE(svg.find("<text x='120.0' y='326' font-size='11' text-anchor='middle'>10</text>"), std::string::npos);
    EXPECT_NE(svg.find(">time (s)<"), std::string::npos);
    EXPECT_NE(svg.find("Materials: x_min, x_max, y_min, y_max, floor, ceiling (276.0 m²): absorption 0.2, "
                       "scattering 1"),
              std::string::npos);
}

TEST_F(RoomTest, EchogramPictureTellsEighteenBandsApartAndNamesEachMaterial) {
    room::Shoebox box({6, 5, 3});
    room::RoomScene scene =
        room_test::uniform_scene(box, room_test::uniform_material(0.2, 0.5), {2, 2, 1.5}, {4, 3, 1.2}, 0.5);
    std::vector<std::string> names = box.material_names();
    scene.bands = room::BandSet::thirds();
    for (room::Material &m : scene.materials)
        m = room::Material::uniform(scene.bands, 0.2, 0.5);
    for (size_t i = 0; i < names.size(); ++i)
        scene.materials[i].name = names[i];
    scene.materials[4].absorption = room::all_bands(0.6, scene.bands);
    room::RoomReport report =
        room::make_report(scene, room::trace(room_test::manager(), scene, room_test::settings(1000, 0.2)));
    std::string svg = room::echogram_svg(report, 0);

    // Each legend line's stroke (colour and dash) is its band's alone.
    std::regex legend("<line x1='[0-9.]+' x2='[0-9.]+' y1='[0-9.]+' y2='[0-9.]+' (stroke='[^']*' "
                      "stroke-width='2.5'[^/]*)/><text[^>]*>([^<,]*)");
    std::set<std::string> strokes;
    size_t lines = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), legend); it != std::sregex_iterator(); ++it)
        strokes.insert((*it)[1]), ++lines;
    EXPECT_EQ(lines, 18u);
    EXPECT_EQ(strokes.size(), 18u);
    EXPECT_NE(svg.find("floor (30.0 m²): absorption 0.6, scattering 0.5"), std::string::npos);
    EXPECT_NE(svg.find("Materials: x_min, x_max, y_min, y_max, ceiling (96.0 m²): absorption 0.2, scattering 0.5"),
              std::string::npos);
}

} // namespace
