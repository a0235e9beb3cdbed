/*
 * What a plugin library exports: one entry point, init_plugin, which the
 * host calls once after loading it. The plugin hands each of its factories
 * to `callback`, together with the token it was given (unchanged) and the
 * variant and kind of the objects the factory builds.
 */
#pragma once

#include <cstdint>
#include <string_view>

#include "kelvane/export.h"
#include "kelvane/object.h"
#include "kelvane/properties.h"

namespace kelvane {

/// Identifies one load to the host; opaque to the plugin.
struct PluginToken {
    uint64_t lo, hi;
};
static_assert(sizeof(PluginToken) == 16);

/// Builds an object from the properties; the first argument is the host's.
using PluginFactory = ref<Object> (*)(void *host, const Properties &props);
using RegisterCallback = void (*)(PluginToken token, std::string_view variant, ObjectType type,
                                  PluginFactory factory);

} // namespace kelvane

// Declared here so that a plugin's definition is exported by its plain name.
extern "C" KELVANE_EXPORT void init_plugin(kelvane::PluginToken token, kelvane::RegisterCallback callback);
