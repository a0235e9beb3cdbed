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

#include <sys/resource.h>
#include <unistd.h>

#include "tool_run.h"

namespace {

using tool_test::ToolRun;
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
        auto r = run_tool(std::string("eval --input - --variant ") + variant, ToolRun().input(rows));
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

// Within a family the variants compute alike: the scalar ones, and the array ones, draw identical
// directions, densities, lobes and weights (the first channel), whatever their number of channels.
TEST(Tool, SampleDrawsIdenticallyWithinTheScalarAndWithinTheArrayVariants) {
    auto first_columns = [](const std::string &variant) {
        auto r = run_tool("sample --csv --count 500 --seed 11 --wi 0.6,0,0.8 specular_lobe_width=0.3 --variant " +
                          variant);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::istringstream lines(r.out);
        std::string text;
        for (std::string line; std::getline(lines, line);) {
            size_t end = 0;
            for (int comma = 0; comma < 7 && end != std::string::npos; ++comma)
                end = line.find(',', end + 1);
            text += line.substr(0, end) + "\n";
        }
        return text;
    };
    EXPECT_EQ(first_columns("scalar_rgb"), first_columns("scalar_acoustic"));
    std::string array = first_columns("llvm_ad_acoustic");
    for (const char *variant : {"llvm_ad_rgb", "cuda_ad_acoustic", "cuda_ad_rgb"})
        EXPECT_EQ(first_columns(variant), array) << variant;
}

TEST(Tool, BenchReportsThroughputCompilationAndMemory) {
    // Only the native evaluator compiles, an array variant's first call (the tool is a fresh process).
    struct Case {
        const char *variant, *evaluator;
        bool compiles;
    } cases[] = {{"llvm_ad_rgb", "llvm", true}, {"llvm_ad_rgb", "interpreter", false},
                 {"scalar_acoustic", "llvm", false}};
    for (const Case &c : cases) {
#ifndef ACOUSTIC_NATIVE_EVALUATOR
        if (std::string(c.evaluator) == "llvm")
            continue; // not built
#endif
        SCOPED_TRACE(std::string(c.variant) + " on the " + c.evaluator + " evaluator");
        auto r = run_tool(std::string("bench --json --op sample --lanes 1000 --repeat 2 --variant ") + c.variant,
                          ToolRun().environment(std::string("ZARN_EVALUATOR=") + c.evaluator));
        ASSERT_EQ(r.exit_code, 0) << r.err;
        auto j = nlohmann::json::parse(r.out);
        EXPECT_EQ(j["lanes"], 1000);
        EXPECT_GT(j["lanes_per_second"].get<double>(), 0);
        EXPECT_GT(j["copy_in_seconds"].get<double>(), 0) << "the call is also timed with its copy-in";
        EXPECT_GE(j["median_seconds_with_copy_in"].get<double>(), j["copy_in_seconds"].get<double>());
        EXPECT_GT(j["copy_in_bytes_per_second"].get<double>(), 0);
        EXPECT_GE(j["first_call_seconds"].get<double>(), j["compile_seconds"].get<double>());
        EXPECT_GT(j["peak_resident_bytes"].get<double>(), 1 << 20);
        if (c.compiles)
            EXPECT_GT(j["kernels_compiled"].get<int>(), 0);
        else
            EXPECT_EQ(j["kernels_compiled"], 0);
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
                 "check, room, materials, bench, rir, auralize (see acoustic-bsdf --help)"},
        BadInput{"show --bogus", 2,
                 "acoustic-bsdf: The following argument was not expected: --bogus (see acoustic-bsdf show --help)"},
        // A misspelt option: the closest of the command's, when it is within a few edits.
        BadInput{"room --shoebox 5,4,3 --source 1,1,1 --receiver 3,3,1.5 --absorptoin 0.2", 2,
                 "acoustic-bsdf: The following arguments were not expected: 0.2 --absorptoin; did you mean "
                 "--absorption? (see acoustic-bsdf room --help)"},
        BadInput{"rir analyze x.wav --bandz third", 2,
                 "acoustic-bsdf: The following arguments were not expected: third --bandz; did you mean --bands? "
                 "(see acoustic-bsdf rir analyze --help)"},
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
                 "acoustic-bsdf: --count: Value 0 not in range 1 to 100000000 (see acoustic-bsdf sample --help)"},
        BadInput{"check --variant nope", 1,
                 "acoustic-bsdf: --variant: expected \"all\" or one of scalar_rgb, scalar_acoustic, cuda_ad_rgb, "
                 "cuda_ad_acoustic, llvm_ad_rgb, llvm_ad_acoustic, got \"nope\""},
        BadInput{"plot --theta-i 95 --out /tmp/never.svg", 1,
                 "acoustic-bsdf: --theta-i: expected degrees in [0, 90), got 95"},
        BadInput{"plot --theta-i 10 --out /nonexistent/x.svg", 1,
                 "acoustic-bsdf: --out: cannot write \"/nonexistent/x.svg\": No such file or directory"},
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
                 "acoustic-bsdf: --op: frobnicate not in {eval,pdf,sample} (see acoustic-bsdf bench --help)"},
        BadInput{"bench --lanes 0", 2,
                 "acoustic-bsdf: --lanes: Value 0 not in range 1 to 67108864 (see acoustic-bsdf bench --help)"},
        BadInput{"bench --op sample --grad --lanes 8", 1, "acoustic-bsdf: bench: --grad takes eval or pdf"},
        BadInput{"bench --variant scalar_rgb --grad --lanes 8", 1,
                 "acoustic-bsdf: bench: --grad needs a differentiable variant, not \"scalar_rgb\""},
        BadInput{"bench --variant nope --lanes 8", 1,
                 "acoustic-bsdf: unknown variant \"nope\" of plugin \"AcousticBSDF\"; registered: scalar_rgb, "
                 "scalar_acoustic, cuda_ad_rgb, cuda_ad_acoustic, llvm_ad_rgb, llvm_ad_acoustic"},
        BadInput{"rir", 2, "acoustic-bsdf: A subcommand is required (see acoustic-bsdf rir --help)"},
        BadInput{"rir analyze", 2, "acoustic-bsdf: FILE is required (see acoustic-bsdf rir analyze --help)"},
        BadInput{"room fit --shoebox 6,5,3 --bogus", 2,
                 "acoustic-bsdf: The following argument was not expected: --bogus (see acoustic-bsdf room fit --help)"},
        BadInput{"eval --component both --wi 0,0,1 --wo 0,0,1", 2,
                 "acoustic-bsdf: Could not convert: --component = both (see acoustic-bsdf eval --help)"},
        BadInput{"eval --wi inf,0,1 --wo 0,0,1", 1,
                 "acoustic-bsdf: --wi \"inf,0,1\": expected a direction of non-zero, finite length"},
        BadInput{"sample --wi 0,nan,1", 1,
                 "acoustic-bsdf: --wi \"0,nan,1\": expected a direction of non-zero, finite length"}));

