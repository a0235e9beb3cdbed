/*
 * Loads plugins from shared libraries and builds their objects by plugin and variant name. load
 * checks and opens the file, then calls its init_plugin with a token and the register_factory
 * callback; registrations gather in a Load on the stack and join the manager's list only after
 * init_plugin has returned normally. create looks the registration up, runs its factory and
 * refuses properties the factory did not read. The thread-local active_load connects the callback,
 * which gets no manager, to the load in progress.
 */
#include "kelvane/plugin_manager.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <stdexcept>

#include "library_file.h"

namespace kelvane {

/// One load in progress: registrations gather here until init_plugin returns.
struct PluginManager::Load {
    std::string plugin;
    PluginToken token;
    std::vector<Registration> registrations;
};

namespace {

using InitPlugin = void (*)(PluginToken, RegisterCallback);

// The load whose init_plugin is running on this thread; a token is valid
// only if it names this load.
thread_local void *active_load = nullptr;
// Makes tokens differ even when two successive Load objects occupy the same stack address.
std::atomic<uint64_t> load_serial{0};

std::string joined(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text.empty() ? "none" : text;
}

} // namespace

PluginManager::PluginManager() = default;

// Registrations go first, since their factories point into the libraries; the libraries then close
// in reverse order of loading. Objects whose code lives in a plugin must be gone by now, because
// dlclose may unmap that code.
PluginManager::~PluginManager() {
    m_registrations.clear();
    for (auto handle = m_handles.rbegin(); handle != m_handles.rend(); ++handle)
        dlclose(*handle);
}

std::string PluginManager::load(const std::string &path, std::string_view name) {
    // Without a given name the file's stem serves: "lib/matte.so" becomes "matte". Duplicates are
    // judged by this name, not by the path.
    std::string plugin = name.empty() ? std::filesystem::path(path).stem().string() : std::string(name);
    if (std::find(m_plugins.begin(), m_plugins.end(), plugin) != m_plugins.end())
        throw std::invalid_argument("plugin \"" + plugin + "\" is already loaded");

    // Without a slash dlopen would search the library path instead.
    std::string open_path = path.find('/') == std::string::npos ? "./" + path : path;
    if (std::string problem = library_file_problem(open_path); !problem.empty())
        throw std::runtime_error("cannot load plugin \"" + path + "\": " + problem);
    // RTLD_NOW resolves all functions here, so a missing symbol fails the load instead of a later
    // call. RTLD_LOCAL keeps one plugin's symbols from satisfying another's.
    void *handle = dlopen(open_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        // dlerror may return null, which must not be appended to a std::string.
        const char *error = dlerror();
        throw std::runtime_error("cannot load plugin \"" + path + "\": " + (error ? error : "unknown error"));
    }
    auto init = reinterpret_cast<InitPlugin>(dlsym(handle, "init_plugin"));
    if (!init) {
        dlclose(handle);
        throw std::runtime_error("\"" + path + "\" is not a plugin: it has no init_plugin");
    }
    // From here on the library stays loaded: an exception thrown by its code
    // may need the library until it is caught.
    m_handles.push_back(handle);

    Load load{plugin, {}, {}};
    // The token holds the address of `load`, so it can be set only once the object exists.
    load.token = {static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&load)), ++load_serial};
    // Keeps the enclosing load, if any, so that an init_plugin that itself loads a plugin on this
    // thread can go on registering afterwards.
    void *outer = std::exchange(active_load, &load);
    try {
        init(load.token, &PluginManager::register_factory);
    } catch (const std::exception &) {
        // `load` dies when this function is left, so each way out has to restore the pointer
        // first; otherwise register_factory would follow a dangling one.
        active_load = outer;
        throw;
    } catch (...) {
        active_load = outer;
        throw std::runtime_error("\"" + path + "\" failed to load: its init_plugin threw something that is not a "
                                 "std::exception");
    }
    active_load = outer;
    if (load.registrations.empty())
        throw std::runtime_error("\"" + path + "\" is not a plugin: its init_plugin registered nothing");

    // Reached only on success: a failed load leaves neither name nor registrations behind, so the
    // same name can be tried again.
    m_plugins.push_back(plugin);
    m_registrations.insert(m_registrations.end(), load.registrations.begin(), load.registrations.end());
    return plugin;
}

// Called by the plugin from within init_plugin. Both halves of the token must match the load
// active on this thread, so a token kept from an earlier load, or used on another thread, is
// refused. An exception from here passes through init_plugin to load.
void PluginManager::register_factory(PluginToken token, std::string_view variant, ObjectType type,
                                     PluginFactory factory) {
    auto *load = static_cast<Load *>(active_load);
    if (!load || token.lo != load->token.lo || token.hi != load->token.hi)
        throw std::logic_error("registration of variant \"" + std::string(variant) +
                               "\" with a token that belongs to no load in progress");
    std::string what = "plugin \"" + load->plugin + "\" registers variant \"" + std::string(variant) + "\"";
    if (!factory)
        throw std::invalid_argument(what + " without a factory");
    // Only this load's entries are compared; two plugins may offer the same variant, as find
    // matches on both names.
    for (const Registration &r : load->registrations)
        if (r.variant == variant)
            throw std::invalid_argument(what + " twice");
    load->registrations.push_back({load->plugin, std::string(variant), type, factory, token});
}

std::vector<std::string> PluginManager::variants(std::string_view plugin) const {
    std::vector<std::string> names;
    for (const Registration &r : m_registrations)
        if (r.plugin == plugin)
            names.push_back(r.variant);
    return names;
}

const PluginManager::Registration &PluginManager::find(std::string_view plugin, std::string_view variant) const {
    for (const Registration &r : m_registrations)
        if (r.plugin == plugin && r.variant == variant)
            return r;
    // The lookup has failed by now; this second search only decides which message fits, an unknown
    // plugin or a known one without that variant.
    if (std::find(m_plugins.begin(), m_plugins.end(), plugin) == m_plugins.end())
        throw std::invalid_argument("unknown plugin \"" + std::string(plugin) + "\"; loaded: " + joined(m_plugins));
    throw std::invalid_argument("unknown variant \"" + std::string(variant) + "\" of plugin \"" + std::string(plugin) +
                                "\"; registered: " + joined(variants(plugin)));
}

ref<Object> PluginManager::create(std::string_view plugin, std::string_view variant, const Properties &props) const {
    const Registration &registration = find(plugin, variant);
    // The factory works on a copy with cleared marks, so reads made earlier by the caller don't
    // count as use, and the caller's own marks stay as they were.
    Properties fresh = props;
    fresh.reset_queried();
    ref<Object> object = registration.factory(const_cast<PluginManager *>(this), fresh);
    if (!object)
        throw std::runtime_error("plugin \"" + registration.plugin + "\" built no object for variant \"" +
                                 registration.variant + "\"");
    // Checked after the factory returns, so a plugin has to read its properties during
    // construction. A misspelled key therefore raises an error naming the first unread one, and
    // the new object is released as the exception leaves.
    std::vector<std::string> unused = fresh.unqueried();
    if (!unused.empty())
        throw std::invalid_argument("unused property \"" + unused.front() + "\" in plugin \"" + registration.plugin +
                                    "\"");
    return object;
}

} // namespace kelvane
