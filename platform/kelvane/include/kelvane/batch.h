/*
 * Calls a BSDF of any variant on many lanes given as plain floats: one array
 * call in the array variants, a loop of plain calls in the scalar ones.
 * Results come back as plain floats, lane by lane.
 */
#pragma once

#include <array>
#include <vector>

#include "kelvane/bsdf.h"
#include "zarn/math.h"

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
    std::vector<std::vector<float>> weight;
};

template <typename Float> Float lanes_of(const std::vector<float> &values) {
    if constexpr (zarn::is_jit_v<Float>)
        return Float::from_vector(values);
    else
        return values.at(0);
}

template <typename Float> zarn::Array<Float, 3> directions_of(const std::vector<Direction> &d) {
    std::vector<float> x, y, z;
    for (const Direction &v : d)
        x.push_back(v[0]), y.push_back(v[1]), z.push_back(v[2]);
    return {lanes_of<Float>(x), lanes_of<Float>(y), lanes_of<Float>(z)};
}

template <typename Float> zarn::mask_t<Float> mask_of(const std::vector<bool> &active) {
    if constexpr (zarn::is_jit_v<Float>) {
        zarn::mask_t<Float> all(true);
        auto index = zarn::DiffArray<Float::backend, float>::from_vector(
            std::vector<float>(active.begin(), active.end()));
        return zarn::mask_t<Float>::steal(jit_var_cast(index.jit_index(), VarType_Bool, 0)) && all;
    } else {
        return active.at(0);
    }
}

template <typename Float> std::vector<float> read_lanes(const Float &value, size_t n) {
    if constexpr (zarn::is_jit_v<Float>) {
        std::vector<float> out = value.to_vector();
        if (out.size() == 1)
            out.resize(n, out[0]);
        return out;
    } else {
        return {value};
    }
}

template <typename Tag>
EvalResult eval_lanes(const Object *object, const BSDFContext &ctx, const std::vector<Direction> &wi,
                      const std::vector<Direction> &wo, std::vector<bool> active = {}) {
    using Float = typename Tag::Float;
    using Spectrum = typename Tag::Spectrum;
    auto *bsdf = static_cast<const typename Tag::BSDF *>(object);
    size_t n = wi.size();
    if (active.empty())
        active.assign(n, true);
    EvalResult result;
    result.value.resize(n);
    auto call = [&](size_t first, size_t count) {
        std::vector<Direction> wi_part(wi.begin() + first, wi.begin() + first + count);
        std::vector<Direction> wo_part(wo.begin() + first, wo.begin() + first + count);
        std::vector<bool> active_part(active.begin() + first, active.begin() + first + count);
        SurfaceInteraction<Float, Spectrum> si;
        si.wi = directions_of<Float>(wi_part);
        auto wo_arrays = directions_of<Float>(wo_part);
        auto mask = mask_of<Float>(active_part);
        Spectrum value = bsdf->eval(ctx, si, wo_arrays, mask);
        Float pdf = bsdf->pdf(ctx, si, wo_arrays, mask);
        std::vector<float> p = read_lanes(pdf, count);
        for (size_t c = 0; c < Spectrum::Size; ++c) {
            std::vector<float> v = read_lanes(value[c], count);
            for (size_t i = 0; i < count; ++i)
                result.value[first + i].push_back(v[i]);
        }
        result.pdf.insert(result.pdf.end(), p.begin(), p.end());
    };
    if constexpr (zarn::is_jit_v<Float>)
        call(0, n);
    else
        for (size_t i = 0; i < n; ++i)
            call(i, 1);
    return result;
}

template <typename Tag>
SampleResult sample_lanes(const Object *object, const BSDFContext &ctx,
                          const std::vector<Direction> &wi, const std::vector<float> &sample1,
                          const std::vector<std::array<float, 2>> &sample2, std::vector<bool> active = {}) {
    using Float = typename Tag::Float;
    using Spectrum = typename Tag::Spectrum;
    auto *bsdf = static_cast<const typename Tag::BSDF *>(object);
    size_t n = wi.size();
    if (active.empty())
        active.assign(n, true);
    SampleResult r;
    auto call = [&](size_t first, size_t count) {
        std::vector<Direction> wi_part(wi.begin() + first, wi.begin() + first + count);
        std::vector<float> s1(sample1.begin() + first, sample1.begin() + first + count), s2x, s2y;
        for (size_t i = first; i < first + count; ++i)
            s2x.push_back(sample2[i][0]), s2y.push_back(sample2[i][1]);
        std::vector<bool> active_part(active.begin() + first, active.begin() + first + count);
        SurfaceInteraction<Float, Spectrum> si;
        si.wi = directions_of<Float>(wi_part);
        zarn::Array<Float, 2> u(lanes_of<Float>(s2x), lanes_of<Float>(s2y));
        auto [bs, weight] = bsdf->sample(ctx, si, lanes_of<Float>(s1), u, mask_of<Float>(active_part));
        std::vector<float> x = read_lanes(bs.wo.x(), count), y = read_lanes(bs.wo.y(), count),
                           z = read_lanes(bs.wo.z(), count), pdf = read_lanes(bs.pdf, count),
                           eta = read_lanes(bs.eta, count);
        std::vector<std::vector<float>> w;
        for (size_t c = 0; c < Spectrum::Size; ++c)
            w.push_back(read_lanes(weight[c], count));
        for (size_t i = 0; i < count; ++i) {
            r.wo.push_back({x[i], y[i], z[i]});
            r.pdf.push_back(pdf[i]);
            r.eta.push_back(eta[i]);
            std::vector<float> wi_channels;
            for (size_t c = 0; c < Spectrum::Size; ++c)
                wi_channels.push_back(w[c][i]);
            r.weight.push_back(wi_channels);
        }
        if constexpr (zarn::is_jit_v<Float>) {
            auto flags = bs.sampled_flags.to_vector(), lobe = bs.sampled_lobe.to_vector();
            if (flags.size() == 1)
                flags.resize(count, flags[0]);
            if (lobe.size() == 1)
                lobe.resize(count, lobe[0]);
            r.flags.insert(r.flags.end(), flags.begin(), flags.end());
            r.lobe.insert(r.lobe.end(), lobe.begin(), lobe.end());
        } else {
            r.flags.push_back(bs.sampled_flags);
            r.lobe.push_back(bs.sampled_lobe);
        }
    };
    if constexpr (zarn::is_jit_v<Float>)
        call(0, n);
    else
        for (size_t i = 0; i < n; ++i)
            call(i, 1);
    return r;
}

} // namespace kelvane
