/*
 * Where the programs on the host side find the model's plugin and how they
 * load it: the file $ACOUSTIC_BSDF_PLUGIN names, else the plugin's file in
 * the first folder given that holds one, else the caller's own fallback;
 * loaded under the plugin's name whatever its file is called. The tool, the
 * Python package, the tests and the benchmarks all load it through here.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kelvane/plugin_manager.h"
#include "model/parameters/parameters.h"

namespace model {

/// The plugin's file as the build makes it and an installation keeps it.
inline constexpr const char *plugin_file_name = "AcousticBSDF.so";
/// The environment variable that names another plugin file.
inline constexpr const char *plugin_variable = "ACOUSTIC_BSDF_PLUGIN";

/// The plugin file to load; `fallback` need not exist (loading it then names it in the error).
inline std::string find_plugin(const std::vector<std::filesystem::path> &folders, const std::string &fallback) {
    if (const char *path = std::getenv(plugin_variable); path && *path)
        return path;
    for (const std::filesystem::path &folder : folders)
        if (std::error_code ec; std::filesystem::exists(folder / plugin_file_name, ec))
            return (folder / plugin_file_name).string();
    return fallback;
}

/// Loads the plugin file at `path` as plugin_name.
inline void load_plugin(kelvane::PluginManager &manager, const std::string &path) { manager.load(path, plugin_name); }

/// A manager with the plugin at `path()` loaded, made on the first call and kept for the process (instances
/// may outlive other static objects); one for each `Path` type, so each caller names its own plugin.
template <typename Path> kelvane::PluginManager &lasting_manager(Path path) {
    static kelvane::PluginManager *instance = [&] {
        auto manager = std::make_unique<kelvane::PluginManager>();
        load_plugin(*manager, path());
        return manager.release();
    }();
    return *instance;
}

} // namespace model
