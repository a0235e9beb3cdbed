/*
 * acoustic-bsdf: query, plot and check the AcousticBSDF surface model.
 * Exit status: 0 done, 1 the command failed, 2 the command line is wrong.
 */
#include <exception>
#include <iostream>
#include <new>
#include <sstream>
#include <string>

#include "commands.h"
#include "room/acoustics/closest_names.h"
#include "standard_output.h"
#include "zarn/jit.h"

namespace {

constexpr const char *exit_status_text =
    "Exit status: 0 done; 1 failed (bad values, unreadable input, unwritable output: the message says "
    "which); 2 the command line cannot be parsed (unknown command or option, a value of the wrong type or out "
    "of its range).";

/// The first word that is not an option must name a command.
void check_command_name(CLI::App &app, int argc, char **argv) {
    std::string names;
    bool known = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word == "--plugin" || word == "--threads") {
            ++i;
            continue;
        }
        if (word.rfind("-", 0) == 0)
            continue;
        for (const CLI::App *cmd : app.get_subcommands([](CLI::App *) { return true; })) {
            names += (names.empty() ? "" : ", ") + cmd->get_name();
            known |= cmd->get_name() == word;
        }
        if (!known)
            throw CLI::ValidationError("unknown command \"" + word + "\"; commands: " + names);
        return;
    }
}

/// The command chosen last, whose options a misspelt one was meant to be.
const CLI::App &chosen_app(const CLI::App &app) {
    for (const CLI::App *cmd = &app;;) {
        std::vector<const CLI::App *> chosen = cmd->get_subcommands([](const CLI::App *) { return true; });
        std::erase_if(chosen, [](const CLI::App *sub) { return sub->count() == 0; });
        if (chosen.empty())
            return *cmd;
        cmd = chosen.front();
    }
}

/// "acoustic-bsdf room fit": the commands chosen so far, whose --help explains a parse error.
std::string chosen_command(const CLI::App &app) {
    std::string path;
    for (const CLI::App *cmd = &chosen_app(app); cmd; cmd = cmd->get_parent())
        path = cmd->get_name() + (path.empty() ? "" : " " + path);
    return path;
}

/// "; did you mean --absorption?" for the first unknown option in a parse error that is near one the chosen
/// command (or the tool) takes: within a third of its length in edits, at least two.
std::string option_suggestion(const CLI::App &app, const std::string &message) {
    const std::string lead = "were not expected: ";
    size_t at = message.find(lead);
    if (at == std::string::npos)
        return "";
    std::vector<std::string> names;
    for (const CLI::App *cmd : {&chosen_app(app), &app})
        for (const CLI::Option *option : cmd->get_options())
            for (const std::string &name : option->get_lnames())
                names.push_back("--" + name);
    std::istringstream words(message.substr(at + lead.size()));
    for (std::string word; words >> word;) {
        if (word.rfind("--", 0) != 0)
            continue;
        word = word.substr(0, word.find('='));
        std::vector<std::string> closest = room::closest_names(word, names, 1);
        if (!closest.empty() && room::edit_distance(word, closest[0]) <= std::max<size_t>(2, word.size() / 3))
            return "; did you mean " + closest[0] + "?";
    }
    return "";
}

/// Every command's --help ends with the exit status, unless it gives its own.
void add_exit_status(CLI::App &app) {
    if (app.get_footer().find("Exit status:") == std::string::npos)
        app.footer(app.get_footer().empty() ? exit_status_text : app.get_footer() + "\n" + exit_status_text);
    for (CLI::App *cmd : app.get_subcommands([](CLI::App *) { return true; }))
        add_exit_status(*cmd);
}

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"acoustic-bsdf: the AcousticBSDF sound-reflection model, through its host.\n"
                 "Scene parameters are KEY=VALUE words: absorption=0.2, scattering=0.1,0.5,0.9 (rgb),\n"
                 "specular_lobe_width=0.01.",
                 "acoustic-bsdf"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("acoustic-bsdf ") + ACOUSTIC_BSDF_VERSION);
    tool::GlobalOptions options;
    app.add_option("--plugin", options.plugin_path,
                   "Path of the plugin library (default: $ACOUSTIC_BSDF_PLUGIN, or the one built with the tool)");
    // One thread count for every command: the array library's pool and the room tracer both take it.
    app.add_option_function<unsigned>(
           "--threads", [](unsigned threads) { jit_set_thread_count(threads); },
           "Threads of every command (default: ZARN_THREADS if set, else every core)")
        ->check(CLI::Range(1u, 4096u))
        ->option_text("N (1 to 4096)");

    tool::add_variants_command(app, options);
    tool::add_show_command(app, options);
    tool::add_eval_command(app, options);
    tool::add_plot_command(app, options);
    tool::add_sample_command(app, options);
    tool::add_check_command(app, options);
    tool::add_room_command(app, options);
    tool::add_materials_command(app, options);
    tool::add_bench_command(app, options);
    tool::add_rir_command(app, options);
    tool::add_auralize_command(app, options);
    add_exit_status(app);

    try {
        try {
            check_command_name(app, argc, argv);
            app.parse(argc, argv);
        } catch (const CLI::ParseError &e) {
            if (e.get_exit_code() != 0)
                throw;
            app.exit(e); // --help, --version
        }
        tool::check_standard_output();
    } catch (const CLI::RuntimeError &e) {
        return e.get_exit_code(); // a command that has said why it failed, as `check` does
    } catch (const CLI::ParseError &e) {
        std::cerr << "acoustic-bsdf: " << e.what() << option_suggestion(app, e.what()) << " (see "
                  << chosen_command(app) << " --help)" << std::endl;
        return 2;
    } catch (const std::bad_alloc &) {
        std::cerr << "acoustic-bsdf: out of memory while running " << chosen_command(app) << std::endl;
        return 1;
    } catch (const std::exception &e) {
        std::cerr << "acoustic-bsdf: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
