/*
 * The host every benchmark measures through: one plugin manager with the
 * built plugin loaded, made on first use and kept for the process (its
 * instances may outlive the benchmarks' static objects).
 */
#pragma once

#include "kelvane/plugin_manager.h"

namespace bench {

inline kelvane::PluginManager &manager() {
    static kelvane::PluginManager *instance = [] {
        auto *m = new kelvane::PluginManager();
        m->load(ACOUSTIC_BSDF_PLUGIN_PATH);
        return m;
    }();
    return *instance;
}

} // namespace bench
