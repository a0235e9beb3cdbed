#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <type_traits>

#include "kelvane/variant_dispatch.h"

namespace {

// Dispatch by name reaches the types of the table's entry of that name.
TEST(VariantDispatch, GivesEachNameItsTypes) {
    kelvane::for_each_variant([]<typename Float, typename Spectrum>(std::string_view name) {
        SCOPED_TRACE(name);
        bool same = kelvane::with_variant(name, [](auto tag) {
            using Tag = decltype(tag);
            return std::is_same_v<typename Tag::Float, Float> && std::is_same_v<typename Tag::Spectrum, Spectrum>;
        });
        EXPECT_TRUE(same);
    });
}

TEST(VariantDispatch, AnUnknownNameIsAnErrorListingTheKnownOnes) {
    try {
        kelvane::with_variant("metal_rgb", [](auto) {});
        FAIL() << "expected std::invalid_argument";
    } catch (const std::invalid_argument &e) {
        EXPECT_EQ(std::string(e.what()), "unknown variant \"metal_rgb\"; known: scalar_rgb, scalar_acoustic, "
                                         "cuda_ad_rgb, cuda_ad_acoustic, llvm_ad_rgb, llvm_ad_acoustic");
    }
}

} // namespace
