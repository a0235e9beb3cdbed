/*
 * Adaptive cubature of a function over the cells of a grid on the unit
 * square. The function is called on batches of points, so that an array
 * variant can evaluate a whole refinement level in one call.
 */
#pragma once

#include <array>
#include <functional>
#include <vector>

namespace validation {

using Point = std::array<double, 2>;
/// Values of the integrand at each point of the batch.
using BatchIntegrand = std::function<std::vector<double>(const std::vector<Point> &)>;

struct QuadratureTolerance {
    // Single-precision evaluation of a narrow lobe is noisy at about 1e-4
    // point to point, which a 16-point rule averages down.
    double relative = 5e-5;  ///< of each refined piece
    double absolute = 1e-9;  ///< per unit area
    int max_depth = 7;       ///< halvings of a cell's side; ends refinement along a jump
};

/// Integral of f over each cell of a rows x cols grid of [0,1]^2, row-major
/// (row along the first coordinate). Each cell is refined by quarters until
/// a 4x4 Gauss-Legendre rule and the sum of its four children agree.
std::vector<double> integrate_cells(int rows, int cols, const BatchIntegrand &f,
                                    const QuadratureTolerance &tolerance = {});

} // namespace validation
