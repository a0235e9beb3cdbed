/*
 * The plugin's entry point: one factory per variant, registered with the
 * host in the order of the host's table of variants.
 */
#include <string_view>

#include "kelvane/plugin_entry.h"
#include "kelvane/variants.h"
#include "model/plugin/acoustic_bsdf.h"

namespace {

using namespace kelvane;

template <typename Float, typename Spectrum>
ref<Object> make_acoustic_bsdf(void * /* unused */, const Properties &props) {
    return ref<Object>(new acoustic::AcousticBSDF<Float, Spectrum>(props));
}

} // namespace

extern "C" __attribute__((visibility("default"))) void init_plugin(PluginToken token, RegisterCallback callback) {
    for_each_variant([&]<typename Float, typename Spectrum>(std::string_view name) {
        PluginToken copy = token;
        callback(copy, name, ObjectType::BSDF, make_acoustic_bsdf<Float, Spectrum>);
    });
}
