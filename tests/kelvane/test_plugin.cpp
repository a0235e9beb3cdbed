// A plugin of two scalar variants of NullBSDF; with FORGE_TOKEN it hands
// the host a token other than the one it was given, with REGISTER_NOTHING it
// registers nothing, with THROW_NON_STANDARD it throws an int.
#include "kelvane/plugin_entry.h"
#include "null_bsdf.h"

namespace {

template <typename Float, typename Spectrum>
kelvane::ref<kelvane::Object> make_null_bsdf(void *, const kelvane::Properties &props) {
    return new NullBSDF<Float, Spectrum>(props);
}

} // namespace

extern "C" void init_plugin(kelvane::PluginToken token, kelvane::RegisterCallback callback) {
#ifdef FORGE_TOKEN
    token.hi ^= 1;
#endif
#ifdef REGISTER_NOTHING
    return;
#endif
#ifdef THROW_NON_STANDARD
    throw 7;
#endif
    callback(token, "scalar_rgb", kelvane::ObjectType::BSDF, &make_null_bsdf<float, kelvane::Color<float, 3>>);
    callback(token, "scalar_acoustic", kelvane::ObjectType::BSDF,
             &make_null_bsdf<float, kelvane::Spectrum<float, 1>>);
}
