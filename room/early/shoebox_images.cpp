#include "room/early/shoebox_images.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace room {
namespace {

/// The image coordinate of `x` after `i` reflections between 0 and `side`.
double image_coordinate(double x, long i, double side) {
    return i % 2 == 0 ? x + double(i) * side : double(i + 1) * side - x;
}

/// An unfolded coordinate folded back into [0, side].
double fold(double u, double side) {
    double cell = std::floor(u / side), r = u - cell * side;
    return std::fmod(std::fabs(cell), 2.0) == 1.0 ? side - r : r;
}

struct Crossing {
    double t; ///< along the unfolded line, 0 at the image, 1 at the receiver
    int axis;
    long plane; ///< the unfolded wall at plane × side
};

/// The path of the image with reflections (i, j, k) per axis.
SpecularPath lattice_path(Vec3 size, Vec3 source, Vec3 receiver, const long index[3]) {
    Vec3 image;
    for (int a = 0; a < 3; ++a)
        image[a] = image_coordinate(source[a], index[a], size[a]);
    Vec3 line = receiver - image;
    double distance = length(line);
    std::vector<Crossing> crossings;
    for (int a = 0; a < 3; ++a) {
        long first = index[a] > 0 ? 1 : index[a] + 1, last = index[a] > 0 ? index[a] : 0;
        for (long n = first; n <= last && index[a] != 0; ++n)
            crossings.push_back({(double(n) * size[a] - image[a]) / line[a], a, n});
    }
    std::sort(crossings.begin(), crossings.end(), [](const Crossing &x, const Crossing &y) { return x.t < y.t; });
    SpecularPath path;
    path.points.push_back(source);
    for (const Crossing &c : crossings) {
        Vec3 unfolded = image + line * c.t, point;
        for (int a = 0; a < 3; ++a)
            point[a] = fold(unfolded[a], size[a]);
        bool upper = std::labs(c.plane) % 2 == 1;
        point[c.axis] = upper ? size[c.axis] : 0.0;
        path.points.push_back(point);
        path.materials.push_back(uint32_t(2 * c.axis + (upper ? 1 : 0)));
        path.cosines.push_back(std::fabs(line[c.axis]) / distance);
    }
    path.points.push_back(receiver);
    return path;
}

} // namespace

std::vector<SpecularPath> shoebox_paths(Vec3 size, Vec3 source, Vec3 receiver, size_t order) {
    std::vector<SpecularPath> paths;
    long n = long(order);
    for (long total = 0; total <= n; ++total)
        for (long i = -total; i <= total; ++i)
            for (long j = -(total - std::labs(i)); j <= total - std::labs(i); ++j) {
                long rest = total - std::labs(i) - std::labs(j);
                for (long k : {-rest, rest}) {
                    long index[3] = {i, j, k};
                    paths.push_back(lattice_path(size, source, receiver, index));
                    if (rest == 0)
                        break;
                }
            }
    return paths;
}

} // namespace room
