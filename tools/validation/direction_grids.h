/*
 * Two partitions of the outgoing directions above the surface into cells,
 * each a rows x cols grid on the unit square (u along rows, v along cols):
 *
 *  - outgoing: (cos theta_o, phi_o), equal-area cells, for broad lobes;
 *  - half vector: the half vector h of (wi, wo) with tan theta_h = alpha *
 *    sqrt(u / (1 - u)) and phi_h = 2 pi v, so that a lobe of width alpha
 *    spreads over many cells however narrow it is.
 *
 * Local frame, +z the normal. A grid maps a point of the square to a
 * direction with the Jacobian d omega_o / (du dv), and a direction back to
 * its cell.
 */
#pragma once

#include <array>
#include <optional>

namespace validation {

using Vec3 = std::array<double, 3>;

struct GridPoint {
    Vec3 wo;
    double jacobian; ///< 0 where the point names no direction above the surface
};

class DirectionGrid {
public:
    enum class Kind { outgoing, half_vector };

    static DirectionGrid outgoing(int rows, int cols);
    static DirectionGrid half_vector(int rows, int cols, const Vec3 &wi, double alpha);

    Kind kind() const { return m_kind; }
    int rows() const { return m_rows; }
    int cols() const { return m_cols; }
    int cells() const { return m_rows * m_cols; }
    const char *name() const { return m_kind == Kind::outgoing ? "wo" : "h"; }

    GridPoint point(double u, double v) const;
    /// Row-major cell index of a direction above the surface; none otherwise.
    std::optional<int> cell_of(const Vec3 &wo) const;

private:
    DirectionGrid(Kind kind, int rows, int cols, const Vec3 &wi, double alpha)
        : m_kind(kind), m_rows(rows), m_cols(cols), m_wi(wi), m_alpha(alpha) {}
    int cell(double u, double v) const;

    Kind m_kind;
    int m_rows, m_cols;
    Vec3 m_wi;
    double m_alpha;
};

} // namespace validation
