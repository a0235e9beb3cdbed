#include "room/early/early_echogram.h"

#include <stdexcept>

#include "room/geometry/spherical_harmonics.h"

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
            auto harmonics = real_spherical_harmonics(arrival.direction);
            for (size_t band = 0; band < pair.bands.size(); ++band) {
                BandEchogram &echogram = pair.bands[band];
                double energy = arrival.energy.at(band);
                echogram.echogram[bin] += energy;
                size_t count = echogram.harmonics.size() / echogram.echogram.size();
                for (size_t h = 0; h < count; ++h)
                    echogram.harmonics[bin * count + h] += energy * harmonics[h];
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
