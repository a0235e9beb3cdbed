/*
 * Lanes for the plugin's tests: rows of directions through the host's lane
 * call (kelvane/lane_rows.h); arrays of directions and masks for calling
 * the model itself in one variant; and the model called directly on rows
 * (arrays of all lanes, or one call per lane), the reference the host's lane
 * call is checked against.
 */
#pragma once

#include <span>
#include <stdexcept>

#include "kelvane/bsdf.h"
#include "kelvane/lane_rows.h"
#include "zarn/math.h"

namespace plugin_test {
using kelvane::Direction;
using kelvane::EvalResult;
using kelvane::SampleResult;
using kelvane::eval_lanes;
using kelvane::sample_lanes;

/// The lanes of `values`: an array in the array variants, the first in the scalar ones.
template <typename Float> Float lanes_of(std::vector<float> values) {
    if constexpr (zarn::is_jit_v<Float>)
        return Float::from_vector(std::move(values));
    else
        return values.at(0);
}

template <typename Float> zarn::Array<Float, 3> directions_of(std::span<const Direction> d) {
    if (d.empty())
        throw std::out_of_range("directions_of: no direction");
    std::vector<float> x(d.size()), y(d.size()), z(d.size());
    for (size_t i = 0; i < d.size(); ++i)
        x[i] = d[i][0], y[i] = d[i][1], z[i] = d[i][2];
    return {lanes_of<Float>(std::move(x)), lanes_of<Float>(std::move(y)), lanes_of<Float>(std::move(z))};
}

template <typename Float> zarn::mask_t<Float> mask_of(const std::vector<bool> &active) {
    if constexpr (zarn::is_jit_v<Float>)
        return zarn::mask_t<Float>::from_bytes(std::vector<uint8_t>(active.begin(), active.end()));
    else
        return active.at(0);
}

/// Every lane of `value`; a literal of one lane is spread over `n`.
template <typename Value> auto read_lanes(const Value &value, size_t n) {
    if constexpr (requires { value.to_vector(); }) {
        auto out = value.to_vector();
        if (out.size() == 1)
            out.resize(n, out[0]);
        return out;
    } else {
        return std::vector<Value>{value};
    }
}

/// `call(first, count)` on arrays of every lane, or on each lane alone.
template <typename Float, typename Call> void over_lanes(size_t n, Call call) {
    if constexpr (zarn::is_jit_v<Float>)
        call(size_t(0), n);
    else
        for (size_t i = 0; i < n; ++i)
            call(i, size_t(1));
}

/// eval and pdf of the model itself.
template <typename Tag>
EvalResult model_eval(const kelvane::Object *object, const kelvane::BSDFContext &ctx, const std::vector<Direction> &wi,
                      const std::vector<Direction> &wo) {
    using Float = typename Tag::Float;
    auto *bsdf = static_cast<const typename Tag::BSDF *>(object);
    EvalResult r;
    r.value.resize(wi.size());
    over_lanes<Float>(wi.size(), [&](size_t first, size_t count) {
        kelvane::SurfaceInteraction<Float, typename Tag::Spectrum> si;
        si.wi = directions_of<Float>(std::span(wi).subspan(first, count));
        auto out = directions_of<Float>(std::span(wo).subspan(first, count));
        auto value = bsdf->eval(ctx, si, out, true);
        for (size_t c = 0; c < Tag::Spectrum::Size; ++c) {
            std::vector<float> v = read_lanes(value[c], count);
            for (size_t i = 0; i < count; ++i)
                r.value[first + i].push_back(v[i]);
        }
        std::vector<float> p = read_lanes(bsdf->pdf(ctx, si, out, true), count);
        r.pdf.insert(r.pdf.end(), p.begin(), p.end());
    });
    return r;
}

/// sample of the model itself.
template <typename Tag>
SampleResult model_sample(const kelvane::Object *object, const kelvane::BSDFContext &ctx,
                          const std::vector<Direction> &wi, const std::vector<float> &sample1,
                          const std::vector<std::array<float, 2>> &sample2) {
    using Float = typename Tag::Float;
    auto *bsdf = static_cast<const typename Tag::BSDF *>(object);
    SampleResult r;
    over_lanes<Float>(wi.size(), [&](size_t first, size_t count) {
        std::vector<float> u0(sample1.begin() + first, sample1.begin() + first + count), u1, u2;
        for (size_t i = first; i < first + count; ++i)
            u1.push_back(sample2[i][0]), u2.push_back(sample2[i][1]);
        kelvane::SurfaceInteraction<Float, typename Tag::Spectrum> si;
        si.wi = directions_of<Float>(std::span(wi).subspan(first, count));
        auto [bs, weight] = bsdf->sample(ctx, si, lanes_of<Float>(std::move(u0)),
                                         zarn::Array<Float, 2>(lanes_of<Float>(u1), lanes_of<Float>(u2)), true);
        auto x = read_lanes(bs.wo.x(), count), y = read_lanes(bs.wo.y(), count), z = read_lanes(bs.wo.z(), count),
             pdf = read_lanes(bs.pdf, count), eta = read_lanes(bs.eta, count);
        auto flags = read_lanes(bs.sampled_flags, count), lobe = read_lanes(bs.sampled_lobe, count);
        std::vector<std::vector<float>> channels;
        for (size_t c = 0; c < Tag::Spectrum::Size; ++c)
            channels.push_back(read_lanes(weight[c], count));
        for (size_t i = 0; i < count; ++i) {
            r.wo.push_back({x[i], y[i], z[i]});
            r.pdf.push_back(pdf[i]), r.eta.push_back(eta[i]);
            r.flags.push_back(uint32_t(flags[i])), r.lobe.push_back(uint32_t(lobe[i]));
            r.weight.emplace_back();
            for (const std::vector<float> &channel : channels)
                r.weight.back().push_back(channel[i]);
        }
    });
    return r;
}

} // namespace plugin_test
