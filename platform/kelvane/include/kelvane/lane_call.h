/*
 * LaneCall: one operation of a BSDF (eval, pdf or sample) on many lanes,
 * given and returned as plain float arrays, one array per coordinate or
 * channel, in the variant the BSDF was built for: one call on arrays of all
 * lanes in an array variant, a loop of plain calls in a scalar one. The
 * inputs the operation needs are copied in once, so that the call can be
 * repeated (to time it); with gradients, each run also differentiates the
 * mean result with respect to every differentiable parameter of the BSDF.
 *
 * Directions are in the local shading frame, +z the normal; the sample
 * numbers u[0], (u[1], u[2]) are those of BSDF::sample.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kelvane/export.h"
#include "kelvane/object.h"

namespace kelvane {

enum class LaneOperation { eval, pdf, sample };

/// "eval", "pdf" or "sample"; throws std::invalid_argument naming them for any other name.
KELVANE_EXPORT LaneOperation lane_operation(std::string_view name);

struct LaneInputs {
    std::vector<float> wi[3], wo[3]; ///< directions, by coordinate
    std::vector<float> u[3];         ///< sample numbers
    size_t size() const { return wi[0].size(); }
};

struct LaneOutputs {
    std::vector<std::vector<float>> value; ///< per channel: eval's value, or sample's weight
    std::vector<float> pdf;                ///< pdf's density, or that of the sampled direction
    std::vector<float> wo[3];              ///< sample: the direction drawn
    std::vector<uint32_t> lobe;            ///< sample: the lobe drawn
};

/// The adjoint of one parameter, summed over its variables (channels).
struct ParameterGradient {
    std::string name;
    float value;
};

class KELVANE_EXPORT LaneCall {
public:
    /// Throws std::invalid_argument when the inputs' arrays differ in length
    /// or are empty, when `bsdf` is no BSDF, or when gradients are asked of a
    /// scalar variant or of sample.
    LaneCall(Object *bsdf, LaneOperation operation, const LaneInputs &inputs, bool gradients = false);
    ~LaneCall();
    LaneCall(const LaneCall &) = delete;
    LaneCall &operator=(const LaneCall &) = delete;

    /// Runs the operation on every lane; its results are computed (not read back).
    void run();
    /// The results of the last run, read back.
    LaneOutputs outputs() const;
    /// The gradient of the last run's mean result with respect to each
    /// parameter of the BSDF, in the order it reports them.
    const std::vector<ParameterGradient> &gradients() const;

    size_t lanes() const;
    const std::string &variant() const;

    struct Implementation;

private:
    std::unique_ptr<Implementation> m_implementation;
};

} // namespace kelvane
