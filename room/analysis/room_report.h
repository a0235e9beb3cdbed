/*
 * RoomReport: per band, what the simulation measured beside what the
 * classical formulas predict; printed as a table or as JSON.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "room/analysis/decay_analysis.h"
#include "room/tracing/room_scene.h"
#include "room/tracing/tracer.h"

namespace room {

struct BandReport {
    double centre;
    DecayParameters decay;
    double mean_absorption, sabine, eyring, kuttruff;
    double mean_free_path, free_path_relative_variance;
    double direct_energy, expected_direct_energy; ///< measured; 1/(4π d²) with air
    double mean_bounce_weight;
};

struct SurfaceArea {
    std::string name; ///< a wall or a mesh group
    double area;
};

struct RoomReport {
    double volume, surface, mean_free_path_theory; ///< 4V/S
    std::vector<SurfaceArea> surfaces;             ///< per material, to check a model against its drawings
    double source_distance;
    TraceResult trace;
    std::vector<BandReport> bands;
};

RoomReport make_report(const RoomScene &scene, TraceResult trace);

void print_table(std::ostream &out, const RoomReport &report);
nlohmann::json report_json(const RoomReport &report, bool with_echograms);

} // namespace room
