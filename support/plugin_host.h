/*
 * The host that tests and benchmarks call the model through: one plugin
 * manager with the plugin built at ACOUSTIC_BSDF_PLUGIN_PATH loaded, made on
 * first use and kept for the process (instances may outlive other static
 * objects).
 */
#pragma once

#include "kelvane/plugin_manager.h"

namespace support {

inline kelvane::PluginManager &manager() {
    static kelvane::PluginManager *instance = [] {
        auto *m = new kelvane::PluginManager();
        m->load(ACOUSTIC_BSDF_PLUGIN_PATH);
        return m;
    }();
    return *instance;
}

} // namespace support
