#include <cmath>
#include <limits>
#include <stdexcept>

#include "plugin_fixture.h"
#include "recording_callback.h"
#include "variant_dispatch.h"

namespace plugin_test {
namespace {

class Construction : public LeakCheck, public ::testing::WithParamInterface<const char *> {};

struct WidthCase {
    const char *name;
    void (*set)(kelvane::Properties &);
    float expected;
};

const WidthCase width_cases[] = {
    {"absent", [](kelvane::Properties &) {}, 0.001f},
    {"integer 1", [](kelvane::Properties &p) { p.set_int("specular_lobe_width", 1); }, 1.f},
    {"double 0.25", [](kelvane::Properties &p) { p.set_float("specular_lobe_width", 0.25); }, 0.25f},
    {"zero", [](kelvane::Properties &p) { p.set_float("specular_lobe_width", 0.0); }, 0.f},
    {"negative", [](kelvane::Properties &p) { p.set_float("specular_lobe_width", -0.5); }, -0.5f},
    {"double rounded to float", [](kelvane::Properties &p) { p.set_float("specular_lobe_width", 0.1); }, 0.1f},
    {"NaN", [](kelvane::Properties &p) { p.set_float("specular_lobe_width", std::nan("")); },
     std::numeric_limits<float>::quiet_NaN()},
};

TEST_P(Construction, LobeWidthIsStoredUnchanged) {
    for (const WidthCase &c : width_cases) {
        SCOPED_TRACE(c.name);
        kelvane::Properties props("AcousticBSDF");
        c.set(props);
        auto bsdf = create(GetParam(), props);
        float width = lobe_width_of(bsdf.get());
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(width));
        else
            EXPECT_EQ(width, c.expected);
    }
}

TEST_P(Construction, FlagsOfTheTwoLobes) {
    auto bsdf = create(GetParam());
    with_variant(GetParam(), [&](auto tag) {
        auto *base = static_cast<typename decltype(tag)::BSDF *>(bsdf.get());
        EXPECT_EQ(base->component_flags, (std::vector<uint32_t>{0x8008, 0x8002}));
        EXPECT_EQ(base->combined_flags, 0x800Au);
    });
}

TEST_P(Construction, DefaultAndGivenTextures) {
    kelvane::Properties props("AcousticBSDF");
    props.set_float("scattering", 0.25);
    auto bsdf = create(GetParam(), props);
    RecordingCallback cb;
    bsdf->traverse(&cb);
    ASSERT_EQ(cb.reports.size(), 3u);
    auto *absorption = static_cast<const kelvane::Object *>(cb.reports[0].address);
    auto *scattering = static_cast<const kelvane::Object *>(cb.reports[1].address);
    ASSERT_TRUE(absorption && scattering);
    EXPECT_NE(absorption->to_string().find("0.5"), std::string::npos) << absorption->to_string();
    EXPECT_NE(scattering->to_string().find("0.25"), std::string::npos) << scattering->to_string();
    EXPECT_EQ(absorption->type(), kelvane::ObjectType::Texture);
}

TEST_P(Construction, AFailingLookupLeavesNothingBehind) {
    struct BadCase {
        const char *key, *value, *message_part;
    };
    const BadCase cases[] = {
        {"specular_lobe_width", "wide", "specular_lobe_width"},
        {"absorption", "a lot", "absorption"},
        {"scattering", "some", "scattering"},
    };
    for (const BadCase &c : cases) {
        SCOPED_TRACE(c.key);
        kelvane::Properties props("AcousticBSDF");
        props.set_string(c.key, c.value);
        try {
            create(GetParam(), props);
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos) << e.what();
        }
    }
}

TEST_P(Construction, AMisspeltKeyIsAnError) {
    kelvane::Properties props("AcousticBSDF");
    props.set_float("specular_lobe_widht", 0.1);
    try {
        create(GetParam(), props);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument &e) {
        EXPECT_NE(std::string(e.what()).find("unused property \"specular_lobe_widht\""), std::string::npos)
            << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(AllVariants, Construction, ::testing::ValuesIn(all_variants));

} // namespace
} // namespace plugin_test
