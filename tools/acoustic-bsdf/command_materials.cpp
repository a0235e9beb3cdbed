/*
 * `materials`: the library of common materials that a materials file names
 * instead of giving values; `materials show NAME`: one's values per band, its
 * scattering and the published table it comes from.
 */
#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "commands.h"
#include "room/acoustics/material_library.h"

namespace tool {
namespace {

/// Two decimals, or three where the source gives them (0.013).
std::string coefficient(double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(std::abs(value * 100 - std::round(value * 100)) < 1e-9 ? 2 : 3) << value;
    return text.str();
}

void list_materials(const room::MaterialLibrary &library, bool as_json) {
    if (as_json) {
        std::cout << library.to_json().dump() << "\n";
        return;
    }
    size_t width = 0;
    for (const room::LibraryMaterial &m : library.materials())
        width = std::max(width, m.name.size());
    for (const room::LibraryMaterial &m : library.materials())
        std::cout << std::left << std::setw(int(width) + 2) << m.name << m.category << "\n";
    std::cerr << "acoustic-bsdf: " << library.materials().size() << " materials from " << library.where()
              << "; `acoustic-bsdf materials show NAME` gives one's values and source" << std::endl;
}

void show_material(const room::MaterialLibrary &library, const room::LibraryMaterial &m, bool as_json) {
    if (as_json) {
        std::cout << library.entry_json(m).dump() << "\n";
        return;
    }
    std::ostringstream bands, absorption;
    bool held_any = false;
    for (size_t i = 0; i < library.bands_hz().size(); ++i) {
        int band = library.bands_hz()[i];
        bool held = std::count(m.held_bands_hz.begin(), m.held_bands_hz.end(), band) > 0;
        held_any |= held;
        bands << std::right << std::setw(7) << band << " ";
        absorption << std::right << std::setw(7) << coefficient(m.absorption[i]) << (held ? "*" : " ");
    }
    std::string band_row = bands.str();
    band_row.erase(band_row.find_last_not_of(' ') + 1);
    std::cout << m.name << " (" << m.category << ")\n"
              << "source: " << library.source_text(m) << ": \"" << m.source_entry << "\"\n"
              << "   band Hz " << band_row << "\n"
              << "absorption " << absorption.str() << "\n"
              << "scattering " << coefficient(m.scattering) << " in every band: the estimate for " << library.scattering_surfaces(m)
              << ", not a measurement\n";
    if (held_any)
        std::cout << "* not in the source: held from the neighbouring band\n";
}

} // namespace

void add_materials_command(CLI::App &app, const GlobalOptions &) {
    CLI::App *cmd = app.add_subcommand(
        "materials", "List the library of common materials that a materials file can name (\"floor\": \"carpet on "
                     "concrete\")");
    auto as_json = std::make_shared<bool>(false);
    cmd->add_flag("--json", *as_json, "Print every material, values and source, as a JSON array");
    cmd->footer("Examples:\n"
                "  acoustic-bsdf materials\n"
                "  acoustic-bsdf materials show carpet on concrete\n"
                "  acoustic-bsdf materials show \"heavy curtains\" --json");
    CLI::App *show = cmd->add_subcommand("show", "One material's absorption per band, its scattering and its source");
    auto name = std::make_shared<std::vector<std::string>>();
    show->add_option("name", *name, "The material's name, its words quoted together or not")->required();
    show->add_flag("--json", *as_json, "Print it as one JSON object");
    cmd->callback([cmd, as_json] {
        if (cmd->got_subcommand("show"))
            return;
        list_materials(room::MaterialLibrary::shipped(), *as_json);
    });
    show->callback([name, as_json] {
        std::string joined;
        for (const std::string &word : *name)
            joined += (joined.empty() ? "" : " ") + word;
        const room::MaterialLibrary &library = room::MaterialLibrary::shipped();
        show_material(library, library.find(joined, "materials show"), *as_json);
    });
}

} // namespace tool
