/*
 * EarlyArrival: one specular reflection path's sound at a receiver, as an
 * image source gives it: when it arrives, with what energy in each band
 * (J/m² for a source that emits 1 J in the band, as the echogram's bins),
 * after which reflections, and from where.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "room/geometry/vec3.h"

namespace room {

struct EarlyArrival {
    double time = 0;                ///< s after the emission
    size_t order = 0;               ///< reflections; 0 is the direct sound
    std::vector<uint32_t> surfaces; ///< the material slot of each reflection, in the order met
    Vec3 direction;                 ///< unit, from the receiver towards where the sound comes from
    std::vector<double> energy;     ///< per band
};

} // namespace room
