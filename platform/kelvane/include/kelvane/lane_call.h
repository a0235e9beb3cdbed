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
 * numbers u[0], (u[1], u[2]) are those of BSDF::sample. Lanes may be
 * switched off, as the model's own calls take them; every lane runs unless
 * told otherwise. This is the one way the programs call the model on many
 * lanes; lane_rows.h gives it rows of directions.
 */
#pragma once

#include <cstddef>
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
    std::vector<uint8_t> active; ///< per lane, nonzero where the lane runs; empty: every lane
    size_t size() const { return wi[0].size(); }
};

/// Floats the caller keeps: lane i at data[i * stride]; stride 0 gives every
/// lane data[0] (e.g. a column of an (N, 3) array: its first element, stride 3).
struct FloatView {
    const float *data = nullptr;
    ptrdiff_t stride = 1;
    float operator[](size_t i) const { return data[ptrdiff_t(i) * stride]; }
};

/// The inputs of LaneInputs in the caller's own memory and layout, copied
/// once straight into the library's arrays.
struct LaneViews {
    size_t lanes = 0;
    FloatView wi[3], wo[3], u[3];
    std::vector<FloatView> weights;
    const uint8_t *active = nullptr; ///< lanes bytes, nonzero where the lane runs; null: every lane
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

/// One array of LaneOutputs: a result and its channel or coordinate.
enum class LaneResult { value, pdf, wo, eta, lobe, flags, d_wi, d_wo };

/// Where read() puts a result: lane i at data[i * stride], four-byte
/// elements (floats; lobe and flags unsigned integers).
struct LaneTarget {
    LaneResult result;
    size_t component = 0;
    void *data = nullptr;
    ptrdiff_t stride = 1;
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
    /// The same from views; throws std::invalid_argument when an input the
    /// operation needs has no data.
    LaneCall(Object *bsdf, LaneOperation operation, const LaneViews &inputs, const LaneOptions &options);
    LaneCall(Object *bsdf, LaneOperation operation, const LaneInputs &inputs, bool gradients = false);
    ~LaneCall();
    LaneCall(const LaneCall &) = delete;
    LaneCall &operator=(const LaneCall &) = delete;

    /// Runs the operation on every lane; its results are computed (not read back).
    void run();
    /// The results of the last run, read back.
    LaneOutputs outputs() const;
    /// The same into the caller's memory, every target in one pass; throws
    /// std::invalid_argument for a result this call does not make.
    void read(const std::vector<LaneTarget> &targets) const;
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
