#include <numeric>
#include <string>
#include <vector>

#include "model/plugin/array_text.h"
#include "plugin_fixture.h"

namespace plugin_test {
namespace {

using Float = zarn::DiffArray<JitBackend_LLVM, float>;

std::string text_of(size_t size) {
    std::vector<float> values(size);
    std::iota(values.begin(), values.end(), 0.f);
    return acoustic::array_text(Float::from_vector(values));
}

class ArrayText : public LeakCheck {};

TEST_F(ArrayText, ShortArraysPrintEveryElement) {
    EXPECT_EQ(text_of(0), "[]");
    EXPECT_EQ(text_of(1), "[0]");
    EXPECT_EQ(text_of(19), "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18]");
    EXPECT_EQ(acoustic::array_text(Float(0.001f)), "[0.001]");
}

TEST_F(ArrayText, LongArraysShowTheirEnds) {
    EXPECT_EQ(text_of(20), "[0, 1, 2, 3, 4,    10 skipped .., 15, 16, 17, 18, 19]");
    EXPECT_EQ(text_of(1000), "[0, 1, 2, 3, 4,    990 skipped .., 995, 996, 997, 998, 999]");
}

TEST_F(ArrayText, ElementsUseGeneralNotation) {
    Float values = Float::from_vector({1e-7f, 123456789.f, -2.5f});
    EXPECT_EQ(acoustic::array_text(values), "[1e-07, 1.23457e+08, -2.5]");
}

TEST_F(ArrayText, ALazyArrayIsEvaluatedForPrinting) {
    Float a = Float::from_vector({1.f, 2.f, 3.f});
    EXPECT_EQ(acoustic::array_text(a * Float(2.f) + Float(0.5f)), "[2.5, 4.5, 6.5]");
}

} // namespace
} // namespace plugin_test
