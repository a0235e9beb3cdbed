/*
 * acoustic-bsdf: query, plot and check the AcousticBSDF surface model.
 */
#include <exception>
#include <iostream>

#include "commands.h"

int main(int argc, char **argv) {
    CLI::App app{"acoustic-bsdf: the AcousticBSDF sound-reflection model, through its host.\n"
                 "Scene parameters are KEY=VALUE words: absorption=0.2, scattering=0.1,0.5,0.9 (rgb),\n"
                 "specular_lobe_width=0.01.",
                 "acoustic-bsdf"};
    app.require_subcommand(1);
    tool::GlobalOptions options;
    app.add_option("--plugin", options.plugin_path,
                   "Path of the plugin library (default: $ACOUSTIC_BSDF_PLUGIN, or the one built with the tool)");

    tool::add_variants_command(app, options);
    tool::add_show_command(app, options);
    tool::add_eval_command(app, options);
    tool::add_sample_command(app, options);
    tool::add_check_command(app, options);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        return app.exit(e);
    } catch (const std::exception &e) {
        std::cerr << "acoustic-bsdf: " << e.what() << std::endl;
        return 1;
    }
    return 0;
}
