/*
 * The plugin's entry point: one factory per variant, registered with the
 * host in a fixed order.
 */
#include <string_view>

#include "kelvane/plugin_entry.h"
#include "plugin/acoustic_bsdf.h"

namespace {

using namespace kelvane;

template <typename Float, typename Spectrum>
ref<Object> make_acoustic_bsdf(void * /* unused */, const Properties &props) {
    return ref<Object>(new acoustic::AcousticBSDF<Float, Spectrum>(props));
}

using CudaFloat = zarn::DiffArray<JitBackend_CUDA, float>;
using LlvmFloat = zarn::DiffArray<JitBackend_LLVM, float>;

struct Registration {
    std::string_view name;
    PluginFactory factory;
};

constexpr Registration registrations[] = {
    {"scalar_rgb", make_acoustic_bsdf<float, Color<float, 3>>},
    {"scalar_acoustic", make_acoustic_bsdf<float, Spectrum<float, 1>>},
    {"cuda_ad_rgb", make_acoustic_bsdf<CudaFloat, Color<CudaFloat, 3>>},
    {"cuda_ad_acoustic", make_acoustic_bsdf<CudaFloat, Spectrum<CudaFloat, 1>>},
    {"llvm_ad_rgb", make_acoustic_bsdf<LlvmFloat, Color<LlvmFloat, 3>>},
    {"llvm_ad_acoustic", make_acoustic_bsdf<LlvmFloat, Spectrum<LlvmFloat, 1>>},
};

} // namespace

extern "C" __attribute__((visibility("default"))) void init_plugin(PluginToken token, RegisterCallback callback) {
    for (const Registration &variant : registrations) {
        PluginToken copy = token;
        callback(copy, variant.name, ObjectType::BSDF, variant.factory);
    }
}
