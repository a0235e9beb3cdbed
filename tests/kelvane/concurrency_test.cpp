/*
 * What the host allows on many threads at once: evaluating one texture,
 * and looking up one Properties, also through a factory called directly.
 * Counts must come out exact; the thread-sanitizer build (make
 * test-thread) checks that nothing races on the way.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "balanced_test.h"
#include "kelvane/host_textures.h"
#include "kelvane/plugin_manager.h"
#include "kelvane/properties.h"
#include "kelvane/texture.h"
#include "kelvane/variants.h"

namespace {

using kelvane::Object;
using kelvane::Properties;
using kelvane::ref;

/// Runs `body(thread)` on `threads` threads at once and waits for them.
void on_threads(size_t threads, const std::function<void(size_t)> &body) {
    std::vector<std::thread> running;
    for (size_t t = 0; t < threads; ++t)
        running.emplace_back(body, t);
    for (std::thread &t : running)
        t.join();
}

using SharedTexture = BalancedTest;

TEST_F(SharedTexture, CountsEveryEvalFromManyThreadsInEveryVariant) {
    kelvane::for_each_variant([]<typename Float, typename Spectrum>(std::string_view variant) {
        constexpr bool is_array = zarn::is_jit_v<Float>;
        const size_t threads = 8, calls = is_array ? 500 : 20000;
        std::vector<std::vector<float>> lanes(Spectrum::Size, std::vector<float>{0.25f, 0.75f});
        // What every channel holds: the array variants see all lanes, a scalar call lane floor(uv.x) = 0.
        struct Shared {
            ref<Object> object;
            std::vector<float> channel;
        } shared[] = {{kelvane::make_uniform_texture(variant, 0.5), {0.5f}},
                      {kelvane::make_per_lane_texture(variant, lanes),
                       is_array ? std::vector<float>{0.25f, 0.75f} : std::vector<float>{0.25f}}};
        for (const auto &[object, channel] : shared) {
            SCOPED_TRACE(std::string(variant) + " " + std::string(object->class_name()));
            auto *texture = static_cast<const kelvane::Texture<Float, Spectrum> *>(object.get());
            std::vector<size_t> wrong(threads, 0);
            on_threads(threads, [&](size_t t) {
                kelvane::SurfaceInteraction<Float, Spectrum> si;
                si.uv = {0.f, 0.f};
                for (size_t i = 0; i < calls; ++i) {
                    Spectrum value = texture->eval(si);
                    for (size_t c = 0; c < Spectrum::Size; ++c) {
                        if constexpr (is_array)
                            wrong[t] += value[c].to_vector() != channel;
                        else
                            wrong[t] += std::vector<float>{value[c]} != channel;
                    }
                }
            });
            EXPECT_EQ(texture->eval_count(), threads * calls);
            EXPECT_EQ(wrong, std::vector<size_t>(threads, 0));
        }
    });
}

TEST_F(SharedTexture, CountsStayExactWhileThreadsComeAndGoBeyondTheSlots) {
    ref<Object> object = kelvane::make_uniform_texture("scalar_acoustic", 0.5);
    auto *texture = static_cast<const kelvane::Texture<float, kelvane::Spectrum<float, 1>> *>(object.get());
    const size_t rounds = 3, threads = kelvane::counting::slots + 8, calls = 1000;
    kelvane::SurfaceInteraction<float, kelvane::Spectrum<float, 1>> si;
    for (size_t round = 0; round < rounds; ++round)
        on_threads(threads, [&](size_t) {
            for (size_t i = 0; i < calls; ++i)
                texture->eval(si);
        });
    EXPECT_EQ(texture->eval_count(), rounds * threads * calls);
}

class SharedProperties : public BalancedTest {
protected:
    void SetUp() override {
        BalancedTest::SetUp();
        manager.load(TEST_PLUGIN_PATH);
    }
    kelvane::PluginManager manager;
};

TEST_F(SharedProperties, AnswerLookupsAndFactoriesFromManyThreads) {
    Properties props("TestPlugin");
    props.set_int("count", 3);
    props.set_float("absorption", 0.25);
    props.set_string("tag", "wall");
    props.set_float("unused", 1.0);
    props.set_object("texture", kelvane::make_uniform_texture("scalar_acoustic", 0.5));
    const kelvane::PluginManager::Registration &factory = manager.registrations().at(1); // scalar_acoustic
    const size_t threads = 8, rounds = 200;
    std::vector<size_t> wrong(threads, 0);
    on_threads(threads, [&](size_t t) {
        for (size_t i = 0; i < rounds; ++i) {
            const double *count = props.get_impl<double>(props.key_index("count"), true, true);
            wrong[t] += *count != 3.0;
            ref<Object> absorption = props.get_texture_impl("absorption", "scalar_acoustic", false, false, 0.0);
            ref<Object> texture = props.get_texture_impl("texture", "scalar_acoustic", false, false, 0.0);
            ref<Object> bsdf = factory.factory(&manager, props);
            wrong[t] += bsdf->to_string() != "NullBSDF[tag = \"wall\"]";
            wrong[t] += props.unqueried().empty();
        }
    });
    EXPECT_EQ(wrong, std::vector<size_t>(threads, 0));
    EXPECT_EQ(props.unqueried(), std::vector<std::string>{"unused"});
    EXPECT_EQ(*props.get_impl<double>(props.key_index("count"), true, false), 3.0);
}

} // namespace
