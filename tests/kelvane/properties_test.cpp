#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <utility>

#include "balanced_test.h"
#include "kelvane/host_textures.h"
#include "kelvane/properties.h"

namespace {

using kelvane::Properties;
using kelvane::ref;
using kelvane::Object;

class NullObject final : public Object {
public:
    std::string_view class_name() const override { return "NullObject"; }
};

enum Requested : size_t { Bool, Int, Double, String, Color, ObjectRef };

/// get_impl of the type `requested` at index 0, as an untyped pointer.
const void *lookup(const Properties &props, size_t requested, bool raise, bool mark) {
    return [&]<size_t... I>(std::index_sequence<I...>) {
        const void *result = nullptr;
        ((I == requested ? (result = props.get_impl<std::variant_alternative_t<I, Properties::Value>>(0, raise, mark),
                            0)
                         : 0),
         ...);
        return result;
    }(std::make_index_sequence<std::variant_size_v<Properties::Value>>{});
}

std::string error_of(const std::function<void()> &call) {
    try {
        call();
    } catch (const std::invalid_argument &e) {
        return e.what();
    }
    return "(no error)";
}

using PropertiesTest = BalancedTest;

TEST_F(PropertiesTest, TypedLookupsFindTheirTypeAndNameTheMismatch) {
    struct Case {
        Properties::Value given;
        size_t requested;
        const char *error; // null: the lookup finds the value
    };
    const Case cases[] = {
        {std::string("abc"), Double,
         "property \"key\": expected a floating-point number, got a string (\"abc\")"},
        {int64_t(3), Double, nullptr},
        {0.25, Double, nullptr},
        {0.25, Int, "property \"key\": expected an integer, got a floating-point number (0.25)"},
        {int64_t(-7), Int, nullptr},
        {true, String, "property \"key\": expected a string, got a boolean (true)"},
        {std::string("abc"), String, nullptr},
        {Properties::Color3d{0.1, 0.5, 0.9}, Bool,
         "property \"key\": expected a boolean, got an rgb color ([0.1, 0.5, 0.9])"},
        {Properties::Color3d{0.1, 0.5, 0.9}, Color, nullptr},
        {kelvane::make_uniform_texture("scalar_rgb", 0.5), Double,
         "property \"key\": expected a floating-point number, got an object (UniformTexture)"},
        {kelvane::make_uniform_texture("scalar_rgb", 0.5), ObjectRef, nullptr},
        {int64_t(1), Bool, "property \"key\": expected a boolean, got an integer (1)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.error ? c.error : "found");
        Properties props;
        std::visit([&](const auto &v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) props.set_bool("key", v);
            else if constexpr (std::is_same_v<T, int64_t>) props.set_int("key", v);
            else if constexpr (std::is_same_v<T, double>) props.set_float("key", v);
            else if constexpr (std::is_same_v<T, std::string>) props.set_string("key", v);
            else if constexpr (std::is_same_v<T, Properties::Color3d>) props.set_color("key", v);
            else props.set_object("key", v);
        }, c.given);

        const void *quiet = lookup(props, c.requested, false, true);
        EXPECT_EQ(quiet == nullptr, c.error != nullptr);
        EXPECT_EQ(props.unqueried().empty(), c.error == nullptr) << "only a found value is marked";
        if (c.error) {
            EXPECT_EQ(error_of([&] { lookup(props, c.requested, true, true); }), c.error);
        }
    }
}

TEST_F(PropertiesTest, IntegerReadsAsDoubleAndNewValuesReplaceOldOnes) {
    Properties props;
    props.set_int("width", 3);
    props.set_float("height", 0.5);
    EXPECT_EQ(*props.get_impl<double>(0, true, false), 3.0);
    EXPECT_EQ(props.unqueried(), (std::vector<std::string>{"width", "height"})) << "mark_queried false marks nothing";

    EXPECT_EQ(*props.get_impl<double>(1, true, true), 0.5);
    EXPECT_EQ(props.unqueried(), std::vector<std::string>{"width"});
    props.set_string("height", "tall");
    EXPECT_EQ(props.key_index("height"), 1) << "keeps its place";
    EXPECT_EQ(*props.get_impl<std::string>(1, true, false), "tall");
    EXPECT_EQ(props.unqueried(), (std::vector<std::string>{"width", "height"})) << "a new value clears the mark";
}

TEST_F(PropertiesTest, KeyIndexFollowsInsertionOrder) {
    Properties props("AcousticBSDF");
    props.set_float("b", 1.0);
    props.set_float("a", 2.0);
    EXPECT_EQ(props.key_index("b"), 0);
    EXPECT_EQ(props.key_index("a"), 1);
    EXPECT_EQ(props.key_index("c"), -1);
    EXPECT_TRUE(props.has("a"));
    EXPECT_FALSE(props.has("c"));
    EXPECT_THROW(props.get_impl<double>(2, true, true), std::out_of_range);
    EXPECT_THROW(props.get_impl<double>(-1, true, true), std::out_of_range);
}

TEST_F(PropertiesTest, TextureLookupsTurnValuesIntoTexturesOfTheVariant) {
    ref<Object> rgb_texture = kelvane::make_uniform_texture("llvm_ad_rgb", {0.1, 0.2, 0.3});
    ref<Object> non_texture = new NullObject;
    struct Case {
        const char *variant;
        std::function<void(Properties &)> set; // sets "absorption", or nothing
        const char *text;                      // of the texture, or the error
    };
    const Case cases[] = {
        {"scalar_rgb", [](Properties &) {}, "UniformTexture[value = [0.5, 0.5, 0.5]]"},
        {"scalar_acoustic", [](Properties &) {}, "UniformTexture[value = 0.5]"},
        {"llvm_ad_acoustic", [](Properties &) {}, "UniformTexture[value = 0.5]"},
        {"scalar_acoustic", [](Properties &p) { p.set_int("absorption", 1); }, "UniformTexture[value = 1]"},
        {"llvm_ad_rgb", [](Properties &p) { p.set_float("absorption", 0.25); },
         "UniformTexture[value = [0.25, 0.25, 0.25]]"},
        {"scalar_rgb", [](Properties &p) { p.set_color("absorption", {0.1, 0.5, 0.9}); },
         "UniformTexture[value = [0.1, 0.5, 0.9]]"},
        {"llvm_ad_rgb", [](Properties &p) { p.set_color("absorption", {0.1, 0.5, 0.9}); },
         "UniformTexture[value = [0.1, 0.5, 0.9]]"},
        {"llvm_ad_rgb", [&](Properties &p) { p.set_object("absorption", rgb_texture); },
         "UniformTexture[value = [0.1, 0.2, 0.3]]"},
        {"scalar_acoustic", [](Properties &p) { p.set_color("absorption", {0.1, 0.5, 0.9}); },
         "property \"absorption\": an rgb color cannot be a texture of variant \"scalar_acoustic\""},
        {"llvm_ad_acoustic", [](Properties &p) { p.set_color("absorption", {0.1, 0.5, 0.9}); },
         "property \"absorption\": an rgb color cannot be a texture of variant \"llvm_ad_acoustic\""},
        {"scalar_rgb", [&](Properties &p) { p.set_object("absorption", rgb_texture); },
         "property \"absorption\": expected a texture of variant \"scalar_rgb\", got one of variant \"llvm_ad_rgb\""},
        {"scalar_rgb", [&](Properties &p) { p.set_object("absorption", non_texture); },
         "property \"absorption\": expected a texture of variant \"scalar_rgb\", got an object (NullObject)"},
        {"llvm_ad_rgb", [](Properties &p) { p.set_string("absorption", "abc"); },
         "property \"absorption\": expected a texture, a number or an rgb color, got a string (\"abc\")"},
        {"scalar_rgb", [](Properties &p) { p.set_bool("absorption", true); },
         "property \"absorption\": expected a texture, a number or an rgb color, got a boolean (true)"},
        {"metal_rgb", [](Properties &) {},
         "unknown variant \"metal_rgb\"; known: scalar_rgb, scalar_acoustic, cuda_ad_rgb, cuda_ad_acoustic, "
         "llvm_ad_rgb, llvm_ad_acoustic"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.variant) + ": " + c.text);
        Properties props;
        c.set(props);
        std::string text;
        try {
            ref<Object> texture = props.get_texture_impl("absorption", c.variant, false, false, 0.5);
            ASSERT_EQ(texture->type(), kelvane::ObjectType::Texture);
            EXPECT_EQ(texture->variant_name(), c.variant);
            EXPECT_TRUE(props.unqueried().empty());
            text = texture->to_string();
        } catch (const std::invalid_argument &e) {
            text = e.what();
        }
        EXPECT_EQ(text, c.text);
    }
}

TEST_F(PropertiesTest, TextureLookupHandsOverTheSceneTextureItself) {
    ref<Object> texture = kelvane::make_uniform_texture("scalar_acoustic", 0.3);
    Properties props;
    props.set_object("scattering", texture);
    EXPECT_EQ(props.get_texture_impl("scattering", "scalar_acoustic", false, false, 0.5).get(), texture.get());
}

} // namespace
