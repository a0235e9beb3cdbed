#include "session.h"

#include <filesystem>

#include "model/finder/plugin_finder.h"

namespace tool {

std::string default_plugin_path() {
    // Installed layouts keep the plugin beside the tool; the build tree knows its own.
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return model::find_plugin(ec ? std::vector<std::filesystem::path>{} : std::vector{self.parent_path()},
                              ACOUSTIC_BSDF_PLUGIN_PATH);
}

void load_model_plugin(kelvane::PluginManager &manager, const std::string &plugin_path) {
    model::load_plugin(manager, plugin_path.empty() ? default_plugin_path() : plugin_path);
}

Session::Session(std::string plugin_path) { load_model_plugin(m_manager, plugin_path); }

std::vector<std::string> Session::variants() const { return m_manager.variants(plugin_name); }

kelvane::ref<kelvane::Object> Session::create(const std::string &variant, const kelvane::Properties &props) const {
    return m_manager.create(plugin_name, variant, props);
}

} // namespace tool
