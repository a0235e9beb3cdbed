/*
 * The host the package calls the model through: one plugin manager, made on
 * first use and kept for the process (instances may outlive the module's
 * other static objects), with the plugin library loaded from
 * $ACOUSTIC_BSDF_PLUGIN or, by default, from beside the module itself.
 */
#pragma once

#include <string>

#include "kelvane/plugin_manager.h"

namespace binding {

kelvane::PluginManager &manager();

/// Where the plugin is loaded from.
std::string plugin_path();

} // namespace binding
