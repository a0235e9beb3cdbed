/*
 * Calls a BSDF of any variant on many lanes given as plain floats: one array
 * call in the array variants, a loop of plain calls in the scalar ones.
 * Results come back as plain floats, lane by lane. Lanes go into arrays
 * without a copy where the host makes them (one column per coordinate),
 * else copied in at memory speed.
 */
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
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

/// Lanes [first, first + count) of `values`: an array of them in the array
/// variants (copied in, at memory speed), lane `first` in the scalar ones.
template <typename Float> Float lanes_of(const std::vector<float> &values, size_t first, size_t count) {
    if constexpr (zarn::is_jit_v<Float>) {
        if (first == 0 && count == values.size())
            return Float::from_vector(values);
        return Float::from_vector(std::vector<float>(values.begin() + first, values.begin() + first + count));
    } else {
        return values.at(first);
    }
}
template <typename Float> Float lanes_of(const std::vector<float> &values) {
    return lanes_of<Float>(values, 0, values.size());
}
/// The same, taking the vector's memory over in the array variants.
template <typename Float> Float lanes_of(std::vector<float> &&values) {
    if constexpr (zarn::is_jit_v<Float>)
        return Float::from_vector(std::move(values));
    else
        return values.at(0);
}

template <typename Float> zarn::Array<Float, 3> directions_of(std::span<const Direction> d) {
    if constexpr (zarn::is_jit_v<Float>) {
        std::vector<float> x(d.size()), y(d.size()), z(d.size());
        for (size_t i = 0; i < d.size(); ++i)
            x[i] = d[i][0], y[i] = d[i][1], z[i] = d[i][2];
        return {lanes_of<Float>(std::move(x)), lanes_of<Float>(std::move(y)), lanes_of<Float>(std::move(z))};
    } else {
        if (d.empty())
            throw std::out_of_range("directions_of: no direction for a scalar lane");
        return {d[0][0], d[0][1], d[0][2]};
    }
}

/// Lanes [first, first + count) of `active`.
template <typename Float>
zarn::mask_t<Float> mask_of(const std::vector<bool> &active, size_t first, size_t count) {
    if constexpr (zarn::is_jit_v<Float>)
        return zarn::mask_t<Float>::from_bytes(
            std::vector<uint8_t>(active.begin() + first, active.begin() + first + count));
    else
        return active.at(first);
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
        SurfaceInteraction<Float, Spectrum> si;
        si.wi = directions_of<Float>(std::span(wi).subspan(first, count));
        auto wo_arrays = directions_of<Float>(std::span(wo).subspan(first, count));
        auto mask = mask_of<Float>(active, first, count);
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
        std::vector<float> s2x(count), s2y(count);
        for (size_t i = 0; i < count; ++i)
            s2x[i] = sample2[first + i][0], s2y[i] = sample2[first + i][1];
        SurfaceInteraction<Float, Spectrum> si;
        si.wi = directions_of<Float>(std::span(wi).subspan(first, count));
        zarn::Array<Float, 2> u(lanes_of<Float>(std::move(s2x)), lanes_of<Float>(std::move(s2y)));
        auto [bs, weight] = bsdf->sample(ctx, si, lanes_of<Float>(sample1, first, count), u,
                                         mask_of<Float>(active, first, count));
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