// One check per parameter: a value the room refuses is refused with the same words by every
// command that takes it, the model commands as KEY=VALUE, the room commands as options.
const BadInput bad_values[] = {
    {"eval --wi 0,0,1 --wo 0,0,1 absorption=1.5", 1, "acoustic-bsdf: absorption: expected a number in [0, 1], got 1.5"},
    {"sample --wi 0,0,1 absorption=1.5", 1, "acoustic-bsdf: absorption: expected a number in [0, 1], got 1.5"},
    {"plot --out /tmp/never.svg absorption=1.5", 1, "acoustic-bsdf: absorption: expected a number in [0, 1], got 1.5"},
    {"show absorption=1.5", 1, "acoustic-bsdf: absorption: expected a number in [0, 1], got 1.5"},
    {"show absorption=-1", 1, "acoustic-bsdf: absorption: expected a number in [0, 1], got -1"},
    {"show absorption=nan", 1, "acoustic-bsdf: absorption: expected a number in [0, 1], got nan"},
    {"eval --wi 0,0,1 --wo 0,0,1 scattering=2", 1, "acoustic-bsdf: scattering: expected a number in [0, 1], got 2"},
    {"sample --wi 0,0,1 --variant llvm_ad_rgb scattering=0.1,2,0.5", 1,
     "acoustic-bsdf: scattering: expected a number in [0, 1], got 2"},
    {"show specular_lobe_width=-1", 1, "acoustic-bsdf: specular_lobe_width: expected a finite number above 0, got -1"},
    {"plot --out /tmp/never.svg specular_lobe_width=0", 1,
     "acoustic-bsdf: specular_lobe_width: expected a finite number above 0, got 0"},
    {"eval --wi 0,0,1 --wo 0,0,1 specular_lobe_width=inf", 1,
     "acoustic-bsdf: specular_lobe_width: expected a finite number above 0, got inf"},
    {"eval --component 5 --wi 0,0,1 --wo 0,0,1", 1,
     "acoustic-bsdf: --component: expected -1 (both lobes), 0 (specular) or 1 (diffuse), got 5"},
    {"sample --component -2 --wi 0,0,1", 1,
     "acoustic-bsdf: --component: expected -1 (both lobes), 0 (specular) or 1 (diffuse), got -2"},
    {"plot --component 2 --out /tmp/never.svg", 1,
     "acoustic-bsdf: --component: expected -1 (both lobes), 0 (specular) or 1 (diffuse), got 2"},
    {"room --shoebox 6,5,3 --source 1,1,1 --receiver 2,2,2 --absorption 1.5", 1,
     "acoustic-bsdf: --absorption: expected a number in [0, 1], got 1.5"},
    {"room --shoebox 6,5,3 --source 1,1,1 --receiver 2,2,2 --scattering 2", 1,
     "acoustic-bsdf: --scattering: expected a number in [0, 1], got 2"},
    {"room --shoebox 6,5,3 --source 1,1,1 --receiver 2,2,2 --lobe-width -1", 1,
     "acoustic-bsdf: --lobe-width: expected a finite number above 0, got -1"},
    {"room fit --shoebox 6,5,3 --source 1,1,1 --receiver 2,2,2 --target-t30 0.5 --absorption 1.5", 1,
     "acoustic-bsdf: --absorption: expected a number in [0, 1], got 1.5"},
    {"room fit --shoebox 6,5,3 --source 1,1,1 --receiver 2,2,2 --target-t30 0.5 --scattering 2", 1,
     "acoustic-bsdf: --scattering: expected a number in [0, 1], got 2"},
    {"room fit --shoebox 6,5,3 --source 1,1,1 --receiver 2,2,2 --target-t30 0.5 --lobe-width 0", 1,
     "acoustic-bsdf: --lobe-width: expected a finite number above 0, got 0"},
};

