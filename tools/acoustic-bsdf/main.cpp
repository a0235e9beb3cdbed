/*
 * acoustic-bsdf: query, plot and check the AcousticBSDF surface model.
 */
#include <exception>
#include <iostream>
#include <string>

#include "commands.h"
#include "zarn/jit.h"

namespace {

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

} // namespace

int main(int argc, char **argv) {
    CLI::App app{"acoustic-bsdf: the AcousticBSDF sound-reflection model, through its host.\n"
                 "Scene parameters are KEY=VALUE words: absorption=0.2, scattering=0.1,0.5,0.9 (rgb),\n"
                 "specular_lobe_width=0.01.",
                 "acoustic-bsdf"};
    app.require_subcommand(1);
    tool::GlobalOptions options;
    app.add_option("--plugin", options.plugin_path,
                   "Path of the plugin library (default: $ACOUSTIC_BSDF_PLUGIN, or the one built with the tool)");
    // One thread count for every command: the array library's pool and the room tracer both take it.
    app.add_option_function<unsigned>(
           "--threads", [](unsigned threads) { jit_set_thread_count(threads); },
           "Threads of every command (default: ZARN_THREADS if set, else every core)")
        ->check(CLI::Range(1u, 4096u));

    tool::add_variants_command(app, options);
    tool::add_show_command(app, options);
    tool::add_eval_command(app, options);
    tool::add_plot_command(app, options);
    tool::add_sample_command(app, options);
    tool::add_check_command(app, options);
    tool::add_room_command(app, options);
    tool::add_bench_command(app, options);
    tool::add_rir_command(app, options);

    try {
        check_command_name(app, argc, argv);
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        if (e.get_exit_code() == 0)
            return app.exit(e); // --help
        std::cerr << "acoustic-bsdf: " << e.what() << " (see acoustic-bsdf --help)" << std::endl;
        return 2;
    } catch (const std::exception &e) {
        std::cerr << "acoustic-bsdf: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
