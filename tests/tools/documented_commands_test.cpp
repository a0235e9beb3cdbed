/*
 * Every command the README and the pages of docs/ show, and every example in
 * a --help, runs as written. Each runs in a fresh folder that holds a link to
 * the repository's examples/ and an empty out/, as the repository's root
 * does once the quick start's `mkdir -p out` has run; what it writes must
 * stay in out/, so that the commands leave nothing in a clone. Where a page
 * shows a command's output (a `console` block), the output must be what the
 * page shows.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "mpirun_environment.h"
#include "tool_run.h"

namespace {

namespace fs = std::filesystem;

struct Documented {
    std::string where;   ///< "README.md:120" or "room fit --help"
    std::string command; ///< shell text, as written
    std::optional<std::string> output;
};

void PrintTo(const Documented &d, std::ostream *os) { *os << d.where << ": " << d.command; }

std::string trim(const std::string &text) {
    size_t begin = text.find_first_not_of(" \t"), end = text.find_last_not_of(" \t");
    return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

/// The commands of one page's `sh` and `console` blocks: `sh` lines that call the tool (with their
/// continuation lines, without a trailing comment); `console` lines after "$ ", with the output below them.
void page_commands(const std::string &page, std::vector<Documented> &commands) {
    std::ifstream text(std::string(ACOUSTIC_SOURCE_DIR) + "/" + page);
    std::string line, block;
    for (size_t number = 1; std::getline(text, line); ++number) {
        if (line.rfind("```", 0) == 0) {
            block = block.empty() ? (line.size() > 3 ? line.substr(3) : "text") : "";
            continue;
        }
        if (block == "sh" && (line.rfind("acoustic-bsdf ", 0) == 0 || line.rfind("mpirun ", 0) == 0)) {
            Documented d{page + ":" + std::to_string(number), "", std::nullopt};
            std::string joined = line;
            while (!joined.empty() && joined.back() == '\\' && std::getline(text, line)) {
                ++number;
                joined = joined.substr(0, joined.size() - 1) + " " + trim(line);
            }
            if (size_t comment = joined.find("  #"); comment != std::string::npos)
                joined = joined.substr(0, comment);
            d.command = trim(joined);
            commands.push_back(d);
        } else if (block == "console" && line.rfind("$ ", 0) == 0) {
            commands.push_back({page + ":" + std::to_string(number), line.substr(2), std::string()});
        } else if (block == "console" && !commands.empty() && commands.back().output) {
            *commands.back().output += line + "\n";
        }
    }
}

/// The pages: the README, then docs/*.md in the order of their names.
std::vector<std::string> documentation_pages() {
    std::vector<std::string> pages;
    for (const fs::directory_entry &entry : fs::directory_iterator(fs::path(ACOUSTIC_SOURCE_DIR) / "docs"))
        if (entry.path().extension() == ".md")
            pages.push_back("docs/" + entry.path().filename().string());
    std::sort(pages.begin(), pages.end());
    pages.insert(pages.begin(), "README.md");
    return pages;
}

std::vector<Documented> page_commands() {
    std::vector<Documented> commands;
    for (const std::string &page : documentation_pages())
        page_commands(page, commands);
    return commands;
}

/// The commands and sub-commands listed under "Subcommands:" in a --help.
std::vector<std::string> subcommands_in(const std::string &help) {
    std::vector<std::string> names;
    std::istringstream lines(help);
    bool listing = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "Subcommands:")
            listing = true;
        else if (listing && line.empty())
            listing = false;
        else if (listing && line.rfind("  ", 0) == 0)
            names.push_back(trim(line).substr(0, trim(line).find(' ')));
    }
    return names;
}

/// The examples at the foot of every command's --help: its lines "  acoustic-bsdf ..." (or "  mpirun ...").
void add_help_examples(const std::string &path, std::vector<Documented> &commands) {
    std::string help = tool_test::run_tool(path + " --help").out;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("  acoustic-bsdf ", 0) == 0 || line.rfind("  mpirun ", 0) == 0)
            commands.push_back({"acoustic-bsdf " + path + " --help", trim(line), std::nullopt});
    for (const std::string &name : subcommands_in(help))
        add_help_examples(trim(path + " " + name), commands);
}

std::vector<Documented> all_documented() {
    std::vector<Documented> all = page_commands();
    add_help_examples("", all);
    return all;
}

/// Each command once, where it is first shown.
std::vector<Documented> documented_commands() {
    std::vector<Documented> commands;
    for (const Documented &d : all_documented())
        if (std::none_of(commands.begin(), commands.end(), [&](const Documented &c) { return c.command == d.command; }))
            commands.push_back(d);
    return commands;
}

/// `check` over the whole grid at its full samples (without --quick or --samples): 120 s for the two
/// acoustic variants, about 290 s for all six, hours under the sanitizers.
bool whole_sampling_grid(const std::string &command) {
    return command.rfind("acoustic-bsdf check", 0) == 0 && command.find("--quick") == std::string::npos &&
           command.find("--samples") == std::string::npos;
}

/// The start of a whole-grid check, read through `| head -n 3`: its plan, the header and the first
/// configuration's row, which passes.
void expect_grid_start(const std::string &out, const Documented &d) {
    std::istringstream lines(out);
    std::string plan, header, row, more;
    std::getline(lines, plan), std::getline(lines, header), std::getline(lines, row);
    EXPECT_FALSE(std::getline(lines, more)) << d.where << ": " << out;
    EXPECT_TRUE(testing::internal::RE::PartialMatch(plan, "^[0-9]+ configurations, [0-9]+ statistical tests; "))
        << d.where << ": " << plan;
    EXPECT_EQ(header.rfind("variant ", 0), 0u) << d.where << ": " << header;
    EXPECT_TRUE(row.size() > 4 && row.compare(row.size() - 4, 4, "pass") == 0) << d.where << ": " << row;
}

class DocumentedCommand : public testing::TestWithParam<Documented> {};

// The two whole-grid checks run with their exact arguments up to their first configuration: the
// tool then has read them, found every variant they name, planned the grid and checked one point
// of it, and it stops at its next row, which finds the pipe closed. Running them whole would make
// this test take five minutes; the grid's check itself is proved by `check --quick`, which runs
// whole here, and by the sampling tests.
TEST_P(DocumentedCommand, RunsAsWritten) {
    const Documented &d = GetParam();
    const bool mpi = d.command.rfind("mpirun ", 0) == 0;
#if !ACOUSTIC_WITH_MPI
    if (mpi)
        GTEST_SKIP() << "built without MPI (libopenmpi-dev): " << d.command;
#endif
    const bool grid_start_only = whole_sampling_grid(d.command);
    fs::path root = fs::path(testing::TempDir()) / ("documented_" + std::to_string(getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    fs::create_directory_symlink(fs::path(ACOUSTIC_SOURCE_DIR) / "examples", root / "examples");
    fs::create_directory(root / "out");
    std::string command = (mpi ? mpirun_environment() : "") + d.command + (grid_start_only ? " | head -n 3" : "");
    auto [status, out, err] = tool_test::run_shell(command, tool_test::ToolRun().folder(root.string()));
    EXPECT_EQ(status, 0) << d.where << ": " << d.command << "\n" << err;
    if (grid_start_only)
        expect_grid_start(out, d);
    if (d.output) {
        EXPECT_EQ(out, *d.output) << d.where << ": " << d.command;
    }
    for (const fs::directory_entry &entry : fs::directory_iterator(root)) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "examples" || name == "out" || name == "stdout" || name == "stderr")
            << d.where << ": " << d.command << " writes " << name << " outside out/";
    }
    fs::remove_all(root);
}

std::string test_name(const testing::TestParamInfo<Documented> &info) {
    std::string name = std::to_string(info.index) + "_";
    for (char c : info.param.command.substr(std::string("acoustic-bsdf ").size() * (info.param.command.rfind("acoustic-bsdf ", 0) == 0)))
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name.substr(0, 80);
}

INSTANTIATE_TEST_SUITE_P(ReadmeAndHelp, DocumentedCommand, testing::ValuesIn(documented_commands()), test_name);

// The reading of the pages and of the help texts itself: continued lines are joined, comments
// dropped, a console block's output kept, the pages of docs/ read beside the README, and every
// command's --help shows examples.
TEST(DocumentedCommands, AreFoundInTheReadmeAndInEveryHelp) {
    std::vector<Documented> commands = all_documented();
    auto found = [&](const std::string &part, const std::string &other) {
        return std::any_of(commands.begin(), commands.end(), [&](const Documented &d) {
            return d.command.find(part) != std::string::npos && d.command.find(other) != std::string::npos;
        });
    };
    EXPECT_TRUE(found("acoustic-bsdf room --shoebox 10,7,4", "--plot out/room.svg --wav out/room.wav"));
    EXPECT_TRUE(found("acoustic-bsdf check --quick", "")) << "with its comment dropped";
    EXPECT_FALSE(found("#", "check"));
    auto variants = std::find_if(commands.begin(), commands.end(),
                                 [](const Documented &d) { return d.command == "acoustic-bsdf variants" && d.output; });
    ASSERT_NE(variants, commands.end());
    EXPECT_EQ(variants->output->substr(0, 11), "scalar_rgb\n");
    EXPECT_EQ(variants->where.rfind("docs/model.md:", 0), 0u) << variants->where;
    EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [](const Documented &d) {
        return d.where.rfind("docs/cluster.md:", 0) == 0 && d.command.rfind("mpirun ", 0) == 0;
    }));
    for (const char *help : {"variants", "show", "eval", "plot", "sample", "check", "room", "room fit", "bench",
                             "rir analyze", "materials", "materials show"})
        EXPECT_TRUE(std::any_of(commands.begin(), commands.end(), [&](const Documented &d) {
            return d.where == std::string("acoustic-bsdf ") + help + " --help";
        })) << help << " shows no example";
}

} // namespace
