/*
 * Shared test fixture: a host that has loaded the built plugin, and a check
 * that every test leaves no object and no array variable behind.
 */
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "kelvane/object.h"
#include "kelvane/plugin_manager.h"
#include "kelvane/properties.h"
#include "zarn/jit.h"

namespace plugin_test {

inline const char *plugin_path() { return ACOUSTIC_BSDF_PLUGIN_PATH; }

inline const char *all_variants[] = {"scalar_rgb",       "scalar_acoustic", "cuda_ad_rgb",
                                     "cuda_ad_acoustic", "llvm_ad_rgb",     "llvm_ad_acoustic"};

/// One manager for the whole test binary: the plugin stays loaded.
inline kelvane::PluginManager &manager() {
    static kelvane::PluginManager *instance = [] {
        auto *m = new kelvane::PluginManager();
        m->load(plugin_path());
        return m;
    }();
    return *instance;
}

inline kelvane::ref<kelvane::Object> create(const std::string &variant, const kelvane::Properties &props) {
    return manager().create("AcousticBSDF", variant, props);
}

inline kelvane::ref<kelvane::Object> create(const std::string &variant) {
    return create(variant, kelvane::Properties("AcousticBSDF"));
}

class LeakCheck : public ::testing::Test {
protected:
    void SetUp() override {
        manager();
        m_objects = kelvane::live_objects();
        JitStats stats = jit_stats();
        m_variables = stats.live_variables;
        m_nodes = stats.live_grad_nodes;
    }
    void TearDown() override {
        EXPECT_EQ(kelvane::live_objects(), m_objects) << "objects left alive";
        JitStats stats = jit_stats();
        EXPECT_EQ(stats.live_variables, m_variables) << "array variables left alive";
        EXPECT_EQ(stats.live_grad_nodes, m_nodes) << "gradient nodes left alive";
    }

private:
    size_t m_objects = 0, m_variables = 0, m_nodes = 0;
};

} // namespace plugin_test
