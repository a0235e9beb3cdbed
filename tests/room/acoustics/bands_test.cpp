/*
 * The band set of a scene: which bands each choice gives, their exact
 * centres and edges (IEC 61260-1, base ten), and how values given for one
 * set of bands map onto another.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "room/acoustics/bands.h"

namespace {

using room::BandSet;

std::vector<double> centres(const BandSet &bands) {
    std::vector<double> out;
    for (size_t b = 0; b < bands.size(); ++b)
        out.push_back(bands.centre(b));
    return out;
}

TEST(BandSet, ChoicesGiveTheirNominalBands) {
    struct Case {
        const char *text;
        BandSet::Width width;
        std::vector<double> centres;
    };
    const Case cases[] = {
        {"octave", BandSet::Width::octave, {125, 250, 500, 1000, 2000, 4000}},
        {"octave:63-8000", BandSet::Width::octave, {63, 125, 250, 500, 1000, 2000, 4000, 8000}},
        {"third", BandSet::Width::third, {100, 125, 160, 200, 250, 315, 400, 500, 630, 800, 1000, 1250, 1600, 2000,
                                          2500, 3150, 4000, 5000}},
        {"third:200-400", BandSet::Width::third, {200, 250, 315, 400}},
        {"500,1000", BandSet::Width::octave, {500, 1000}},
        {"160,1000", BandSet::Width::third, {160, 1000}},
    };
    for (const Case &c : cases) {
        BandSet bands = BandSet::parse(c.text);
        EXPECT_EQ(bands.width(), c.width) << c.text;
        EXPECT_EQ(centres(bands), c.centres) << c.text;
    }
}

TEST(BandSet, BadChoicesNameTheOption) {
    struct Case {
        const char *text, *message;
    };
    const Case cases[] = {
        {"fifth", "--bands: expected \"octave\" or \"third\", got \"fifth\""},
        {"octave:60-8000", "--bands: expected a range among the octaves 63"},
        {"third:50-100", "--bands: expected a range among the third octaves 100"},
        {"octave:4000-125", "--bands: expected a range among the octaves"},
        {"1000,500", "--bands: expected band centres in rising order"},
        {"1000,1000", "--bands: expected band centres in rising order"},
        {"63,160", "--bands: 63 Hz is outside the third octaves"},
        {"440", "--bands: 440 Hz is no band"},
        {"", "--bands: expected \"octave\" or \"third\""},
    };
    for (const Case &c : cases) {
        try {
            BandSet::parse(c.text);
            ADD_FAILURE() << "accepted \"" << c.text << "\"";
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// Base ten: the exact centre of the band k third octaves from 1 kHz is 1000 · 10^(k/10) Hz; an octave spans
// a factor 10^0.3, a third 10^0.1, and neighbouring bands meet at their edges.
TEST(BandSet, ExactCentresAndEdgesFollowTheBaseTenSeries) {
    for (const BandSet &bands : {BandSet::octaves(63, 8000), BandSet::thirds()}) {
        double step = bands.width() == BandSet::Width::octave ? 3 : 1;
        for (size_t b = 0; b < bands.size(); ++b) {
            double k = std::round(10 * std::log10(bands.centre(b) / 1000));
            EXPECT_NEAR(bands.exact_centre(b), 1000 * std::pow(10.0, k / 10), 1e-9 * bands.exact_centre(b));
            EXPECT_NEAR(bands.upper_edge(b) / bands.lower_edge(b), std::pow(10.0, step / 10), 1e-12);
            EXPECT_NEAR(bands.lower_edge(b) * bands.upper_edge(b), std::pow(bands.exact_centre(b), 2),
                        1e-9 * std::pow(bands.exact_centre(b), 2));
            if (b + 1 < bands.size()) {
                EXPECT_NEAR(bands.upper_edge(b), bands.lower_edge(b + 1), 1e-9 * bands.upper_edge(b));
            }
        }
    }
}

TEST(BandValues, MapOntoTheChosenBands) {
    const std::vector<double> six = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    std::vector<double> eighteen;
    for (int i = 0; i < 18; ++i)
        eighteen.push_back(0.01 * (i + 1));
    struct Case {
        const char *name;
        std::vector<double> given;
        BandSet bands;
        std::vector<double> expected;
    };
    const Case cases[] = {
        {"one value everywhere", {0.25}, BandSet::thirds(), std::vector<double>(18, 0.25)},
        {"octaves onto themselves", six, BandSet::octaves(), six},
        {"octaves onto some of them", six, BandSet::parse("500,2000"), {0.3, 0.5}},
        // Thirds from octaves, linear in log frequency between the octave centres: 160 and 200 Hz lie a third
        // and two thirds of the way (in log f) from 125 to 250 Hz; 100 and 5000 Hz, beyond the ends, hold them.
        {"octaves onto thirds", six, BandSet::thirds(),
         {0.1, 0.1, 0.1 + 0.1 / 3, 0.1 + 0.2 / 3, 0.2, 0.2 + 0.1 / 3, 0.2 + 0.2 / 3, 0.3, 0.3 + 0.1 / 3, 0.3 + 0.2 / 3,
          0.4, 0.4 + 0.1 / 3, 0.4 + 0.2 / 3, 0.5, 0.5 + 0.1 / 3, 0.5 + 0.2 / 3, 0.6, 0.6}},
        // From 63 Hz to 8 kHz, 100 Hz lies two thirds of the way from 63 to 125 Hz, 5 kHz a third from 4 to 8 kHz.
        {"eight octaves onto the ends of the thirds", {0.9, 0.3, 0.2, 0.3, 0.4, 0.5, 0.6, 0.9},
         BandSet::parse("100,5000"), {0.9 + 2.0 / 3 * (0.3 - 0.9), 0.6 + (0.9 - 0.6) / 3}},
        // An octave takes the mean of its three thirds: (0.01 + 0.02 + 0.03) / 3 for 125 Hz.
        {"thirds onto octaves", eighteen, BandSet::octaves(), {0.02, 0.05, 0.08, 0.11, 0.14, 0.17}},
        {"eight octaves onto six", {0.9, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.8}, BandSet::octaves(), six},
    };
    for (const Case &c : cases) {
        room::BandValues mapped = room::map_band_values(c.given, c.bands, "x");
        ASSERT_EQ(mapped.size(), c.expected.size()) << c.name;
        for (size_t b = 0; b < mapped.size(); ++b)
            EXPECT_NEAR(mapped[b], c.expected[b], 1e-12) << c.name << ", band " << b;
    }
}

TEST(BandValues, ThatGiveNoValueForABandAreRefused) {
    struct Case {
        std::vector<double> given;
        BandSet bands;
        const char *message;
    };
    const Case cases[] = {
        {std::vector<double>(6, 0.1), BandSet::octaves(63, 8000),
         "m.json: 6 values (octave bands 125 Hz to 4 kHz) give none for the 63 Hz band"},
        {std::vector<double>(18, 0.1), BandSet::octaves(63, 8000), "give none for the 63 Hz band"},
        {std::vector<double>(5, 0.1), BandSet::octaves(), "m.json: expected one number or six"},
    };
    for (const Case &c : cases) {
        try {
            room::map_band_values(c.given, c.bands, "m.json");
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
