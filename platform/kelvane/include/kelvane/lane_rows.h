/*
 * The lane call for callers that hold one direction per lane (the tool's
 * eval, sample and plot, the sampling check, the tests): rows of directions
 * in, rows of results out, lane by lane, through LaneCall in whatever
 * variant the BSDF was built for.
 */
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kelvane/lane_call.h"

namespace kelvane {

using Direction = std::array<float, 3>;

struct EvalResult {
    std::vector<std::vector<float>> value; ///< per lane, one entry per channel
    std::vector<float> pdf;
};

struct SampleResult {
    std::vector<Direction> wo;
    std::vector<float> pdf, eta;
    std::vector<uint32_t> flags, lobe;
    std::vector<std::vector<float>> weight; ///< per lane, one entry per channel
};

namespace lane_rows {

/// The coordinates of `rows` into `columns`.
inline void split(const std::vector<Direction> &rows, std::vector<float> *columns) {
    for (int k = 0; k < 3; ++k) {
        columns[k].resize(rows.size());
        for (size_t i = 0; i < rows.size(); ++i)
            columns[k][i] = rows[i][k];
    }
}

inline std::vector<uint8_t> bytes_of(const std::vector<bool> &active) { return {active.begin(), active.end()}; }

/// Per lane, one entry per channel of `channels`.
inline std::vector<std::vector<float>> rows_of(const std::vector<std::vector<float>> &channels, size_t lanes) {
    std::vector<std::vector<float>> rows(lanes);
    for (size_t i = 0; i < lanes; ++i)
        for (const std::vector<float> &channel : channels)
            rows[i].push_back(channel[i]);
    return rows;
}

/// A call that takes no gradients changes nothing of the BSDF.
inline LaneOutputs run(const Object *bsdf, LaneOperation operation, const LaneInputs &in, const BSDFContext &ctx) {
    LaneCall call(const_cast<Object *>(bsdf), operation, in, LaneOptions{ctx, false, false});
    call.run();
    return call.outputs();
}

} // namespace lane_rows

/// eval and pdf of each lane; `active` empty: every lane runs.
inline EvalResult eval_lanes(const Object *bsdf, const BSDFContext &ctx, const std::vector<Direction> &wi,
                             const std::vector<Direction> &wo, const std::vector<bool> &active = {}) {
    if (wi.empty())
        return {};
    LaneInputs in;
    lane_rows::split(wi, in.wi);
    lane_rows::split(wo, in.wo);
    in.active = lane_rows::bytes_of(active);
    EvalResult r;
    r.value = lane_rows::rows_of(lane_rows::run(bsdf, LaneOperation::eval, in, ctx).value, wi.size());
    r.pdf = lane_rows::run(bsdf, LaneOperation::pdf, in, ctx).pdf;
    return r;
}

/// A direction drawn for each lane from sample1 and sample2; `active` empty: every lane runs.
inline SampleResult sample_lanes(const Object *bsdf, const BSDFContext &ctx, const std::vector<Direction> &wi,
                                 const std::vector<float> &sample1, const std::vector<std::array<float, 2>> &sample2,
                                 const std::vector<bool> &active = {}) {
    if (wi.empty())
        return {};
    LaneInputs in;
    lane_rows::split(wi, in.wi);
    in.u[0] = sample1;
    in.u[1].resize(sample2.size()), in.u[2].resize(sample2.size());
    for (size_t i = 0; i < sample2.size(); ++i)
        in.u[1][i] = sample2[i][0], in.u[2][i] = sample2[i][1];
    in.active = lane_rows::bytes_of(active);
    LaneOutputs out = lane_rows::run(bsdf, LaneOperation::sample, in, ctx);
    SampleResult r;
    for (size_t i = 0; i < wi.size(); ++i)
        r.wo.push_back({out.wo[0][i], out.wo[1][i], out.wo[2][i]});
    r.pdf = std::move(out.pdf), r.eta = std::move(out.eta), r.flags = std::move(out.flags),
    r.lobe = std::move(out.lobe);
    r.weight = lane_rows::rows_of(out.value, wi.size());
    return r;
}

} // namespace kelvane
