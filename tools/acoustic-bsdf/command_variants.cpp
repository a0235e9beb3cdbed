/*
 * Registers the `variants` subcommand, whose callback opens a session on the chosen plugin and
 * prints the variant names one per line, in the order the session gives them.
 */
#include <iostream>

#include "commands.h"
#include "session.h"

namespace tool {

void add_variants_command(CLI::App &app, const GlobalOptions &options) {
    CLI::App *cmd = app.add_subcommand("variants", "List the registered variants of the model, in order");
    cmd->footer("Example:\n  acoustic-bsdf variants");
    cmd->callback([&options] {
        Session session(options.plugin_path);
        for (const std::string &variant : session.variants())
            std::cout << variant << "\n";
    });
}

} // namespace tool
