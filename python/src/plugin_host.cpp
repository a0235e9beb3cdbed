/*
 * Finds the plugin library through the environment or the running module's own path, and loads it
 * into one shared manager on the first call.
 */
#include "plugin_host.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace binding {

namespace {

std::filesystem::path module_folder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&module_folder), &info) || !info.dli_fname)
        throw std::runtime_error("cannot find where the acoustic_bsdf module was loaded from");
    return std::filesystem::absolute(info.dli_fname).parent_path();
}

} // namespace

std::string plugin_path() {
    // A variable set to an empty string counts as unset.
    if (const char *path = std::getenv("ACOUSTIC_BSDF_PLUGIN"); path && *path)
        return path;
    return (module_folder() / "AcousticBSDF.so").string();
}

kelvane::PluginManager &manager() {
    // If load throws, the unique_ptr frees the manager and the static stays uninitialised, so the
    // next call tries again.
    static kelvane::PluginManager *instance = [] {
        auto manager = std::make_unique<kelvane::PluginManager>();
        manager->load(plugin_path());
        return manager.release();
    }();
    return *instance;
}

} // namespace binding
