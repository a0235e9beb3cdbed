#include <cstdio>
#include <iostream>
#include <memory>
#include <sstream>
#include <unistd.h>

#include "output_file.h"
#include "room/acoustics/materials_file.h"
#include "room/calibration/calibration_report.h"
#include "room_calibration.h"
#include "room_options.h"
#include "session.h"

namespace tool {
namespace {

std::vector<size_t> parse_band_list(const std::string &text) {
    std::vector<size_t> bands;
    if (text.empty() || text == "all")
        return bands;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        size_t k = 0;
        while (k < room::band_count && std::to_string(int(room::band_centres[k])) != item)
            ++k;
        if (k == room::band_count)
            throw std::invalid_argument("--bands: expected \"all\" or octave bands among 125, 250, 500, 1000, 2000, "
                                        "4000, got \"" + text + "\"");
        bands.push_back(k);
    }
    return bands;
}

/// Pair numbers from 1, as the report prints them, to indices.
std::vector<size_t> parse_holdout(const std::string &text) {
    std::vector<size_t> pairs;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        size_t used = 0;
        unsigned long number = 0;
        try {
            number = std::stoul(item, &used);
        } catch (const std::exception &) {
            used = 0;
        }
        if (used != item.size() || number == 0 || item.empty())
            throw std::invalid_argument("--holdout: expected pair numbers from 1, e.g. \"2,5\", got \"" + text + "\"");
        pairs.push_back(number - 1);
    }
    return pairs;
}

room::calibration::FitQuantity parse_fit(const std::string &text) {
    if (text == "absorption")
        return room::calibration::FitQuantity::absorption;
    if (text == "scattering")
        return room::calibration::FitQuantity::scattering;
    if (text == "both")
        return room::calibration::FitQuantity::both;
    throw std::invalid_argument("--fit: expected absorption, scattering or both, got \"" + text + "\"");
}

std::vector<room::Material> start_materials(const CalibrationRequest &r, const room::RoomShape &shape) {
    if (!r.materials.empty())
        return room::load_materials(r.materials, shape.material_names());
    if (!r.mesh.empty())
        throw std::invalid_argument("--materials: expected a JSON file of the start materials by group with --mesh");
    room::Material m;
    m.absorption = parse_band_values(r.absorption, "--absorption");
    m.scattering = parse_band_values(r.scattering, "--scattering");
    m.specular_lobe_width = parse_band_values(r.lobe_width, "--lobe-width");
    std::vector<room::Material> materials;
    for (const std::string &name : shape.material_names()) {
        m.name = name;
        materials.push_back(m);
    }
    return materials;
}

} // namespace

void run_calibration(const GlobalOptions &options, const CalibrationRequest &r) {
    if (r.out.empty())
        throw std::invalid_argument("--out: expected the file to write the fitted materials to, with --measured");
    std::unique_ptr<room::RoomShape> shape = build_room_shape("room fit", r.shoebox, r.mesh);
    room::RoomScene scene;
    scene.shape = shape.get();
    scene.materials = start_materials(r, *shape);
    room::calibration::Measurements measurements = room::calibration::load_measurements(r.measured, *shape);
    check_writable(r.out, "--out");

    room::calibration::CalibrationSettings settings;
    settings.fit = parse_fit(r.quantity);
    settings.bands = parse_band_list(r.bands);
    settings.holdout = parse_holdout(r.holdout);
    settings.prior_weight = r.prior_weight;
    settings.trace.rays = r.rays;
    settings.trace.seed = r.seed;
    settings.trace.max_time = r.max_time;
    settings.max_iterations = r.iterations;
    settings.check.rays = r.check_rays;
    settings.check.seed = r.seed;
    if (isatty(STDERR_FILENO)) {
        settings.stage = [](const std::string &what) { std::fprintf(stderr, "\r\033[K%s", what.c_str()); };
        settings.progress = [](const room::calibration::CalibrationStep &step) {
            std::fprintf(stderr, "\r\033[Kfitting %d Hz: step %zu, objective %.4g JND²%s",
                         int(room::band_centres[step.band]), step.iteration, step.objective,
                         step.accepted ? "" : " (step refused, damping raised)");
        };
    }

    kelvane::PluginManager manager;
    load_model_plugin(manager, options.plugin_path);
    room::calibration::Calibration c = room::calibration::calibrate(manager, scene, measurements, settings);
    if (settings.stage)
        std::fprintf(stderr, "\r\033[K");
    write_atomically(r.out, room::materials_text(c.materials), "--out");
    if (r.json)
        std::cout << room::calibration::calibration_json(c, shape->material_names()).dump(2) << std::endl;
    else
        room::calibration::print_calibration(std::cout, c, shape->material_names());
}

} // namespace tool
