/*
 * The host that tests and benchmarks call the model through: one plugin
 * manager with the plugin built at ACOUSTIC_BSDF_PLUGIN_PATH loaded, made on
 * first use and kept for the process (instances may outlive other static
 * objects).
 */
#pragma once

#include "model/finder/plugin_finder.h"

namespace support {

inline kelvane::PluginManager &manager() {
    return model::lasting_manager([] { return std::string(ACOUSTIC_BSDF_PLUGIN_PATH); });
}

} // namespace support
