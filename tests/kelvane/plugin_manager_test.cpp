#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>

#include "balanced_test.h"
#include "kelvane/bsdf.h"
#include "kelvane/plugin_manager.h"

namespace {

using kelvane::ObjectType;
using kelvane::PluginManager;
using kelvane::Properties;
using kelvane::ref;
using kelvane::Object;

template <typename Exception> std::string error_of(const std::function<void()> &call) {
    try {
        call();
    } catch (const Exception &e) {
        return e.what();
    }
    return "(no error)";
}

// Objects made by a plugin are dropped before the manager: the fixture's
// manager outlives every test body.
class PluginManagerTest : public BalancedTest {
protected:
    void SetUp() override {
        BalancedTest::SetUp();
        manager.load(TEST_PLUGIN_PATH);
    }
    PluginManager manager;
};

TEST_F(PluginManagerTest, KeepsRegistrationsInArrivalOrderWithTheirToken) {
    const auto &registrations = manager.registrations();
    ASSERT_EQ(registrations.size(), 2u);
    const char *expected[] = {"scalar_rgb", "scalar_acoustic"};
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(registrations[i].plugin, "TestPlugin");
        EXPECT_EQ(registrations[i].variant, expected[i]);
        EXPECT_EQ(registrations[i].type, ObjectType::BSDF);
        EXPECT_NE(registrations[i].factory, nullptr);
    }
    EXPECT_EQ(registrations[0].token.lo, registrations[1].token.lo);
    EXPECT_EQ(registrations[0].token.hi, registrations[1].token.hi);
    EXPECT_EQ(manager.variants("TestPlugin"), (std::vector<std::string>{"scalar_rgb", "scalar_acoustic"}));
    EXPECT_TRUE(manager.variants("AcousticBSDF").empty());
}

TEST_F(PluginManagerTest, CreatesTheRequestedVariantAfreshEachTime) {
    Properties props("TestPlugin");
    props.set_string("tag", "wall");
    for (const char *variant : {"scalar_rgb", "scalar_acoustic"}) {
        ref<Object> first = manager.create("TestPlugin", variant, props);
        ref<Object> second = manager.create("TestPlugin", variant, props);
        EXPECT_NE(first.get(), second.get());
        EXPECT_EQ(first->variant_name(), variant);
        EXPECT_EQ(first->class_name(), "NullBSDF");
        EXPECT_EQ(second->to_string(), "NullBSDF[tag = \"wall\"]");
    }
    EXPECT_EQ(props.unqueried(), std::vector<std::string>{"tag"}) << "the caller's properties stay untouched";
}

TEST_F(PluginManagerTest, RejectsUnknownNamesAndUnusedProperties) {
    Properties empty, unused;
    unused.set_string("tag", "wall");
    unused.set_float("roughness", 0.5);
    struct Case {
        const char *plugin, *variant;
        const Properties &props;
        const char *error;
    };
    const Case cases[] = {
        {"TestPlugin", "llvm_ad_rgb", empty,
         "unknown variant \"llvm_ad_rgb\" of plugin \"TestPlugin\"; registered: scalar_rgb, scalar_acoustic"},
        {"AcousticBSDF", "scalar_rgb", empty, "unknown plugin \"AcousticBSDF\"; loaded: TestPlugin"},
        {"TestPlugin", "scalar_rgb", unused, "unused property \"roughness\" in plugin \"TestPlugin\""},
    };
    size_t objects = kelvane::live_objects();
    for (const Case &c : cases) {
        EXPECT_EQ(error_of<std::invalid_argument>([&] { manager.create(c.plugin, c.variant, c.props); }), c.error);
        EXPECT_EQ(kelvane::live_objects(), objects) << "a rejected instance is dropped";
    }
}

TEST_F(PluginManagerTest, ReportsLibrariesThatCannotServeAsPlugins) {
    std::string missing = "/nonexistent/Missing.so";
    std::string missing_error = error_of<std::runtime_error>([&] { manager.load(missing); });
    EXPECT_EQ(missing_error.rfind("cannot load plugin \"" + missing + "\": ", 0), 0u) << missing_error;
    EXPECT_NE(missing_error.find("No such file"), std::string::npos) << "carries the loader's reason";

    EXPECT_EQ(error_of<std::runtime_error>([&] { manager.load(NOT_A_PLUGIN_PATH); }),
              "\"" NOT_A_PLUGIN_PATH "\" is not a plugin: it has no init_plugin");
    EXPECT_EQ(error_of<std::invalid_argument>([&] { manager.load(TEST_PLUGIN_PATH); }),
              "plugin \"TestPlugin\" is already loaded");
    EXPECT_EQ(error_of<std::logic_error>([&] { manager.load(FORGED_TOKEN_PLUGIN_PATH); }),
              "registration of variant \"scalar_rgb\" with a token that belongs to no load in progress");

    EXPECT_EQ(manager.registrations().size(), 2u) << "failed loads register nothing";
    EXPECT_TRUE(manager.variants("ForgedTokenPlugin").empty());
}

} // namespace

