#include "plugin_host.h"

#include <dlfcn.h>

#include <filesystem>
#include <stdexcept>

#include "model/finder/plugin_finder.h"

namespace binding {

namespace {

std::filesystem::path module_folder() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&module_folder), &info) || !info.dli_fname)
        throw std::runtime_error("cannot find where the acoustic_bsdf module was loaded from");
    return std::filesystem::absolute(info.dli_fname).parent_path();
}

} // namespace

std::string plugin_path() { return model::find_plugin({}, (module_folder() / model::plugin_file_name).string()); }

kelvane::PluginManager &manager() { return model::lasting_manager(plugin_path); }

} // namespace binding
