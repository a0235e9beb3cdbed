#include "room/early/early_echogram.h"

#include <stdexcept>

namespace room {

void add_early_arrivals(TraceResult &trace, std::vector<std::vector<EarlyArrival>> arrivals) {
    if (arrivals.size() != trace.pairs.size())
        throw std::invalid_argument("early arrivals: expected one list per pair of the trace");
    for (size_t p = 0; p < trace.pairs.size(); ++p) {
        PairTrace &pair = trace.pairs[p];
        for (EarlyArrival &arrival : arrivals[p]) {
            size_t bin = size_t(arrival.time / trace.bin_width);
            if (pair.bands.empty() || bin >= pair.bands[0].echogram.size())
                continue;
            for (size_t band = 0; band < pair.bands.size(); ++band) {
                BandEchogram &echogram = pair.bands[band];
                double energy = arrival.energy.at(band);
                echogram.echogram[bin] += energy;
                for (std::vector<double> &batch : echogram.batches)
                    batch[bin] += energy / double(echogram.batches.size());
                if (arrival.order == 0)
                    echogram.direct_energy += energy;
            }
            pair.early.push_back(std::move(arrival));
        }
    }
}

} // namespace room
