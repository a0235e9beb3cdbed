#include "session.h"

#include <filesystem>

#include "model/finder/plugin_finder.h"

namespace tool {

std::string default_plugin_path() {
    // Beside the tool, or where make install puts it (PREFIX/bin and PREFIX/lib/acoustic-bsdf); the build
    // tree knows its own.
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    std::vector<std::filesystem::path> folders;
    if (!ec)
        folders = {self.parent_path(), self.parent_path().parent_path() / ACOUSTIC_INSTALL_LIBDIR};
    return model::find_plugin(folders, ACOUSTIC_BSDF_PLUGIN_PATH);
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
