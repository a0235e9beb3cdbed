#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <unistd.h>

#include "output_file.h"
#include "room/acoustics/materials_file.h"
#include "room/calibration/calibration_report.h"
#include "room/calibration/calibration_request.h"
#include "room_calibration.h"
#include "room_options.h"
#include "scene_parameters.h"
#include "session.h"

namespace tool {
namespace {

/// Pair numbers from 1, as the report prints them.
std::vector<size_t> parse_holdout(const std::string &text) {
    std::vector<size_t> pairs;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');) {
        size_t used = 0;
        unsigned long number = 0;
        // Digits only: stoul reads "-1" as the largest number.
        bool digits = !item.empty() && std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; });
        try {
            number = digits ? std::stoul(item, &used) : 0;
        } catch (const std::exception &) {
            used = 0;
        }
        if (used != item.size() || number == 0 || item.empty())
            throw std::invalid_argument("--holdout: expected pair numbers from 1, e.g. \"2,5\", got \"" + text + "\"");
        pairs.push_back(number);
    }
    return pairs;
}

} // namespace

void run_calibration(const GlobalOptions &options, const CalibrationRequest &r) {
    if (r.out.empty())
        throw std::invalid_argument("--out: expected the file to write the fitted materials to, with --measured");
    BuiltScene built = r.scene->build("room fit", false);
    const room::RoomScene &scene = built.scene;
    room::calibration::CalibrationRequest request;
    request.run = *r.run;
    request.measured = r.measured;
    request.bands = r.bands;
    request.holdout = parse_holdout(r.holdout);
    request.prior_weight = r.prior_weight;
    room::calibration::CalibrationPlan plan = room::calibration::plan_calibration(request, scene);
    room::calibration::CalibrationSettings &settings = plan.settings;
    check_writable(r.out, "--out");
    if (isatty(STDERR_FILENO)) {
        settings.stage = [](const std::string &what) { std::fprintf(stderr, "\r\033[K%s", what.c_str()); };
        settings.progress = [&scene](const room::calibration::CalibrationStep &step) {
            std::fprintf(stderr, "\r\033[K%s", room::calibration::step_text(step, scene.bands).c_str());
        };
    }

    kelvane::PluginManager manager;
    load_model_plugin(manager, options.plugin_path);
    room::calibration::Calibration c = room::calibration::calibrate(manager, scene, plan.measurements, settings);
    if (settings.stage)
        std::fprintf(stderr, "\r\033[K");
    write_atomically(r.out, room::materials_text(c.materials), "--out");
    if (r.json)
        std::cout << room::calibration::calibration_json(c, built.shape->material_names()).dump(2) << std::endl;
    else
        room::calibration::print_calibration(std::cout, c, built.shape->material_names());
}

} // namespace tool
