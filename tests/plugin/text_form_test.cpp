#include <string>

#include "kelvane/spectrum.h"
#include "kelvane/texture.h"
#include "plugin_fixture.h"

namespace plugin_test {
namespace {

class TextForm : public LeakCheck {};

TEST_F(TextForm, ScalarInstanceWithDefaults) {
    EXPECT_EQ(create("scalar_acoustic")->to_string(),
              "AcousticBSDF[\n"
              "  absorption = UniformTexture[value = 0.5],\n"
              "  scattering = UniformTexture[value = 0.5],\n"
              "  specular_lobe_width = 0.001,\n"
              "]");
}

TEST_F(TextForm, ArrayInstancePrintsTheWidthAsAnArray) {
    kelvane::Properties props("AcousticBSDF");
    props.set_float("specular_lobe_width", 0.25);
    props.set_color("scattering", {0.1, 0.5, 0.9});
    EXPECT_EQ(create("llvm_ad_rgb", props)->to_string(),
              "AcousticBSDF[\n"
              "  absorption = UniformTexture[value = [0.5, 0.5, 0.5]],\n"
              "  scattering = UniformTexture[value = [0.1, 0.5, 0.9]],\n"
              "  specular_lobe_width = [0.25],\n"
              "]");
}

// A texture whose text spans lines, to see the nesting.
struct TwoLineTexture : kelvane::Texture<float, kelvane::Color<float, 3>> {
    kelvane::Color<float, 3> eval(const kelvane::SurfaceInteraction<float, kelvane::Color<float, 3>> &,
                                  bool) const override {
        return kelvane::Color<float, 3>(0.f);
    }
    std::string to_string() const override { return "TwoLine[\n  first,\n  second\n]"; }
};

TEST_F(TextForm, NestedTextsAreIndented) {
    kelvane::Properties props("AcousticBSDF");
    props.set_object("absorption", kelvane::ref<kelvane::Object>(new TwoLineTexture()));
    EXPECT_EQ(create("scalar_rgb", props)->to_string(),
              "AcousticBSDF[\n"
              "  absorption = TwoLine[\n"
              "    first,\n"
              "    second\n"
              "  ],\n"
              "  scattering = UniformTexture[value = [0.5, 0.5, 0.5]],\n"
              "  specular_lobe_width = 0.001,\n"
              "]");
}

} // namespace
} // namespace plugin_test
