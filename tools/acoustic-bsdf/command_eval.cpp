#include <fstream>
#include <iomanip>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "commands.h"
#include "context_options.h"
#include "directions.h"
#include "kelvane/lane_rows.h"
#include "kelvane/variant_dispatch.h"
#include "out_of_memory.h"
#include "scene_parameters.h"
#include "session.h"
#include "standard_output.h"

namespace tool {
namespace {

struct EvalArgs {
    std::string variant = "scalar_acoustic";
    std::string wi, wo, input;
    bool json = false;
    uint64_t batch = uint64_t(1) << 18;
    ContextOptions context;
    std::vector<std::string> parameters;
};

// Two parallel lists: wi[i] and wo[i] belong to the same input row, so they must grow together.
struct Rows {
    std::vector<kelvane::Direction> wi, wo;
};

/// Reads CSV rows "wix,wiy,wiz,wox,woy,woz" a batch at a time; blank lines and '#' comments are skipped.
class RowReader {
public:
    // Keeps a reference to the stream, which must outlive the reader; the source name is used in
    // messages.
    RowReader(std::istream &in, std::string source) : m_in(in), m_source(std::move(source)) {}

    /// Up to `most` further rows; none once the input is done.
    Rows next(size_t most) {
        Rows rows;
        std::string line;
        // The limit counts rows kept, not lines read, so comments and blank lines take no room in
        // a batch. The line number counts both, so that messages match the file.
        while (rows.wi.size() < most && std::getline(m_in, line)) {
            ++m_line;
            // The first test must come first: it proves that the line has a visible character, so
            // the second search cannot return npos and index outside the string. "  # note" is
            // skipped by the second test.
            if (line.find_first_not_of(" \t\r") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
                continue;
            // getline splits at the newline and leaves the carriage return of a Windows line
            // ending, which would otherwise reach the number parser.
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            std::string where = m_source + ":" + std::to_string(m_line);
            std::vector<double> v;
            try {
                v = parse_numbers(line, 6, where);
            } catch (const std::invalid_argument &) {
                throw std::invalid_argument(where + ": expected six numbers \"wix,wiy,wiz,wox,woy,woz\", got \"" +
                                            line + "\"");
            }
            // Two flags, so that a row with both directions normalised adds one to the count, not
            // two.
            bool a = false, b = false;
            rows.wi.push_back(unit_direction({v[0], v[1], v[2]}, where + ": wi", a));
            rows.wo.push_back(unit_direction({v[3], v[4], v[5]}, where + ": wo", b));
            m_normalised += a || b;
        }
        // A read error ends the loop just as the end of the file does; without this test a broken
        // input would pass for a complete one.
        if (m_in.bad())
            throw std::runtime_error(m_source + ": cannot read past line " + std::to_string(m_line));
        return rows;
    }

    size_t normalised() const { return m_normalised; }

private:
    std::istream &m_in;
    std::string m_source;
    size_t m_line = 0, m_normalised = 0;
};

kelvane::EvalResult evaluate(const EvalArgs &args, const kelvane::Object *bsdf, const Rows &rows) {
    kelvane::BSDFContext ctx = args.context.context();
    return kelvane::eval_lanes(bsdf, ctx, rows.wi, rows.wo);
}

void print_one(const EvalArgs &args, const kelvane::EvalResult &r) {
    if (args.json) {
        nlohmann::json out = {{"variant", args.variant}, {"value", r.value[0]}, {"pdf", r.pdf[0]}};
        std::cout << out.dump() << std::endl;
        return;
    }
    std::cout << std::setprecision(9) << "value:";
    for (float v : r.value[0])
        std::cout << " " << v;
    std::cout << "\npdf:   " << r.pdf[0] << std::endl;
}

void print_csv(const kelvane::EvalResult &r) {
    // Nine significant digits are enough to read a float back unchanged.
    std::cout << std::setprecision(9);
    for (size_t i = 0; i < r.pdf.size(); ++i) {
        for (float v : r.value[i])
            std::cout << v << ",";
        std::cout << r.pdf[i] << "\n";
    }
}

/// Rows are read, evaluated and printed a batch at a time, so that memory does not grow with the input.
void evaluate_rows(const EvalArgs &args, const kelvane::Object *bsdf, std::istream &in, const std::string &source) {
    RowReader reader(in, source);
    for (Rows rows = reader.next(args.batch); !rows.wi.empty(); rows = reader.next(args.batch)) {
        kelvane::EvalResult result = while_doing("evaluating a batch of " + std::to_string(rows.wi.size()) +
                                                     " rows of " + source,
                                                 [&] { return evaluate(args, bsdf, rows); });
        print_csv(result);
        // Tested after each batch, before the next is read and evaluated, so that a long input
        // does not run on once its output is lost.
        check_standard_output();
    }
    // The count is complete once the loop has read the input. The note goes to standard error to
    // keep the CSV free of other text.
    if (reader.normalised())
        std::cerr << "acoustic-bsdf: note: " << reader.normalised()
                  << " row(s) had directions that are not unit length; they were normalised\n";
}

void run_eval(const GlobalOptions &options, const EvalArgs &args) {
    bool pair = !args.wi.empty() || !args.wo.empty();
    // Both sides are true when a direction and a file are given, and both are false when neither
    // is, so one comparison rejects the two cases.
    if (pair == !args.input.empty())
        throw std::invalid_argument("eval: give either --wi and --wo, or --input FILE");
    Rows rows;
    if (pair) {
        if (args.wi.empty() || args.wo.empty())
            throw std::invalid_argument(std::string("eval: ") + (args.wi.empty() ? "--wi" : "--wo") +
                                        " is missing");
        rows.wi.push_back(parse_direction(args.wi, "--wi"));
        rows.wo.push_back(parse_direction(args.wo, "--wo"));
    }
    std::ifstream file;
    // Opened before the session is created, so a wrong path fails early. For "-" the file stays
    // closed and std::cin is read instead.
    if (!pair && args.input != "-") {
        file.open(args.input);
        if (!file)
            throw std::invalid_argument("--input: cannot read \"" + args.input + "\"");
    }
    args.context.context(); // checked before any work
    Session session(options.plugin_path);
    kelvane::ref<kelvane::Object> bsdf = session.create(args.variant, parse_scene_parameters(args.parameters));
    if (pair)
        print_one(args, evaluate(args, bsdf.get(), rows));
    else if (args.input == "-")
        evaluate_rows(args, bsdf.get(), std::cin, "<stdin>");
    else
        evaluate_rows(args, bsdf.get(), file, args.input);
}

} // namespace

void add_eval_command(CLI::App &app, const GlobalOptions &options) {
    auto args = std::make_shared<EvalArgs>();
    CLI::App *cmd = app.add_subcommand("eval", "Evaluate the reflected value and the density for directions");
    cmd->add_option("--wi", args->wi, "Incident direction x,y,z (local frame, +z the normal)");
    cmd->add_option("--wo", args->wo, "Outgoing direction x,y,z");
    cmd->add_option("--input", args->input,
                    "CSV file of rows wix,wiy,wiz,wox,woy,woz ('-' for standard input); prints one CSV row each: "
                    "the value's channels, then the density");
    cmd->add_option("--variant", args->variant, "Variant to use")->capture_default_str();
    cmd->add_option("--batch", args->batch, "Rows of --input evaluated per call of the model; memory follows it, "
                                            "the results do not")
        ->check(CLI::Range(uint64_t(1), uint64_t(1) << 26))
        ->capture_default_str();
    args->context.add_to(*cmd);
    cmd->add_flag("--json", args->json, "Print one JSON object");
    cmd->add_option("parameters", args->parameters, "Scene parameters, KEY=VALUE");
    cmd->footer("Examples:\n  acoustic-bsdf eval --wi 0,0,1 --wo 0,0,1\n"
                "  acoustic-bsdf eval --json --variant llvm_ad_rgb --wi 0.5,0,0.866 --wo -0.5,0,0.866 scattering=0.2\n"
                "  acoustic-bsdf eval --input examples/pairs.csv specular_lobe_width=0.1");
    cmd->callback([&options, args] { run_eval(options, *args); });
}

} // namespace tool
