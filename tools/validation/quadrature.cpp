/*
 * Integrates a function over grid cells breadth-first, so the integrand is called once per
 * refinement level rather than once per cell. The starting cells are estimated first; each pass
 * then splits the pending cells, estimates the children in one batch and compares them with their
 * parents. Settled pieces add to their grid cell's total, while the children of the others become
 * the next pass's parents with their estimates kept.
 */
#include "quadrature.h"

#include <cmath>

namespace validation {
namespace {

// 4-point Gauss-Legendre on [0, 1]
constexpr double node[4] = {0.0694318442029737, 0.3300094782075719, 0.6699905217924281, 0.9305681557970263};
constexpr double weight[4] = {0.1739274225687269, 0.3260725774312731, 0.3260725774312731, 0.1739274225687269};
constexpr int rule_points = 16;

// A rectangle of the unit square; `bin` is the row-major index of the grid cell it descends from,
// inherited through every split.
struct Cell {
    double u0, u1, v0, v1;
    int bin, depth;
    double estimate;
    double area() const { return (u1 - u0) * (v1 - v0); }
};

void append_rule_points(const Cell &c, std::vector<Point> &points) {
    for (double a : node)
        for (double b : node)
            points.push_back({c.u0 + a * (c.u1 - c.u0), c.v0 + b * (c.v1 - c.v0)});
}

// `values` must keep the order of append_rule_points, v varying fastest. The weights sum to 1, so
// a constant 1 over a 0.1 x 0.05 cell gives 0.005.
double apply_rule(const Cell &c, const double *values) {
    double sum = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            sum += weight[i] * weight[j] * values[4 * i + j];
    return sum * c.area();
}

/// Fills each cell's estimate with one batched call.
void estimate(std::vector<Cell> &cells, const BatchIntegrand &f) {
    std::vector<Point> points;
    points.reserve(cells.size() * rule_points);
    for (const Cell &c : cells)
        append_rule_points(c, points);
    // The integrand is not called on an empty batch, as with a grid of no rows.
    std::vector<double> values = points.empty() ? std::vector<double>{} : f(points);
    for (size_t i = 0; i < cells.size(); ++i)
        cells[i].estimate = apply_rule(cells[i], values.data() + i * rule_points);
}

std::array<Cell, 4> quarters(const Cell &c) {
    double um = 0.5 * (c.u0 + c.u1), vm = 0.5 * (c.v0 + c.v1);
    int d = c.depth + 1;
    return {Cell{c.u0, um, c.v0, vm, c.bin, d, 0}, Cell{c.u0, um, vm, c.v1, c.bin, d, 0},
            Cell{um, c.u1, c.v0, vm, c.bin, d, 0}, Cell{um, c.u1, vm, c.v1, c.bin, d, 0}};
}

} // namespace

std::vector<double> integrate_cells(int rows, int cols, const BatchIntegrand &f,
                                    const QuadratureTolerance &tolerance) {
    std::vector<Cell> pending;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            pending.push_back({double(r) / rows, double(r + 1) / rows, double(c) / cols, double(c + 1) / cols,
                               r * cols + c, 0, 0});
    estimate(pending, f);

    std::vector<double> integral(size_t(rows) * cols, 0.0);
    while (!pending.empty()) {
        std::vector<Cell> children;
        children.reserve(pending.size() * 4);
        for (const Cell &c : pending)
            for (const Cell &q : quarters(c))
                children.push_back(q);
        estimate(children, f);

        std::vector<Cell> next;
        for (size_t i = 0; i < pending.size(); ++i) {
            const Cell &parent = pending[i];
            // Children were appended four per parent in pending order, so parent 2 owns entries 8
            // to 11.
            const Cell *kids = &children[4 * i];
            double refined = kids[0].estimate + kids[1].estimate + kids[2].estimate + kids[3].estimate;
            double allowed = tolerance.relative * std::fabs(refined) + tolerance.absolute * parent.area();
            // With max_depth 7, a parent at depth 6 is accepted regardless. This also ends
            // refinement where the estimates are NaN, since that comparison is false.
            if (std::fabs(refined - parent.estimate) <= allowed || parent.depth + 1 >= tolerance.max_depth)
                integral[parent.bin] += refined;
            else
                next.insert(next.end(), kids, kids + 4);
        }
        pending = std::move(next);
    }
    return integral;
}

} // namespace validation
