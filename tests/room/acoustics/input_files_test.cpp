/*
 * The simulator's input files read strictly: duplicate keys and numbers out
 * of range are errors naming the file and the key; decay targets, directivity
 * tables and positions are checked for what a room could have; the library of
 * materials holds only such materials, each with its source, and a materials
 * file that names one reads as its published values typed out by hand.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "room/acoustics/decay_targets_file.h"
#include "room/acoustics/directivity.h"
#include "files/json_file.h"
#include "room/acoustics/material_library.h"
#include "room/acoustics/materials_file.h"
#include "room/tracing/positions_file.h"

namespace {

struct Bad {
    std::string text, message;
};

template <typename Read> void expect_errors(const std::vector<Bad> &cases, Read read) {
    for (const Bad &c : cases) {
        try {
            read(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::invalid_argument &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << "for " << c.text << "\ngot: " << e.what();
        }
    }
}

TEST(JsonFile, DuplicateKeysAndNumbersOutOfRangeNameTheirKey) {
    expect_errors({{R"({"a": {"b": 1, "b": 2}})", "f.json: a.b: duplicate key"},
                   {R"({"a": 1, "a": 1})", "f.json: a: duplicate key"},
                   {R"({"a": [1, 1e999]})", "f.json: a[1]: number out of range: 1e999"},
                   {R"({"floor": {"absorption": [0.1, {"x": -1e400}]}})",
                    "f.json: floor.absorption[1].x: number out of range: -1e400"},
                   {"1e999", "f.json: the document: number out of range"},
                   {R"({"a": )", "f.json: not valid JSON: parse error at line 1, column 7"},
                   {"{\n\"a\": 1,\n}", "f.json: not valid JSON: parse error at line 3, column 1"}},
                  [](const std::string &text) { room::parse_json(text, "f.json"); });
    // Keys may repeat in different objects.
    nlohmann::json ok = room::parse_json(R"({"a": {"x": 1}, "b": {"x": 2}, "c": [{"x": 3}, {"x": 4}]})", "f.json");
    EXPECT_EQ(ok["c"][1]["x"], 4);
}

TEST(MaterialsFile, DuplicateGroupsAndValuesOutOfRangeAreErrors) {
    expect_errors({{R"({"floor": {"absorption": 0.1}, "floor": {"absorption": 0.2}, "default": {}})",
                    "m.json: floor: duplicate key"},
                   {R"({"floor": {"absorption": 0.1, "absorption": 0.3}, "default": {}})",
                    "m.json: floor.absorption: duplicate key"},
                   {R"({"default": {"absorption": 1e999}})", "m.json: default.absorption: number out of range"},
                   {R"({"default": {"specular_lobe_width": 0}})",
                    "m.json: default: specular_lobe_width at 125 Hz: expected a finite number above 0, got 0"},
                   // Third octaves whose octave's mean (0.3) would pass: each is checked in its own band.
                   {R"({"default": {"absorption": [0.5, -0.1, 0.5, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1,
                                                   0.1, 0.1, 0.1, 0.1, 0.1, 0.1]}})",
                    "m.json: default: absorption at 125 Hz: expected a number in [0, 1], got -0.1"}},
                  [](const std::string &text) { room::parse_materials(text, "m.json", {"walls", "floor"}); });
}

TEST(MaterialsFile, FillsTheGroupsItDoesNotNameFromTheCommandLine) {
    room::MaterialsFill fill{room::Material::uniform(room::BandSet::octaves(), 0.4, 0.5), {}};
    std::vector<room::Material> materials =
        room::parse_materials(R"({"floor": {"absorption": 0.05}})", "m.json", {"walls", "floor", "ceiling"},
                              room::BandSet::octaves(), &fill);
    EXPECT_EQ(fill.filled, (std::vector<std::string>{"walls", "ceiling"}));
    EXPECT_EQ(materials[0].absorption, room::all_bands(0.4));
    EXPECT_EQ(materials[1].absorption, room::all_bands(0.05));
    EXPECT_EQ(materials[2].name, "ceiling");
    room::MaterialsFill again{fill.material, {}};
    EXPECT_THROW(room::parse_materials(R"({"default": {"absorption": 0.05}})", "m.json", {"walls"},
                                       room::BandSet::octaves(), &again),
                 std::invalid_argument);
}

TEST(DecayTargetsFile, RefusesCurvesNoRoomCouldHave) {
    expect_errors({{R"({"decay_db": [0]})", "t.json: decay_db: one bin is no decay"},
                   {R"({"decay_db": [0, 0, 0, 0, 0, -0.5]})", "t.json: decay_db: falls only to -0.5 dB"},
                   {R"({"decay_db": [-40, -41, -60]})", "t.json: decay_db: starts at -40 dB"},
                   {R"({"decay_db": [0, -5, 30, -20]})", "t.json: decay_db[2] is 30 dB; expected levels between"},
                   {R"({"decay_db": [0, -5, -1e6]})", "t.json: decay_db[2] is -1e+06 dB"},
                   {R"({"decay_db": [0, -5, -15, -3, -20]})",
                    "t.json: decay_db[3] is -3 dB, above the -15 dB before it; a decay curve does not rise"},
                   {R"({"decay_db": [0, -20], "bands": []})", "t.json: expected \"decay_db\" or \"bands\", one of them"},
                   {R"({"bands": [{"band_hz": 500, "decay_db": [0, -20]}, {"band_hz": 500, "decay_db": [0, -30]}]})",
                    "t.json: bands[1]: band_hz 500 given twice"},
                   {R"({"bands": [{"band_hz": 600, "decay_db": [0, -20]}]})",
                    "t.json: bands[0]: expected \"band_hz\" among 125, 250, 500, 1000, 2000, 4000"},
                   {R"({"decay_db": [0, -20], "bin_width": 0.01})", "t.json: expected 1 ms bins"},
                   {R"({"decay": [0, -20]})", "t.json: decay: unknown key"}},
                  [](const std::string &text) { room::parse_decay_targets(text, "t.json"); });
    room::DecayTargets thirds = room::parse_decay_targets(
        R"({"bands": [{"band_hz": 160, "decay_db": [0, -0.4, -20.5]}]})", "t.json", room::BandSet::thirds());
    EXPECT_EQ(thirds.curve(2), (std::vector<double>{0, -0.4, -20.5}));
    EXPECT_THROW(thirds.curve(0), std::invalid_argument);
}

TEST(DirectivityFile, ChecksItsTableAndMapsItsBands) {
    const room::BandSet octaves = room::BandSet::octaves();
    expect_errors({{R"({"angles_deg": [10, 180], "gain_db": [0, -3]})", "d.json: angles_deg: expected angles rising from 0 to 180"},
                   {R"({"angles_deg": [0, 90, 90, 180], "gain_db": [0, -3, -3, -6]})", "angles rising"},
                   {R"({"angles_deg": [0, 180], "gain_db": [0]})", "d.json: gain_db: expected one finite number per angle (2)"},
                   {R"({"angles_deg": [0, 180], "gain_db": [0, -3], "bands": []})", "one of them"},
                   {R"({"angles_deg": [0, 180], "bands": [{"band_hz": 125, "gain_db": [0, -3]}]})",
                    "d.json: bands: 1 values (octave bands 125 Hz) give none for the 250 Hz band"},
                   {R"({"angles": [0, 180]})", "d.json: expected an object with \"angles_deg\""}},
                  [&](const std::string &text) { room::parse_directivity(text, "d.json", octaves); });

    // Octave gains onto third octaves: each third takes its octave's table.
    room::Directivity d = room::parse_directivity(
        R"({"angles_deg": [0, 180], "bands": [{"band_hz": 125, "gain_db": [0, 0]}, {"band_hz": 250, "gain_db": [0, -3]},
            {"band_hz": 500, "gain_db": [0, -6]}, {"band_hz": 1000, "gain_db": [0, -9]}, {"band_hz": 2000, "gain_db": [0, -12]},
            {"band_hz": 4000, "gain_db": [0, -15]}]})",
        "d.json", room::BandSet::thirds());
    ASSERT_EQ(d.bands(), 18u);
    EXPECT_DOUBLE_EQ(d.factor(0, -1), 1.0) << "an omnidirectional 100 Hz third";
    double back = std::pow(10.0, -0.6); // 500 Hz: the gain at the back, relative to the front
    EXPECT_NEAR(d.factor(7, -1) / d.factor(7, 1), back, 1e-12);
}

TEST(PositionsFile, ReadsNamesPositionsAndDirectivitiesBesideIt) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("positions_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "speaker.json") << R"({"angles_deg": [0, 180], "gain_db": [0, -10]})";
    room::Positions p = room::parse_positions(
        R"({"sources": [{"name": "S1", "position": [1, 2, 3], "directivity": "speaker.json", "front": [0, 1, 0]}],
            "receivers": [{"position": [4, 5, 6]}, {"name": "R2", "position": [7, 8, 9]}]})",
        "p.json", dir.string(), room::BandSet::octaves());
    ASSERT_EQ(p.sources.size(), 1u);
    ASSERT_EQ(p.receivers.size(), 2u);
    EXPECT_EQ(p.sources[0].name, "S1");
    EXPECT_EQ(p.sources[0].position.z, 3);
    EXPECT_EQ(p.sources[0].front.y, 1);
    ASSERT_TRUE(p.sources[0].directivity);
    EXPECT_NEAR(p.sources[0].directivity->factor(0, -1) / p.sources[0].directivity->factor(0, 1), 0.1, 1e-12);
    EXPECT_EQ(p.receivers[1].name, "R2");
    EXPECT_EQ(p.receivers[0].name, "");
    std::filesystem::remove_all(dir);

    expect_errors({{R"({"sources": [{"position": [1, 2]}]})", "p.json: sources[0].position: expected three numbers"},
                   {R"({"sources": [{"place": [1, 2, 3]}]})", "p.json: sources[0]: expected an object with a \"position\""},
                   {R"({"receivers": [{"position": [1, 2, 3], "radius": 1}]})", "p.json: receivers[0].radius: unknown key"},
                   {R"({"receivers": [{"position": [1, 2, 3]}], "receivers": []})", "p.json: receivers: duplicate key"},
                   {R"({"sources": [{"position": [1, 2, 3], "directivity": "missing.json"}]})",
                    "missing.json: cannot read the directivity file"},
                   {R"({"microphones": []})", "p.json: microphones: unknown key"}},
                  [](const std::string &text) { room::parse_positions(text, "p.json", ".", room::BandSet::octaves()); });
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
    expect_errors(
        {{R"({"floor": "carpet on concrte"})",
          "m.json: floor: \"carpet on concrte\" is no material of the library; the closest: \"carpet on concrete\""},
         // Names that hold the word come first, nearest in spelling first (6, 6 and 7 edits).
         {R"({"floor": "curtains"})", "the closest: \"light curtains\", \"heavy curtains\", \"medium curtains\""},
         {R"({"floor": {"material": 3}})", "m.json: floor.material: expected the name of a material of the library"},
         {R"({"floor": {"material": "glass", "colour": 1}})", "m.json: floor.colour: unknown key"},
         {R"({"floor": {"material": "glass", "absorption": 2}})", "absorption"},
         {R"({"floor": 7})", "m.json: floor: expected an object with absorption"}},
        [](const std::string &text) { room::parse_materials(text, "m.json", {"floor"}); });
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
    std::vector<Bad> cases;
    for (auto [from, to, message] : std::vector<std::array<std::string, 3>>{
             {"0.01, 0.01, 0.01, 0.01, 0.01", "1.2, 0.01, 0.01, 0.01, 0.01", "lib.json \"tile\".absorption: expected 8"},
             {"0.02, 0.02, 0.02]", "0.02, 0.02]", "lib.json \"tile\".absorption: expected 8"},
             {"[63, 8000]", "[63, 16000]", "held_bands_hz: 16000 is not one of bands_hz"},
             {"\"source\": \"s\"", "\"source\": \"t\"", "source: \"t\" is not in sources"},
             {"\"scattering\": 0.05", "\"scattering\": -1", "scattering: expected a value in [0, 1]"},
             {"\"scattering_class\": \"smooth\"", "\"scattering_class\": \"rough\"", "\"rough\" is not in scattering"},
             {"\"source_entry\": \"Floors: tile\"", "\"source_entry\": \"\"", "source_entry: empty"},
             {", \"category\": \"floors\"", "", "lib.json \"tile\": no \"category\""}}) {
        std::string entry = good;
        entry.replace(entry.find(from), from.size(), to);
        cases.push_back({library(entry), message});
    }
    cases.push_back({library(good + ", " + good), "\"tile\" is named twice"});
    expect_errors(cases, [](const std::string &text) { room::MaterialLibrary::parse(text, "lib.json"); });
}

} // namespace
