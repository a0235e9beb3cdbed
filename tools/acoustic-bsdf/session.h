/*
 * The tool's connection to the model: a plugin manager that has loaded the
 * AcousticBSDF plugin (from a file of any name), and the instances built
 * through it.
 */
#pragma once

#include <string>
#include <vector>

#include "kelvane/plugin_manager.h"
#include "kelvane/properties.h"
#include "model/parameters/parameters.h"

namespace tool {

class Session {
public:
    /// `plugin_path` empty: $ACOUSTIC_BSDF_PLUGIN, else the plugin built beside the tool.
    explicit Session(std::string plugin_path = {});

    std::vector<std::string> variants() const;
    /// Builds an instance; an unknown variant is an error naming the known ones.
    kelvane::ref<kelvane::Object> create(const std::string &variant, const kelvane::Properties &props) const;

    static constexpr const char *plugin_name = model::plugin_name;

private:
    kelvane::PluginManager m_manager;
};

/// Where the plugin is looked for when no path is given.
std::string default_plugin_path();

/// Loads the model's plugin from `plugin_path` (empty: default_plugin_path())
/// as Session::plugin_name, whatever its file is called.
void load_model_plugin(kelvane::PluginManager &manager, const std::string &plugin_path);

} // namespace tool
