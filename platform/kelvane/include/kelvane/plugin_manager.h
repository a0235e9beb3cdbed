/*
 * PluginManager: loads plugin libraries and builds objects through the
 * factories they register.
 *
 * Libraries stay loaded as long as the manager lives: every object built by
 * a plugin must be dropped before its manager, or its code is gone.
 * Failures throw: std::runtime_error for libraries that cannot be loaded or
 * are no plugins, std::invalid_argument for unknown names and unused
 * properties.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "kelvane/export.h"
#include "kelvane/object.h"
#include "kelvane/plugin_entry.h"
#include "kelvane/properties.h"

namespace kelvane {

class KELVANE_EXPORT PluginManager {
public:
    struct Registration {
        std::string plugin;
        std::string variant;
        ObjectType type;
        PluginFactory factory;
        PluginToken token;
    };

    PluginManager();
    PluginManager(const PluginManager &) = delete;
    PluginManager &operator=(const PluginManager &) = delete;
    virtual ~PluginManager();

    /// Loads the library at `path` and lets it register its factories, as
    /// the plugin `name`, or, when that is empty, as the file's stem
    /// (".../AcousticBSDF.so" gives "AcousticBSDF"); returns the name. A
    /// name already loaded is rejected, and so are a file cut short (checked
    /// before the loader maps it), a library without init_plugin, and one
    /// whose init_plugin registers nothing. What init_plugin throws passes
    /// through; anything that is not a std::exception becomes a
    /// std::runtime_error. A path without a directory is taken relative to
    /// the working directory.
    std::string load(const std::string &path, std::string_view name = {});

    /// Every registration so far, in the order they arrived.
    const std::vector<Registration> &registrations() const { return m_registrations; }
    /// The variants registered by `plugin`, in order (none for an unknown plugin).
    std::vector<std::string> variants(std::string_view plugin) const;

    /// Builds an object of `plugin` in `variant` from a copy of `props`, so
    /// every call starts with no key queried. A key that the factory did not
    /// query is an error, and the object is dropped.
    ref<Object> create(std::string_view plugin, std::string_view variant, const Properties &props) const;

private:
    struct Load;
    static void register_factory(PluginToken token, std::string_view variant, ObjectType type,
                                 PluginFactory factory);
    const Registration &find(std::string_view plugin, std::string_view variant) const;

    std::vector<Registration> m_registrations;
    std::vector<std::string> m_plugins;
    std::vector<void *> m_handles;
};

} // namespace kelvane