INSTANTIATE_TEST_SUITE_P(ParameterValues, ToolBadInput, testing::ValuesIn(bad_values));

// A small room and few rays: the fit reaches the target within its tolerance,
// and the scalar simulator's T30 with the fitted values lands near it too
// (its own Monte Carlo error and the smaller ray count of the fit).
TEST(Tool, RoomFitReachesTheTargetT30AndSimulatesTheResult) {
    auto r = run_tool("room fit --json --shoebox 6,5,3 --source 1.5,2,1.4 --receiver 4.2,3.1,1.6 --target-t30 0.5 "
                      "--rays 3000 --check-rays 20000 --walls floor,ceiling --absorption 0.3");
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
    auto r = run_tool("eval --input -", ToolRun().input("0,0,1,0,0,1\n0,0,1,0,0\n"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "acoustic-bsdf: <stdin>:2: expected six numbers \"wix,wiy,wiz,wox,woy,woz\", got "
                     "\"0,0,1,0,0\"\n");
    EXPECT_EQ(r.out, "");
}

// Output that could not be written is a failure: every command that prints checks standard output
// after its last write, and the commands that print in batches after each batch.
class ToolFullOutput : public testing::TestWithParam<const char *> {};

TEST_P(ToolFullOutput, FailsWithAMessage) {
    if (access("/dev/full", W_OK) != 0)
        GTEST_SKIP() << "no /dev/full here";
    auto r = run_tool(GetParam(), ToolRun().input(std::string(2000, '\n') + "0,0,1,0,0,1\n").output("/dev/full"));
    EXPECT_EQ(r.exit_code, 1);
    std::string error = r.err;
    // `room` announces its trace (length, memory) before the work; the failure is the one line after it.
    if (std::string(GetParam()).rfind("room --", 0) == 0) {
        EXPECT_EQ(error.rfind("acoustic-bsdf: tracing ", 0), 0u) << error;
        error.erase(0, error.find('\n') + 1);
    }
    EXPECT_EQ(error.rfind("acoustic-bsdf: cannot write to standard output", 0), 0u) << r.err;
    EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Commands, ToolFullOutput,
                         testing::Values("--help", "--version", "room fit --help", "variants", "show", "eval --wi 0,0,1 --wo 0,0,1",
                                         "eval --json --wi 0,0,1 --wo 0,0,1", "eval --input -",
                                         "sample --csv --count 1000 --wi 0,0,1",
                                         "sample --json --count 1000 --wi 0,0,1", "sample --wi 0,0,1",
                                         "plot --out /dev/null", "bench --json --lanes 8 --repeat 1", "check --quick",
                                         "room --json --shoebox 5,4,3 --source 1,1,1 --receiver 3,3,1.5 --rays 500",
                                         "room --shoebox 5,4,3 --source 1,1,1 --receiver 3,3,1.5 --rays 500"));

TEST(Tool, TellsItsVersionAndEveryHelpItsExitStatus) {
    auto version = run_tool("--version");
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(testing::internal::RE::FullMatch(version.out, "acoustic-bsdf [0-9]+\\.[0-9]+\\.[0-9]+\n"))
        << version.out;
    for (const char *command : {"", "variants", "show", "eval", "plot", "sample", "check", "room", "room fit",
                                "bench"}) {
        auto help = run_tool(std::string(command) + " --help");
        EXPECT_EQ(help.exit_code, 0) << command;
        EXPECT_NE(help.out.find("Exit status: 0 done; 1 failed"), std::string::npos) << command << ":\n" << help.out;
        EXPECT_NE(help.out.find("2 the command line cannot be parsed"), std::string::npos) << command;
    }
}

// Each help says its exit status once, shows a range as words, and lists every form an option takes.
TEST(Tool, HelpTextsSayEachThingOnceAndPlainly) {
    auto batch = run_tool("room batch --help");
    EXPECT_EQ(batch.out.find("Exit codes"), std::string::npos) << batch.out;
    size_t status = batch.out.find("Exit status:");
    ASSERT_NE(status, std::string::npos) << batch.out;
    EXPECT_EQ(batch.out.find("Exit status:", status + 1), std::string::npos) << batch.out;
    EXPECT_NE(batch.out.find("0 every job done"), std::string::npos) << batch.out;

    auto top = run_tool("--help");
    EXPECT_NE(top.out.find("--threads N (1 to 4096)"), std::string::npos) << top.out;
    EXPECT_EQ(top.out.find("UINT:UINT"), std::string::npos) << top.out;

    // rir analyze --bands lists the ranges and lists of centres it takes, and takes them.
    auto analyze = run_tool("rir analyze --help");
    for (const char *form : {"octave:FROM-TO", "third:FROM-TO", "500,1000"})
        EXPECT_NE(analyze.out.find(form), std::string::npos) << form << ":\n" << analyze.out;
    for (const char *bands : {"third:200-2000", "500,1000", "octave:250-2000"}) {
        auto r = run_tool(std::string("rir analyze ") + ACOUSTIC_SOURCE_DIR + "/examples/shoebox-rir.wav --json --bands " +
                          bands);
        EXPECT_EQ(r.exit_code, 0) << bands << ": " << r.err;
    }
}

// A huge direction is no direction of infinite length, nor a tiny one of length 0: both point
// where their components say.
TEST(Tool, NormalisesDirectionsOfAnyFiniteScale) {
    auto unit = run_tool("eval --json --wi 0.6,0,0.8 --wo -0.6,0,0.8 specular_lobe_width=0.3");
    ASSERT_EQ(unit.exit_code, 0) << unit.err;
    for (const char *scaled : {"--wi 6e199,0,8e199 --wo -6e-201,0,8e-201", "--wi 0.6e308,0,0.8e308 --wo -6,0,8"}) {
        auto r = run_tool(std::string("eval --json ") + scaled + " specular_lobe_width=0.3");
        ASSERT_EQ(r.exit_code, 0) << scaled << ": " << r.err;
        EXPECT_EQ(r.out, unit.out) << scaled;
        EXPECT_NE(r.err.find("is not unit length"), std::string::npos) << r.err;
    }
}

// Drawn and printed in batches, the samples of a seed are those of one call, in every format.
TEST(Tool, SampleBatchesGiveTheDrawsOfOneCall) {
    for (const char *variant : {"scalar_rgb", "llvm_ad_acoustic"})
        for (const char *format : {"", "--csv", "--json"}) {
            std::string common = std::string("sample --count 300 --seed 5 --wi 0.3,0.2,0.9 specular_lobe_width=0.2 ") +
                                 format + " --variant " + variant;
            auto whole = run_tool(common + " --batch 300"), batched = run_tool(common + " --batch 7");
            ASSERT_EQ(whole.exit_code, 0) << whole.err;
            ASSERT_EQ(batched.exit_code, 0) << batched.err;
            EXPECT_EQ(batched.out, whole.out) << common;
            if (std::string(format) == "--json") {
                auto json = nlohmann::json::parse(batched.out);
                EXPECT_EQ(json["samples"].size(), 300u);
                EXPECT_EQ(json["seed"], 5);
                EXPECT_EQ(json["variant"], variant);
            }
        }
}

TEST(Tool, EvalBatchesOfRowsGiveTheValuesOfOneCall) {
    std::string rows;
    for (int i = 0; i < 50; ++i)
        rows += std::to_string(0.02 * i) + ",0.1,0.9," + std::to_string(-0.01 * i) + ",0.2,0.8\n";
    for (const char *variant : {"scalar_acoustic", "llvm_ad_rgb"}) {
        std::string common = std::string("eval --input - specular_lobe_width=0.2 --variant ") + variant;
        auto whole = run_tool(common, ToolRun().input(rows)), batched = run_tool(common + " --batch 3", ToolRun().input(rows));
        ASSERT_EQ(whole.exit_code, 0) << whole.err;
        EXPECT_EQ(std::count(whole.out.begin(), whole.out.end(), '\n'), 50);
        EXPECT_EQ(batched.out, whole.out) << variant;
        EXPECT_EQ(batched.err, whole.err) << "one note for all batches";
    }
}

// Peak memory of the tool's processes, in bytes (the largest child waited for so far).
long children_peak_bytes() {
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss * 1024L;
}

// Held at once, 10^6 samples of llvm_ad_acoustic take about 220 MB (their record, weight, random
// inputs and the array library's buffers); in batches of 2^14 the peak must stay within ten times one
// batch's 4 MB of the peak of drawing one sample.
TEST(Tool, SampleMemoryDoesNotGrowWithTheCount) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep memory of their own: freed blocks in quarantine, shadow memory";
#endif
    auto one = run_tool("sample --csv --count 1 --wi 0,0,1 --variant llvm_ad_acoustic", ToolRun().output("/dev/null"));
    ASSERT_EQ(one.exit_code, 0) << one.err;
    long base = children_peak_bytes();
    auto many = run_tool("sample --csv --count 1000000 --batch 16384 --wi 0,0,1 --variant llvm_ad_acoustic",
                         ToolRun().output("/dev/null"));
    ASSERT_EQ(many.exit_code, 0) << many.err;
    EXPECT_LT(children_peak_bytes() - base, 40L << 20) << "peak " << children_peak_bytes() << " bytes, base " << base;
}

