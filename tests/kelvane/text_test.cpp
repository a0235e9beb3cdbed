#include <gtest/gtest.h>

#include <sstream>

#include "balanced_test.h"
#include "kelvane/object.h"
#include "kelvane/text.h"

namespace {

TEST(Indent, InsertsSpacesAfterEveryNewline) {
    struct Case {
        const char *text;
        size_t amount;
        const char *expected;
    };
    const Case cases[] = {
        {"", 2, ""},
        {"one line", 2, "one line"},
        {"a\nb", 2, "a\n  b"},
        {"a\n\nb", 1, "a\n \n b"},
        {"trailing\n", 3, "trailing\n   "},
        {"a\nb", 0, "a\nb"},
        {"\n", 2, "\n  "},
    };
    for (const Case &c : cases)
        EXPECT_EQ(kelvane::string::indent(c.text, c.amount), c.expected) << "text: \"" << c.text << "\"";
}

class Named final : public kelvane::Object {
public:
    std::string_view class_name() const override { return "Named"; }
};

using ObjectText = BalancedTest;

TEST_F(ObjectText, StreamsToStringOrNullptr) {
    kelvane::ref<Named> named = new Named;
    std::ostringstream with_object, without;
    with_object << static_cast<const kelvane::Object *>(named.get());
    without << static_cast<const kelvane::Object *>(nullptr);
    EXPECT_EQ(with_object.str(), "Named[]");
    EXPECT_EQ(without.str(), "nullptr");
}

} // namespace
