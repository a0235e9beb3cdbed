/*
 * The library of materials: every shipped entry is a material a room can
 * have, with its source; a materials file that names one reads as the
 * published values typed out by hand; a name it does not know is an error
 * that offers the nearest ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "room/acoustics/json_file.h"
#include "room/acoustics/material_library.h"
#include "room/acoustics/materials_file.h"

namespace {

std::string error_of(const std::function<void()> &read) {
    try {
        read();
    } catch (const std::invalid_argument &e) {
        return e.what();
    }
    return "(accepted)";
}

TEST(MaterialLibrary, EveryShippedEntryIsARoomMaterialWithItsSource) {
    const room::MaterialLibrary &library = room::MaterialLibrary::shipped();
    EXPECT_EQ(library.bands_hz(), (std::vector<int>{63, 125, 250, 500, 1000, 2000, 4000, 8000}));
    EXPECT_GE(library.materials().size(), 40u);
    nlohmann::json raw = room::parse_json(room::read_text_file(library.where(), library.where()), library.where());
    for (const room::LibraryMaterial &m : library.materials()) {
        ASSERT_EQ(m.absorption.size(), 8u) << m.name;
        for (double a : m.absorption)
            EXPECT_TRUE(a >= 0 && a <= 1) << m.name;
        EXPECT_TRUE(m.scattering >= 0 && m.scattering <= 1) << m.name;
        EXPECT_EQ(m.scattering, raw["scattering_classes"][m.scattering_class]["value"].get<double>()) << m.name;
        EXPECT_FALSE(library.source_text(m).empty()) << m.name;
        EXPECT_FALSE(m.source_entry.empty()) << m.name;
        // A band the source does not give is its neighbour's value, and only 63 Hz and 8 kHz are ever missing.
        for (int band : m.held_bands_hz) {
            ASSERT_TRUE(band == 63 || band == 8000) << m.name << " holds " << band;
            size_t i = band == 63 ? 0 : 7, neighbour = band == 63 ? 1 : 6;
            EXPECT_EQ(m.absorption[i], m.absorption[neighbour]) << m.name << " at " << band;
        }
        EXPECT_NE(std::find(m.held_bands_hz.begin(), m.held_bands_hz.end(), 8000), m.held_bands_hz.end()) << m.name;
    }
    for (const char *kind : {"concrete", "plaster on masonry", "plaster on lath", "plasterboard on studs", "glass",
                             "window glass", "plywood panel", "carpet on concrete", "heavy curtains",
                             "upholstered seating", "empty seating", "acoustic ceiling tiles", "audience"})
        EXPECT_NO_THROW(library.find(kind, "test")) << kind;
}

// Bies, Hansen & Howard (2017), Table 6.2, as printed: carpet, heavy, on concrete, 125 Hz to 4 kHz; and
// glass, heavy plate.
const std::vector<double> carpet_on_concrete = {0.02, 0.06, 0.14, 0.37, 0.60, 0.65};
const std::vector<double> heavy_plate_glass = {0.18, 0.06, 0.04, 0.03, 0.02, 0.02};

TEST(MaterialLibrary, ANamedMaterialReadsAsItsPublishedValues) {
    for (const room::BandSet &bands : {room::BandSet::octaves(), room::BandSet::parse("octave:63-8000"),
                                       room::BandSet::thirds()}) {
        std::vector<room::Material> named = room::parse_materials(
            R"({"floor": "carpet on concrete", "default": {"material": "Glass", "scattering": 0.3}})", "m.json",
            {"floor", "walls"}, bands);
        // The library holds 63 Hz at the 125 Hz value and 8 kHz at the 4 kHz one, the table giving neither.
        auto held = [](std::vector<double> values) {
            values.insert(values.begin(), values.front());
            values.push_back(values.back());
            return values;
        };
        nlohmann::json by_hand = {{"floor", {{"absorption", held(carpet_on_concrete)}, {"scattering", 0.1}}},
                                  {"default", {{"absorption", held(heavy_plate_glass)}, {"scattering", 0.3}}}};
        std::vector<room::Material> typed = room::parse_materials(by_hand.dump(), "m.json", {"floor", "walls"}, bands);
        for (size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(named[i].name, typed[i].name);
            EXPECT_EQ(named[i].absorption, typed[i].absorption) << named[i].name;
            EXPECT_EQ(named[i].scattering, typed[i].scattering) << named[i].name;
            EXPECT_EQ(named[i].specular_lobe_width, typed[i].specular_lobe_width) << named[i].name;
        }
    }
}

TEST(MaterialLibrary, AnUnknownNameOffersTheNearestAndBadEntriesSayWhy) {
    auto read = [](const std::string &text) {
        return error_of([&] { room::parse_materials(text, "m.json", {"floor"}); });
    };
    struct Case {
        std::string text, message;
    };
    for (const Case &c : std::vector<Case>{
             {R"({"floor": "carpet on concrte"})",
              "m.json: floor: \"carpet on concrte\" is no material of the library; the closest: \"carpet on concrete\""},
             // Names that hold the word come first, nearest in spelling first (6, 6 and 7 edits).
             {R"({"floor": "curtains"})", "the closest: \"light curtains\", \"heavy curtains\", \"medium curtains\""},
             {R"({"floor": {"material": 3}})", "m.json: floor.material: expected the name of a material of the library"},
             {R"({"floor": {"material": "glass", "colour": 1}})", "m.json: floor.colour: unknown key"},
             {R"({"floor": {"material": "glass", "absorption": 2}})", "absorption"},
             {R"({"floor": 7})", "m.json: floor: expected an object with absorption"}})
        EXPECT_NE(read(c.text).find(c.message), std::string::npos) << c.text << "\ngot: " << read(c.text);
}

TEST(MaterialLibrary, AMalformedLibraryIsRefusedNamingTheEntry) {
    auto library = [](const std::string &entry) {
        return R"({"bands_hz": [63, 125, 250, 500, 1000, 2000, 4000, 8000], "sources": {"s": "A book, Table 1"},
                   "scattering_classes": {"smooth": {"value": 0.05, "surfaces": "flat"}}, "materials": [)" +
               entry + "]}";
    };
    std::string good = R"({"name": "tile", "category": "floors", "absorption": [0.01, 0.01, 0.01, 0.01, 0.01, )"
                       R"(0.02, 0.02, 0.02], "held_bands_hz": [63, 8000], "scattering": 0.05, "scattering_class": )"
                       R"("smooth", "source": "s", "source_entry": "Floors: tile"})";
    EXPECT_EQ(room::MaterialLibrary::parse(library(good), "lib.json").materials().at(0).name, "tile");
    struct Case {
        std::string from, to, message;
    };
    for (const Case &c : std::vector<Case>{
             {"0.01, 0.01, 0.01, 0.01, 0.01", "1.2, 0.01, 0.01, 0.01, 0.01", "lib.json \"tile\".absorption: expected 8"},
             {"0.02, 0.02, 0.02]", "0.02, 0.02]", "lib.json \"tile\".absorption: expected 8"},
             {"[63, 8000]", "[63, 16000]", "held_bands_hz: 16000 is not one of bands_hz"},
             {"\"source\": \"s\"", "\"source\": \"t\"", "source: \"t\" is not in sources"},
             {"\"scattering\": 0.05", "\"scattering\": -1", "scattering: expected a value in [0, 1]"},
             {"\"scattering_class\": \"smooth\"", "\"scattering_class\": \"rough\"", "\"rough\" is not in scattering"},
             {"\"source_entry\": \"Floors: tile\"", "\"source_entry\": \"\"", "source_entry: empty"},
             {", \"category\": \"floors\"", "", "lib.json \"tile\": no \"category\""}}) {
        std::string entry = good;
        entry.replace(entry.find(c.from), c.from.size(), c.to);
        std::string message = error_of([&] { room::MaterialLibrary::parse(library(entry), "lib.json"); });
        EXPECT_NE(message.find(c.message), std::string::npos) << c.to << "\ngot: " << message;
    }
    std::string twice = error_of([&] { room::MaterialLibrary::parse(library(good + ", " + good), "lib.json"); });
    EXPECT_NE(twice.find("\"tile\" is named twice"), std::string::npos) << twice;
}

} // namespace
