/*
 * The tool's commands. Each adds its subcommand to the application and runs
 * when chosen; errors are exceptions, which main turns into one line.
 */
#pragma once

#include <CLI/CLI.hpp>
#include <exception>
#include <string>

namespace tool {

/// Ends a command with this exit status once it has said why on standard error.
struct CommandExit : std::exception {
    explicit CommandExit(int status) : code(status) {}
    const char *what() const noexcept override { return "command failed"; }
    int code;
};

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

} // namespace tool
