/*
 * RoomReport: what a simulation measured beside what the classical
 * formulas predict. Per band, the room's predictions; per source and
 * receiver pair and band, the parameters of its echogram with their
 * standard errors; per band, their mean over the pairs. Any figure that
 * cannot be computed is absent with the reason; printed as a table (a dash)
 * or as JSON (null), never as a number.
 */
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "room/analysis/echogram_parameters.h"
#include "room/tracing/room_scene.h"
#include "room/tracing/tracer.h"

namespace room {

/// The room's figures in one band.
struct BandPrediction {
    double centre;
    double mean_absorption;
    Figure sabine, eyring, kuttruff;
    PathStatistics paths; ///< of every source's rays
};

struct PairBand {
    EchogramParameters parameters;
    double direct_energy, expected_direct_energy; ///< measured; Q e^(−m d) / (4π d²)
};

struct PairReport {
    size_t source, receiver;
    double distance;
    std::vector<PairBand> bands;
};

struct MeanBand {
    Figure edt, t20, t30, c50, c80, d50, ts;
    std::vector<std::pair<std::string, const Figure *>> figures() const {
        return {{"edt", &edt}, {"t20", &t20}, {"t30", &t30}, {"c50_db", &c50},
                {"c80_db", &c80}, {"d50", &d50},  {"ts_ms", &ts}};
    }
};

struct SurfaceArea {
    std::string name; ///< a wall or a mesh group
    double area;
};

struct RoomReport {
    RoomScene scene; ///< as simulated; its shape must outlive the report
    double volume, surface, mean_free_path_theory; ///< 4V/S
    std::vector<SurfaceArea> surfaces;             ///< per material, to check a model against its drawings
    TraceResult trace;
    std::vector<BandPrediction> bands;
    std::vector<PairReport> pairs;
    std::vector<MeanBand> mean; ///< per band, over the pairs

    /// "source 1 - receiver 2", or their names.
    std::string pair_name(size_t pair) const;
    /// One line per figure of a pair that is absent, with the reason (its bands together).
    std::vector<std::string> warnings() const;
};

RoomReport make_report(const RoomScene &scene, TraceResult trace);

void print_table(std::ostream &out, const RoomReport &report);

struct JsonContent {
    bool curves = false; ///< the echogram and the Schroeder curve of every pair and band
    bool early = false;  ///< every pair's early arrivals
};
nlohmann::json report_json(const RoomReport &report, const JsonContent &content = {});

/// The scene as it was simulated: the room, its groups' areas, positions, materials, bands and air.
nlohmann::json scene_json(const RoomScene &scene);

} // namespace room
