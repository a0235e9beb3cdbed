#include "room/geometry/spherical_harmonics.h"

#include <cmath>

namespace room {

std::array<double, harmonic_count(most_ambisonic_order)> real_spherical_harmonics(Vec3 d) {
    const double x = d.x, y = d.y, z = d.z;
    const double s3 = std::sqrt(3.0), s15 = std::sqrt(15.0), s5_8 = std::sqrt(5.0 / 8), s3_8 = std::sqrt(3.0 / 8);
    return {1.0,
            y, z, x,
            s3 * x * y, s3 * y * z, (3 * z * z - 1) / 2, s3 * x * z, s3 / 2 * (x * x - y * y),
            s5_8 * y * (3 * x * x - y * y), s15 * x * y * z, s3_8 * y * (5 * z * z - 1), z * (5 * z * z - 3) / 2,
            s3_8 * x * (5 * z * z - 1), s15 / 2 * z * (x * x - y * y), s5_8 * x * (x * x - 3 * y * y)};
}

} // namespace room