namespace {

/// `name` in the temporary folder, for this process alone.
std::string temporary(const std::string &name) { return testing::TempDir() + std::to_string(getpid()) + "_" + name; }

/// A copy of `from` in the temporary folder, cut to `bytes` if given.
std::string copy_of(const std::string &from, const std::string &name, std::optional<size_t> bytes = {}) {
    std::ifstream in(from, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes)
        data.resize(*bytes);
    std::string to = temporary(name);
    std::ofstream(to, std::ios::binary) << data;
    return to;
}

size_t file_size(const std::string &path) { return std::filesystem::file_size(path); }

using Loading = BalancedTest;

TEST_F(Loading, NamesAPluginAsAskedOrAfterItsFileWhateverTheFileIsCalled) {
    PluginManager manager;
    std::string copy = copy_of(TEST_PLUGIN_PATH, "copy.so");
    EXPECT_EQ(manager.load(copy, "Wall"), "Wall");
    std::string stem = std::filesystem::path(copy).stem();
    EXPECT_EQ(manager.load(copy), stem);
    EXPECT_EQ(error_of<std::invalid_argument>([&] { manager.load(TEST_PLUGIN_PATH, "Wall"); }),
              "plugin \"Wall\" is already loaded");
    EXPECT_EQ(manager.variants("Wall"), (std::vector<std::string>{"scalar_rgb", "scalar_acoustic"}));
    EXPECT_EQ(manager.variants(stem), manager.variants("Wall"));
    Properties props;
    EXPECT_EQ(manager.create("Wall", "scalar_rgb", props)->class_name(), "NullBSDF");
    std::remove(copy.c_str());
}

struct BadPlugin {
    const char *name;
    std::function<std::string()> path; ///< made when the case runs
    std::string error_start;           ///< what the runtime_error's message begins with
};

void PrintTo(const BadPlugin &c, std::ostream *os) { *os << c.name; }

class BadPlugins : public ::testing::TestWithParam<BadPlugin> {};

TEST_P(BadPlugins, FailWithAnErrorAndLoadNothing) {
    PluginManager manager;
    std::string path = GetParam().path();
    std::string error = error_of<std::runtime_error>([&] { manager.load(path); });
    EXPECT_EQ(error.substr(0, GetParam().error_start.size()), GetParam().error_start) << error;
    EXPECT_TRUE(manager.registrations().empty());
    if (path.rfind(testing::TempDir(), 0) == 0)
        std::remove(path.c_str());
}

const std::string half_plugin = "half_plugin.so", header_plugin = "header_plugin.so";

INSTANTIATE_TEST_SUITE_P(
    Plugins, BadPlugins,
    ::testing::Values(
        BadPlugin{"RegistersNothing", [] { return std::string(REGISTER_NOTHING_PLUGIN_PATH); },
                  "\"" REGISTER_NOTHING_PLUGIN_PATH "\" is not a plugin: its init_plugin registered nothing"},
        BadPlugin{"ThrowsAnInt", [] { return std::string(THROW_NON_STANDARD_PLUGIN_PATH); },
                  "\"" THROW_NON_STANDARD_PLUGIN_PATH
                  "\" failed to load: its init_plugin threw something that is not a std::exception"},
        BadPlugin{"CutInHalf",
                  [] { return copy_of(TEST_PLUGIN_PATH, half_plugin, file_size(TEST_PLUGIN_PATH) / 2); },
                  "cannot load plugin \"" + temporary(half_plugin) + "\": the file is cut short: "},
        BadPlugin{"CutAfterItsHeader", [] { return copy_of(TEST_PLUGIN_PATH, header_plugin, 64); },
                  "cannot load plugin \"" + temporary(header_plugin) + "\": the file is cut short: "
                  "the program header table at bytes "}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
