/*
 * LaneCall: one operation of a BSDF (eval, pdf or sample) on many lanes,
 * given and returned as plain float arrays, one array per coordinate or
 * channel, in the variant the BSDF was built for: one call on arrays of all
 * lanes in an array variant, a loop of plain calls in a scalar one. The
 * inputs the operation needs are copied in once, so that the call can be
 * repeated (to time it); with gradients, each run also differentiates the
 * mean result, or the sum of the results times per-lane weights, with
 * respect to every differentiable parameter of the BSDF and, when asked,
 * to each lane's directions.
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

#include "kelvane/bsdf_context.h"
#include "kelvane/export.h"
#include "kelvane/object.h"

namespace kelvane {

enum class LaneOperation { eval, pdf, sample };

/// "eval", "pdf" or "sample"; throws std::invalid_argument naming them for any other name.
KELVANE_EXPORT LaneOperation lane_operation(std::string_view name);

struct LaneInputs {
    std::vector<float> wi[3], wo[3]; ///< directions, by coordinate
    std::vector<float> u[3];         ///< sample numbers
    /// With gradients, per channel of the result that is differentiated
    /// (eval's value, pdf's density, sample's weight): each lane's weight in
    /// the sum. Empty: the mean of every result instead (not for sample).
    std::vector<std::vector<float>> weights;
    size_t size() const { return wi[0].size(); }
};

struct LaneOutputs {
    std::vector<std::vector<float>> value; ///< per channel: eval's value, or sample's weight
    std::vector<float> pdf;                ///< pdf's density, or that of the sampled direction
    std::vector<float> wo[3];              ///< sample: the direction drawn
    std::vector<uint32_t> lobe;            ///< sample: the lobe drawn
    std::vector<float> eta;                ///< sample: the relative index of refraction
    std::vector<uint32_t> flags;           ///< sample: the flags of the lobe drawn
    /// With direction gradients, per lane: d/d(wi) and (eval, pdf) d/d(wo).
    std::vector<float> d_wi[3], d_wo[3];
};

/// The adjoint of one parameter.
struct ParameterGradient {
    std::string name;
    float value; ///< summed over its variables and their elements
    /// Per variable (channel): one element for a uniform value, one per lane
    /// for a per-lane texture.
    std::vector<std::vector<float>> variables;
};

struct LaneOptions {
    BSDFContext context;              ///< the lobes enabled
    bool gradients = false;           ///< differentiate (array variants only)
    bool direction_gradients = false; ///< with gradients: each lane's directions too
};

class KELVANE_EXPORT LaneCall {
public:
    /// Throws std::invalid_argument when the inputs' arrays differ in length
    /// or are empty, when `bsdf` is no BSDF, or when gradients are asked of a
    /// scalar variant, or of sample without weights.
    LaneCall(Object *bsdf, LaneOperation operation, LaneInputs inputs, const LaneOptions &options);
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
