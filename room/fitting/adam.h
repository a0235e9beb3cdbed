/*
 * Adam (Kingma and Ba 2015): gradient descent with per-parameter steps from
 * running means of the gradient and of its square, bias-corrected.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace room::wavefront {

class Adam {
public:
    explicit Adam(size_t parameters, double learning_rate = 0.02, double beta1 = 0.9, double beta2 = 0.999)
        : m_rate(learning_rate), m_beta1(beta1), m_beta2(beta2), m_mean(parameters, 0.0), m_square(parameters, 0.0) {}

    /// Moves `x` against `gradient`.
    void step(std::vector<double> &x, const std::vector<double> &gradient) {
        ++m_steps;
        double correction1 = 1 - std::pow(m_beta1, double(m_steps)), correction2 = 1 - std::pow(m_beta2, double(m_steps));
        for (size_t i = 0; i < x.size(); ++i) {
            m_mean[i] = m_beta1 * m_mean[i] + (1 - m_beta1) * gradient[i];
            m_square[i] = m_beta2 * m_square[i] + (1 - m_beta2) * gradient[i] * gradient[i];
            x[i] -= m_rate * (m_mean[i] / correction1) / (std::sqrt(m_square[i] / correction2) + 1e-12);
        }
    }

    /// Starts afresh with the step length scaled by `factor`, e.g. after a
    /// step that went past the optimum.
    void restart(double factor) {
        m_rate *= factor;
        std::fill(m_mean.begin(), m_mean.end(), 0.0);
        std::fill(m_square.begin(), m_square.end(), 0.0);
        m_steps = 0;
    }
    double rate() const { return m_rate; }

private:
    double m_rate, m_beta1, m_beta2;
    std::vector<double> m_mean, m_square;
    size_t m_steps = 0;
};

} // namespace room::wavefront
