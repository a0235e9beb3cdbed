/*
 * The library of common materials shipped with the tool (data/materials.json;
 * installed as PREFIX/share/acoustic-bsdf/materials.json and beside the Python
 * module): each an absorption per octave 63 Hz to 8 kHz from a published
 * table, bands the table does not give held from their neighbour, a
 * scattering value, and its source. A materials file names one where it would
 * give values ("floor": "carpet on concrete").
 */
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace room {

struct LibraryMaterial {
    std::string name, category;
    std::vector<double> absorption;     ///< one per band of MaterialLibrary::bands_hz
    std::vector<int> held_bands_hz;     ///< bands the source gives no value for: held from the neighbour
    double scattering = 0;
    std::string scattering_class;       ///< a key of MaterialLibrary::scattering_classes
    std::string source, source_entry;   ///< a key of MaterialLibrary::sources; the row as the source prints it
};

class MaterialLibrary {
public:
    /// The library the tool ships, read once from material_library_path().
    static const MaterialLibrary &shipped();
    /// Throws std::invalid_argument naming `where` and the entry unless the text is a well-formed library.
    static MaterialLibrary parse(const std::string &text, const std::string &where);

    const std::string &where() const { return m_where; }
    const std::vector<int> &bands_hz() const { return m_bands_hz; }
    const std::vector<LibraryMaterial> &materials() const { return m_materials; }
    /// The full reference of a material's source.
    const std::string &source_text(const LibraryMaterial &material) const;
    /// What a scattering class covers, e.g. "flat, smooth surfaces (glass, ...)".
    const std::string &scattering_surfaces(const LibraryMaterial &material) const;

    /// One material as `acoustic-bsdf materials --json` prints it: its fields, with the bands, the source's
    /// reference and the surfaces of its scattering class written out.
    nlohmann::json entry_json(const LibraryMaterial &material) const;
    /// Every material so, in order.
    nlohmann::json to_json() const;

    /// The material of that name (in any case; the library's names are lower case); throws std::invalid_argument naming `where`, the name and the closest names.
    const LibraryMaterial &find(const std::string &name, const std::string &where) const;
    /// The `count` names nearest to `name`: those that contain it first, then by edit distance.
    std::vector<std::string> closest_names(const std::string &name, size_t count = 3) const;

private:
    std::string m_where;
    std::vector<int> m_bands_hz;
    std::vector<LibraryMaterial> m_materials;
    nlohmann::json m_sources, m_scattering_classes;
};

/// Where the library is read from: $ACOUSTIC_BSDF_MATERIALS; else materials.json beside the program or the
/// module that holds this code, or in ../share/acoustic-bsdf/ from there (make install's layout); else the
/// source tree's data/materials.json.
std::string material_library_path();

} // namespace room
