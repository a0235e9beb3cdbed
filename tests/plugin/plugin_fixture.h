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
#include "host_leak_check.h"
#include "zarn/jit.h"

namespace plugin_test {

inline const char *plugin_path() { return ACOUSTIC_BSDF_PLUGIN_PATH; }

inline const char *all_variants[] = {"scalar_rgb",       "scalar_acoustic", "cuda_ad_rgb",
                                     "cuda_ad_acoustic", "llvm_ad_rgb",     "llvm_ad_acoustic"};

/// One manager for the whole test binary: the plugin stays loaded.
using support::manager;

inline kelvane::ref<kelvane::Object> create(const std::string &variant, const kelvane::Properties &props) {
    return manager().create("AcousticBSDF", variant, props);
}

inline kelvane::ref<kelvane::Object> create(const std::string &variant) {
    return create(variant, kelvane::Properties("AcousticBSDF"));
}

/// The properties of an instance with one value of each parameter, under the keys the plugin reads.
inline kelvane::Properties model_properties(double absorption, double scattering, double width) {
    kelvane::Properties props("AcousticBSDF");
    props.set_float("absorption", absorption);
    props.set_float("scattering", scattering);
    props.set_float("specular_lobe_width", width);
    return props;
}

using LeakCheck = test_support::HostLeakCheck;

} // namespace plugin_test
