#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "plugin_fixture.h"

namespace plugin_test {
namespace {

using Registration = kelvane::PluginManager::Registration;

class Registrations : public LeakCheck {};

TEST_F(Registrations, ArriveInTableOrderWithTokenCopiesAndKind) {
    std::vector<Registration> ours;
    for (const Registration &r : manager().registrations())
        if (r.plugin == "AcousticBSDF")
            ours.push_back(r);
    ASSERT_EQ(ours.size(), 6u);
    const size_t lengths[] = {10, 15, 11, 16, 11, 16};
    for (size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(all_variants[i]);
        EXPECT_EQ(ours[i].variant, all_variants[i]);
        EXPECT_EQ(ours[i].variant.size(), lengths[i]);
        EXPECT_EQ(ours[i].type, kelvane::ObjectType::BSDF);
        EXPECT_EQ(static_cast<uint32_t>(ours[i].type), 11u);
        EXPECT_EQ(std::memcmp(&ours[i].token, &ours[0].token, sizeof(kelvane::PluginToken)), 0);
    }
    EXPECT_EQ(sizeof(kelvane::PluginToken), 16u);
}

TEST_F(Registrations, EachFactoryCallBuildsADistinctInstance) {
    for (const char *variant : all_variants) {
        SCOPED_TRACE(variant);
        kelvane::ref<kelvane::Object> a = create(variant), b = create(variant);
        ASSERT_TRUE(a && b);
        EXPECT_NE(a.get(), b.get());
        EXPECT_EQ(a->ref_count(), 1u);
        EXPECT_EQ(a->class_name(), "AcousticBSDF");
        EXPECT_EQ(a->variant_name(), variant);
        EXPECT_EQ(a->type(), kelvane::ObjectType::BSDF);
    }
}

TEST(Exports, OnlyTheEntryPointAndTheCountedBase) {
    std::string command = std::string("nm -D --defined-only -C ") + plugin_path();
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[4096];
    std::vector<std::string> symbols;
    while (fgets(line, sizeof line, pipe)) {
        std::string text(line);
        text.erase(text.find_last_not_of("\n") + 1);
        // "address type name"
        size_t name_start = text.find(' ', text.find(' ') + 1);
        symbols.push_back(text.substr(name_start + 1));
    }
    ASSERT_EQ(pclose(pipe), 0);
    bool has_entry = false;
    std::regex counted_base(R"(^(vtable for |typeinfo for |typeinfo name for )?corda::intrusive_(base|counter)\b.*)");
    for (const std::string &symbol : symbols) {
        if (symbol == "init_plugin") {
            has_entry = true;
            continue;
        }
        EXPECT_TRUE(std::regex_match(symbol, counted_base)) << "unexpected export: " << symbol;
    }
    EXPECT_TRUE(has_entry);
}

} // namespace
} // namespace plugin_test
