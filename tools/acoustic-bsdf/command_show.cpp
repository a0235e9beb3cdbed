/*
 * Registers the `show` subcommand, which builds one instance of the model from KEY=VALUE words and
 * prints its text form. The callback opens a session, parses the words into properties, and passes
 * them to the session with the variant name.
 */
#include <iostream>
#include <memory>

#include "commands.h"
#include "scene_parameters.h"
#include "session.h"

namespace tool {

void add_show_command(CLI::App &app, const GlobalOptions &options) {
    struct Args {
        std::string variant = "scalar_acoustic";
        std::vector<std::string> parameters;
    };
    // Shared ownership keeps the values alive until the callback reads them, after this function
    // has returned.
    auto args = std::make_shared<Args>();
    CLI::App *cmd = app.add_subcommand("show", "Build an instance and print its text form");
    cmd->add_option("--variant", args->variant, "Variant to build")->capture_default_str();
    cmd->add_option("parameters", args->parameters, "Scene parameters, KEY=VALUE");
    cmd->footer("Example:\n  acoustic-bsdf show --variant scalar_rgb absorption=0.2 scattering=0.1,0.5,0.9");
    cmd->callback([&options, args] {
        Session session(options.plugin_path);
        kelvane::Properties props = parse_scene_parameters(args->parameters);
        kelvane::ref<kelvane::Object> bsdf = session.create(args->variant, props);
        std::cout << bsdf->to_string() << std::endl;
    });
}

} // namespace tool
