/*
 * The tool's commands. Each adds its subcommand to the application and runs
 * when chosen; errors are exceptions, which main turns into one line.
 */
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace tool {

struct GlobalOptions {
    std::string plugin_path; ///< empty: the default location
};

void add_variants_command(CLI::App &app, const GlobalOptions &options);
void add_show_command(CLI::App &app, const GlobalOptions &options);
void add_eval_command(CLI::App &app, const GlobalOptions &options);
void add_plot_command(CLI::App &app, const GlobalOptions &options);
void add_sample_command(CLI::App &app, const GlobalOptions &options);
void add_check_command(CLI::App &app, const GlobalOptions &options);
void add_room_command(CLI::App &app, const GlobalOptions &options);
void add_room_fit_command(CLI::App &room_command, const GlobalOptions &options);
void add_room_batch_command(CLI::App &room_command, const GlobalOptions &options);
void add_bench_command(CLI::App &app, const GlobalOptions &options);
void add_rir_command(CLI::App &app, const GlobalOptions &options);
void add_auralize_command(CLI::App &app, const GlobalOptions &options);
void add_materials_command(CLI::App &app, const GlobalOptions &options);

} // namespace tool
