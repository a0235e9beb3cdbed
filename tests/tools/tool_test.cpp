/*
 * The acoustic-bsdf tool, end to end: what it prints for good input, and the
 * one-line errors and exit codes for bad input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tool_run.h"

namespace {

using tool_test::run_tool;

const char *variants[] = {"scalar_rgb", "scalar_acoustic", "cuda_ad_rgb", "cuda_ad_acoustic", "llvm_ad_rgb",
                          "llvm_ad_acoustic"};

TEST(Tool, ListsTheVariantsInRegistrationOrder) {
    auto r = run_tool("variants");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "scalar_rgb\nscalar_acoustic\ncuda_ad_rgb\ncuda_ad_acoustic\nllvm_ad_rgb\nllvm_ad_acoustic\n");
}

TEST(Tool, ShowPrintsTheTextFormOfScalarAndArrayInstances) {
    auto scalar = run_tool("show");
    EXPECT_EQ(scalar.exit_code, 0) << scalar.err;
    EXPECT_EQ(scalar.out, "AcousticBSDF[\n"
                          "  absorption = UniformTexture[value = 0.5],\n"
                          "  scattering = UniformTexture[value = 0.5],\n"
                          "  specular_lobe_width = 0.001,\n"
                          "]\n");
    auto rgb = run_tool("show --variant llvm_ad_rgb absorption=0.2 scattering=0.1,0.5,0.9 specular_lobe_width=0.01");
    EXPECT_EQ(rgb.exit_code, 0) << rgb.err;
    EXPECT_EQ(rgb.out, "AcousticBSDF[\n"
                       "  absorption = UniformTexture[value = [0.2, 0.2, 0.2]],\n"
                       "  scattering = UniformTexture[value = [0.1, 0.5, 0.9]],\n"
                       "  specular_lobe_width = [0.01],\n"
                       "]\n");
}

TEST(Tool, EvalAtNormalIncidenceGivesTheWorkedValueInEveryVariant) {
    const double D = 1 / (M_PI * 1e-6);
    const double value = 0.5 * (0.5 * D / 4 + 0.5 / M_PI), pdf = 0.5 / M_PI + 0.5 * D / 4;
    for (const char *variant : variants) {
        auto r = run_tool(std::string("eval --json --wi 0,0,1 --wo 0,0,1 --variant ") + variant);
        ASSERT_EQ(r.exit_code, 0) << variant << ": " << r.err;
        auto json = nlohmann::json::parse(r.out);
        EXPECT_EQ(json["variant"], variant);
        size_t channels = std::string(variant).find("rgb") != std::string::npos ? 3 : 1;
        ASSERT_EQ(json["value"].size(), channels) << variant;
        for (double v : json["value"])
            EXPECT_NEAR(v, value, 2e-6 * value) << variant;
        EXPECT_NEAR(json["pdf"].get<double>(), pdf, 2e-6 * pdf) << variant;
    }
}

TEST(Tool, EvalReadsRowsAndNormalisesWithANote) {
    std::string rows = "# wi, wo\n0,0,1,0,0,1\n\n0,0,2,0.5,0,0.8660254\n";
    for (const char *variant : {"scalar_acoustic", "llvm_ad_rgb"}) {
        auto r = run_tool(std::string("eval --input - --variant ") + variant, rows);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::istringstream lines(r.out);
        std::string first, second, extra;
        ASSERT_TRUE(std::getline(lines, first) && std::getline(lines, second));
        EXPECT_FALSE(std::getline(lines, extra)) << "one output row per input row";
        EXPECT_EQ(std::count(first.begin(), first.end(), ','), variant[0] == 's' ? 1 : 3);
        EXPECT_NE(r.err.find("normalised"), std::string::npos) << r.err;
    }
}

TEST(Tool, PlotWritesAnSvgWithBothCurvesAndTheMirrorMarked) {
    std::string path = testing::TempDir() + "tool_test_plot.svg";
    auto r = run_tool("plot --theta-i 45 --out '" + path + "' specular_lobe_width=0.1");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string svg = tool_test::read_file(path);
    std::remove(path.c_str());
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    for (const char *label : {"reflected value (eval)", "density (pdf)", "mirror", "incident", "45\u00b0",
                              "specular_lobe_width = 0.1"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;
}

// Reads the CSV rows of `sample --csv` after its header.
std::vector<std::vector<double>> csv_rows(const std::string &text) {
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    std::vector<std::vector<double>> rows;
    while (std::getline(lines, line)) {
        std::vector<double> row;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');)
            row.push_back(std::stod(field));
        rows.push_back(row);
    }
    return rows;
}

TEST(Tool, SampleDrawsTheSameDirectionsForASeedInScalarAndArrayVariants) {
    const std::string common = "sample --csv --count 200 --seed 3 --wi 0.5,0,0.8660254 specular_lobe_width=0.1";
    auto scalar = run_tool(common + " --variant scalar_acoustic");
    auto array = run_tool(common + " --variant llvm_ad_acoustic");
    ASSERT_EQ(scalar.exit_code, 0) << scalar.err;
    ASSERT_EQ(array.exit_code, 0) << array.err;
    EXPECT_EQ(scalar.out.substr(0, scalar.out.find('\n')), "wox,woy,woz,pdf,sampled_lobe,sampled_flags,weight0");
    auto a = csv_rows(scalar.out), b = csv_rows(array.out);
    ASSERT_EQ(a.size(), 200u);
    ASSERT_EQ(b.size(), 200u);
    int lobes[2] = {0, 0};
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_EQ(a[i].size(), 7u);
        for (size_t k = 0; k < 7; ++k)
            EXPECT_NEAR(a[i][k], b[i][k], 1e-5 * (1 + std::abs(a[i][k]))) << "row " << i << ", column " << k;
        EXPECT_NEAR(a[i][0] * a[i][0] + a[i][1] * a[i][1] + a[i][2] * a[i][2], 1, 1e-5) << "row " << i;
        ++lobes[a[i][4] == 0 ? 0 : 1];
    }
    EXPECT_GT(lobes[0], 50) << "the specular lobe is drawn about half the time";
    EXPECT_GT(lobes[1], 50) << "the diffuse lobe is drawn about half the time";
    EXPECT_EQ(run_tool(common + " --variant scalar_acoustic").out, scalar.out) << "a seed repeats its draws";
}

TEST(Tool, BenchReportsThroughputCompilationAndMemory) {
    for (const char *variant : {"llvm_ad_rgb", "scalar_acoustic"}) {
        auto r = run_tool(std::string("bench --json --op sample --lanes 1000 --repeat 2 --variant ") + variant);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["lanes"], 1000);
        EXPECT_GT(j["lanes_per_second"].get<double>(), 0);
        EXPECT_GT(j["copy_in_seconds"].get<double>(), 0) << "the call is also timed with its copy-in";
        EXPECT_GE(j["median_seconds_with_copy_in"].get<double>(), j["copy_in_seconds"].get<double>());
        EXPECT_GT(j["copy_in_bytes_per_second"].get<double>(), 0);
        EXPECT_GE(j["first_call_seconds"].get<double>(), j["compile_seconds"].get<double>());
        EXPECT_GT(j["peak_resident_bytes"].get<double>(), 1 << 20);
        // Only the native evaluator compiles, and only on the first call.
        if (std::string(variant) == "scalar_acoustic") {
            EXPECT_EQ(j["kernels_compiled"], 0);
        }
    }
    auto grad = run_tool("bench --json --grad --op pdf --lanes 500 --repeat 1");
    ASSERT_EQ(grad.exit_code, 0) << grad.err;
    EXPECT_EQ(nlohmann::json::parse(grad.out)["grad"], true);
}

struct BadInput {
    const char *arguments;
    int exit_code;
    const char *error; ///< the whole of standard error
};

// Names the failing case by its command line rather than by its bytes.
void PrintTo(const BadInput &input, std::ostream *os) { *os << '"' << input.arguments << '"'; }

class ToolBadInput : public testing::TestWithParam<BadInput> {};

TEST_P(ToolBadInput, GivesOneErrorLineAndANonZeroExit) {
    auto r = run_tool(GetParam().arguments);
    EXPECT_EQ(r.exit_code, GetParam().exit_code);
    EXPECT_EQ(r.err, std::string(GetParam().error) + "\n");
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolBadInput,
    testing::Values(
        BadInput{"show --variant nope", 1,
                 "acoustic-bsdf: unknown variant \"nope\" of plugin \"AcousticBSDF\"; registered: scalar_rgb, "
                 "scalar_acoustic, cuda_ad_rgb, cuda_ad_acoustic, llvm_ad_rgb, llvm_ad_acoustic"},
        BadInput{"show absorption=abc", 1,
                 "acoustic-bsdf: property \"absorption\": expected a texture, a number or an rgb color, got a "
                 "string (\"abc\")"},
        BadInput{"show colour=1", 1, "acoustic-bsdf: unused property \"colour\" in plugin \"AcousticBSDF\""},
        BadInput{"show specular_lobe_width=x", 1,
                 "acoustic-bsdf: property \"specular_lobe_width\": expected a floating-point number, got a string "
                 "(\"x\")"},
        BadInput{"show absorption", 1, "acoustic-bsdf: expected a scene parameter KEY=VALUE, got \"absorption\""},
        BadInput{"show --variant scalar_rgb scattering=0.1,0.5", 1,
                 "acoustic-bsdf: scattering: expected three numbers \"x,y,z\", got \"0.1,0.5\""},
        BadInput{"frobnicate", 2,
                 "acoustic-bsdf: unknown command \"frobnicate\"; commands: variants, show, eval, plot, sample, "
                 "check, room, bench, rir (see acoustic-bsdf --help)"},
        BadInput{"show --bogus", 2,
                 "acoustic-bsdf: The following argument was not expected: --bogus (see acoustic-bsdf --help)"},
        BadInput{"--plugin /nonexistent/AcousticBSDF.so variants", 1,
                 "acoustic-bsdf: cannot load plugin \"/nonexistent/AcousticBSDF.so\": /nonexistent/AcousticBSDF.so: "
                 "cannot open shared object file: No such file or directory"},
        BadInput{"eval --wi 0,0,1", 1, "acoustic-bsdf: eval: --wo is missing"},
        BadInput{"eval --wi 0,0,1 --wo 1,0,a", 1,
                 "acoustic-bsdf: --wo: expected three numbers \"x,y,z\", got \"1,0,a\""},
        BadInput{"eval --wi 0,0,0 --wo 0,0,1", 1,
                 "acoustic-bsdf: --wi \"0,0,0\": expected a direction of non-zero, finite length"},
        BadInput{"eval --flags zz --wi 0,0,1 --wo 0,0,1", 1,
                 "acoustic-bsdf: --flags: expected a hexadecimal number such as 0x8, got \"zz\""},
        BadInput{"eval --input /nonexistent.csv", 1, "acoustic-bsdf: --input: cannot read \"/nonexistent.csv\""},
        BadInput{"sample --count 3", 1, "acoustic-bsdf: sample: --wi is missing"},
        BadInput{"sample --wi 0,0,1 --count 0", 2,
                 "acoustic-bsdf: --count: Value 0 not in range 1 to 100000000 (see acoustic-bsdf --help)"},
        BadInput{"check --variant nope", 1,
                 "acoustic-bsdf: --variant: expected \"all\" or one of scalar_rgb, scalar_acoustic, cuda_ad_rgb, "
                 "cuda_ad_acoustic, llvm_ad_rgb, llvm_ad_acoustic, got \"nope\""},
        BadInput{"plot --theta-i 95 --out /tmp/never.svg", 1,
                 "acoustic-bsdf: --theta-i: expected degrees in [0, 90), got 95"},
        BadInput{"plot --theta-i 10 --out /nonexistent/x.svg", 1,
                 "acoustic-bsdf: --out: cannot write \"/nonexistent/x.svg\""},
        BadInput{"room --shoebox 6,5,3 --receiver 1,1,1", 1, "acoustic-bsdf: room: --source is missing"},
        BadInput{"room fit --source 1,1,1 --receiver 2,2,2 --target-t30 0.5", 1,
                 "acoustic-bsdf: room fit: give either --shoebox X,Y,Z or --mesh FILE.obj"},
        BadInput{"room fit --shoebox 6,5,3 --source 1,1,1 --target-t30 0.5", 1,
                 "acoustic-bsdf: room fit: --receiver is missing"},
        BadInput{"room fit --shoebox 6,5,3 --source 1,1,1 --receiver 2,2,2", 1,
                 "acoustic-bsdf: room fit: give either --target-t30 SECONDS or --target FILE.json"},
        BadInput{"room fit --shoebox 6,5,3 --source 1,1,1 --receiver 2,2,2 --target-t30 -1", 1,
                 "acoustic-bsdf: --target-t30: expected a positive number of seconds, got -1"},
        BadInput{"room fit --shoebox 6,5,3 --source 1,1,1 --receiver 9,2,2 --target-t30 0.5", 1,
                 "acoustic-bsdf: --receiver: expected a point inside the room, got \"9,2,2\""},
        BadInput{"room fit --shoebox 6,5,3 --source 1,1,1 --receiver 2,2,2 --target-t30 0.5 --band 600", 1,
                 "acoustic-bsdf: --band: expected \"all\" or octave bands among 125, 250, 500, 1000, 2000, 4000, "
                 "got \"600\""},
        BadInput{"room fit --shoebox 6,5,3 --source 1,1,1 --receiver 2,2,2 --target-t30 0.5 --walls roof", 1,
                 "acoustic-bsdf: --walls: expected \"all\" or walls among x_min, x_max, y_min, y_max, floor, "
                 "ceiling, got \"roof\""},
        BadInput{"room fit --shoebox 6,5,3 --source 1,1,1 --receiver 2,2,2 --target-t30 0.5 --fit colour", 1,
                 "acoustic-bsdf: --fit: expected absorption, scattering or both, got \"colour\""},
        BadInput{"room fit --shoebox 6,5,3 --source 1,1,1 --receiver 2,2,2 --target /nonexistent.json", 1,
                 "acoustic-bsdf: --target: cannot read \"/nonexistent.json\""},
        BadInput{"room fit --shoebox 6,5,3 --source 1,1,1 --receiver 2,2,2 --target-t30 0.5 --air 20", 1,
                 "acoustic-bsdf: --air: expected \"temperature,humidity\" (degrees Celsius, percent), got \"20\""},
        BadInput{"bench --op frobnicate", 2,
                 "acoustic-bsdf: --op: frobnicate not in {eval,pdf,sample} (see acoustic-bsdf --help)"},
        BadInput{"bench --lanes 0", 2,
                 "acoustic-bsdf: --lanes: Value 0 not in range 1 to 67108864 (see acoustic-bsdf --help)"},
        BadInput{"bench --op sample --grad --lanes 8", 1, "acoustic-bsdf: bench: --grad takes eval or pdf"},
        BadInput{"bench --variant scalar_rgb --grad --lanes 8", 1,
                 "acoustic-bsdf: bench: --grad needs a differentiable variant, not \"scalar_rgb\""},
        BadInput{"bench --variant nope --lanes 8", 1,
                 "acoustic-bsdf: unknown variant \"nope\" of plugin \"AcousticBSDF\"; registered: scalar_rgb, "
                 "scalar_acoustic, cuda_ad_rgb, cuda_ad_acoustic, llvm_ad_rgb, llvm_ad_acoustic"}));

// A small room and few rays: the fit reaches the target within its tolerance,
// and the scalar simulator's T30 with the fitted values lands near it too
// (its own Monte Carlo error and the smaller ray count of the fit).
TEST(Tool, RoomFitReachesTheTargetT30AndSimulatesTheResult) {
    auto r = run_tool("room fit --json --shoebox 6,5,3 --source 1.5,2,1.4 --receiver 4.2,3.1,1.6 --target-t30 0.5 "
                      "--rays 3000 --check-rays 20000 --walls floor,ceiling");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto json = nlohmann::json::parse(r.out);
    ASSERT_EQ(json["bands"].size(), 1u);
    const auto &band = json["bands"][0];
    EXPECT_EQ(band["band_hz"], 500);
    EXPECT_TRUE(band["converged"]);
    EXPECT_NEAR(band["fit_t30"].get<double>(), 0.5, 0.002 * 0.5 + 1e-9);
    EXPECT_NEAR(band["simulated_t30"].get<double>(), 0.5, 0.05 * 0.5);
    double floor = band["walls"]["floor"]["absorption"], ceiling = band["walls"]["ceiling"]["absorption"];
    EXPECT_EQ(floor, ceiling) << "fitted walls share one value";
    EXPECT_NE(floor, 0.3) << "the fit moved from its start";
    EXPECT_EQ(band["walls"]["x_min"]["absorption"], 0.3) << "walls not fitted keep their value";
}

TEST(ToolBadRows, NameTheirLineAndPrintNothing) {
    auto r = run_tool("eval --input -", "0,0,1,0,0,1\n0,0,1,0,0\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "acoustic-bsdf: <stdin>:2: expected six numbers \"wix,wiy,wiz,wox,woy,woz\", got "
                     "\"0,0,1,0,0\"\n");
    EXPECT_EQ(r.out, "");
}

} // namespace
