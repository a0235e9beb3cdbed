/*
 * Levenberg–Marquardt: Gauss–Newton steps on a sum of squared residuals,
 * damped by Marquardt's scaling of the normal equations' diagonal. The
 * damping grows tenfold after a step that fails to lower the objective and
 * shrinks to a third after one that lowers it; three failures in a row mean
 * that even short steps raise it, i.e. the objective is at its optimum.
 */
#pragma once

#include <Eigen/Dense>
#include <algorithm>
#include <cstddef>

namespace room::fitting {

/// The step δ that solves (H + λ diag H) δ = −g, for residuals r with Jacobian J and a separable quadratic
/// term (a prior) of per-variable curvature c and gradient p: H = JᵀJ + diag(c), g = Jᵀr + p.
inline Eigen::VectorXd levenberg_marquardt_step(const Eigen::MatrixXd &jacobian, const Eigen::VectorXd &residual,
                                                const Eigen::VectorXd &curvature, const Eigen::VectorXd &gradient,
                                                double damping) {
    Eigen::MatrixXd h = jacobian.transpose() * jacobian;
    h.diagonal() += curvature;
    Eigen::VectorXd g = jacobian.transpose() * residual + gradient;
    h.diagonal() *= 1 + damping;
    return h.ldlt().solve(-g);
}

/// The damping λ between steps.
class MarquardtDamping {
public:
    double value() const { return m_value; }
    /// After a step that lowered the objective.
    void accepted() {
        m_refused = 0;
        m_value = std::max(m_value / 3, 1e-7);
    }
    /// After one that did not; true when that made three in a row (the optimum, to the objective's resolution).
    bool refused() {
        m_value *= 10;
        return ++m_refused == 3;
    }

private:
    double m_value = 1e-3;
    size_t m_refused = 0;
};

} // namespace room::fitting