// Running out of memory is a message that says what was being done, not an abort. The sanitizers
// reserve far more address space than the limit, so there the test cannot run.
TEST(Tool, RunningOutOfMemoryIsAnErrorThatSaysWhatWasBeingDone) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address space is the sanitizer's";
#endif
    auto r = run_tool("bench --lanes 67108864 --variant scalar_acoustic", ToolRun().environment("ulimit -v 2000000;"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err.rfind("acoustic-bsdf: out of memory while ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

} // namespace

namespace {

// `materials` lists the library, `materials show` one entry with its published values (Bies, Hansen &
// Howard 2017, Table 6.2: carpet, heavy, on concrete), and an unknown name fails offering the nearest.
TEST(Tool, MaterialsListsTheLibraryAndShowsOneWithItsSource) {
    auto list = run_tool("materials");
    ASSERT_EQ(list.exit_code, 0) << list.err;
    std::istringstream lines(list.out);
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);)
        names.push_back(line.substr(0, line.find("  ")));
    EXPECT_GE(names.size(), 40u);
    EXPECT_NE(std::find(names.begin(), names.end(), "carpet on concrete"), names.end()) << list.out;
    EXPECT_NE(list.err.find(" materials from "), std::string::npos) << list.err;

    auto show = run_tool("materials show carpet on concrete");
    ASSERT_EQ(show.exit_code, 0) << show.err;
    EXPECT_EQ(show.out.substr(0, show.out.find('\n')), "carpet on concrete (floors)");
    EXPECT_NE(show.out.find("Engineering Noise Control, 5th ed., CRC Press, 2017, Table 6.2"), std::string::npos) << show.out;
    EXPECT_NE(show.out.find("absorption    0.02*   0.02    0.06    0.14    0.37    0.60    0.65    0.65*\n"),
              std::string::npos) << show.out;
    EXPECT_NE(show.out.find("* not in the source: held from the neighbouring band"), std::string::npos);

    auto json = run_tool("materials show \"carpet on concrete\" --json");
    ASSERT_EQ(json.exit_code, 0) << json.err;
    auto entry = nlohmann::json::parse(json.out);
    EXPECT_EQ(entry["absorption"], nlohmann::json({0.02, 0.02, 0.06, 0.14, 0.37, 0.60, 0.65, 0.65}));
    EXPECT_EQ(entry["bands_hz"], nlohmann::json({63, 125, 250, 500, 1000, 2000, 4000, 8000}));
    EXPECT_EQ(entry["held_bands_hz"], nlohmann::json({63, 8000}));
    auto all = run_tool("materials --json");
    ASSERT_EQ(all.exit_code, 0) << all.err;
    EXPECT_EQ(nlohmann::json::parse(all.out).size(), names.size());

    auto unknown = run_tool("materials show carpit on concrete");
    EXPECT_EQ(unknown.exit_code, 1);
    EXPECT_EQ(unknown.err.rfind("acoustic-bsdf: materials show: \"carpit on concrete\" is no material of the library; "
                                "the closest: \"carpet on concrete\"", 0), 0u) << unknown.err;
}

} // namespace
