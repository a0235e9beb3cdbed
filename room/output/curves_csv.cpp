#include "room/output/curves_csv.h"

#include <cmath>
#include <cstdio>
#include <sstream>

namespace room {

std::string curves_csv(const RoomReport &report, size_t pair_index) {
    const PairReport &pair = report.pairs.at(pair_index);
    const PairTrace &traced = report.trace.pair(pair.source, pair.receiver);
    const BandSet &bands = report.scene.bands;
    std::ostringstream csv;
    csv << "time_s";
    for (size_t b = 0; b < bands.size(); ++b)
        csv << ",echogram_" << bands.centre(b);
    for (size_t b = 0; b < bands.size(); ++b)
        csv << ",schroeder_db_" << bands.centre(b);
    csv << "\n";
    size_t bins = traced.bands.empty() ? 0 : traced.bands[0].echogram.size();
    char number[32];
    for (size_t bin = 0; bin < bins; ++bin) {
        std::snprintf(number, sizeof number, "%.6g", double(bin) * report.trace.bin_width);
        csv << number;
        for (const BandEchogram &band : traced.bands) {
            std::snprintf(number, sizeof number, "%.9g", band.echogram[bin]);
            csv << "," << number;
        }
        for (const PairBand &band : pair.bands) {
            const DecayParameters &decay = band.parameters.decay;
            csv << ",";
            if (bin >= decay.arrival && bin - decay.arrival < decay.decay.size() &&
                std::isfinite(decay.decay[bin - decay.arrival])) {
                std::snprintf(number, sizeof number, "%.6g", decay.decay[bin - decay.arrival]);
                csv << number;
            }
        }
        csv << "\n";
    }
    return csv.str();
}

} // namespace room
