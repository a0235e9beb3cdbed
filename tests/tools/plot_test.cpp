/*
 * The polar plot of the plot command: its radius range, its subtitle, and
 * direction labels that stay clear of the angle scale at every incidence.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <unistd.h>

#include "tool_run.h"

namespace {

using tool_test::run_tool;

struct Label {
    double x, y;
};

/// The position of the text element that says `word`.
Label label(const std::string &svg, const std::string &word) {
    std::smatch match;
    std::regex pattern("<text x=\"([-0-9.]+)\" y=\"([-0-9.]+)\"[^>]*>" + word + "</text>");
    EXPECT_TRUE(std::regex_search(svg, match, pattern)) << word;
    return {std::stod(match[1]), std::stod(match[2])};
}

std::string plot(const std::string &arguments) {
    // Tests run at once in processes of their own: each its own file.
    std::string path = testing::TempDir() + "plot_test_" + std::to_string(getpid()) + ".svg";
    auto r = run_tool("plot --out '" + path + "' " + arguments);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string svg = tool_test::read_file(path);
    std::remove(path.c_str());
    return svg;
}

// The plot's centre is (380, 450) and its radius 330; the angle scale sits just outside the rim and the
// rings' labels under the surface line. Direction labels stay inside the rim and 20 px or more above the line.
TEST(Plot, DirectionLabelsClearTheScaleAtEveryIncidence) {
    for (double theta : {0.0, 30.0, 70.0, 85.0, 89.5}) {
        std::string svg = plot("--theta-i " + std::to_string(theta) + " specular_lobe_width=0.05");
        for (const char *word : {"mirror", "incident"}) {
            Label at = label(svg, word);
            EXPECT_LE(at.y, 450 - 20) << word << " at " << theta << " degrees";
            EXPECT_LE(std::fabs(at.x - 380), 330) << word << " at " << theta << " degrees";
        }
        Label mirror = label(svg, "mirror"), incident = label(svg, "incident");
        EXPECT_GT(std::hypot(mirror.x - incident.x, mirror.y - incident.y), 14) << "apart at " << theta;
    }
}

TEST(Plot, RangeAndComponentAreTheCallersChoice) {
    std::string svg = plot("--theta-i 45 --range-db 40 --component 1");
    EXPECT_NE(svg.find("component 1 (the diffuse lobe)"), std::string::npos);
    EXPECT_NE(svg.find("40 dB in all"), std::string::npos);
    std::regex ring("<path d=\"M [-0-9.]+ 450.0 A ");
    EXPECT_EQ(std::distance(std::sregex_iterator(svg.begin(), svg.end(), ring), std::sregex_iterator()), 5)
        << "one ring a decade over four decades, and the rim";
    auto bad = run_tool("plot --out /tmp/never.svg --range-db -3");
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "acoustic-bsdf: --range-db: expected decibels in (0, 300], or 0 for the data's range, got -3\n");
}

} // namespace
