/*
 * The echogram picture: its caption, the first 100 ms in 1 ms bins, and
 * T30 lines drawn over the -5 to -35 dB range they were fitted to.
 */
#include <regex>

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

    // The first panel spans 100 ms over 500 px: its curves have a point every 5 px, one per 1 ms bin, from
    // the direct sound on.
    std::smatch first;
    ASSERT_TRUE(std::regex_search(svg, first, std::regex("<path d='([^']*)'")));
    std::string path = first[1];
    std::regex point("[ML]([0-9.]+),");
    std::vector<double> x;
    for (auto it = std::sregex_iterator(path.begin(), path.end(), point); it != std::sregex_iterator(); ++it)
        x.push_back(std::stod((*it)[1]));
    ASSERT_GT(x.size(), 50u);
    for (size_t i = 1; i < x.size(); ++i)
        EXPECT_NEAR(std::fmod(x[i] - x[0] + 0.05, 5.0), 0.05, 0.11) << "point " << i;
    EXPECT_LE(x.back(), 70 + 500 + 0.1);
}

} // namespace
