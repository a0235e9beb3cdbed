#include "kelvane/host_textures.h"

#include <stdexcept>
#include <string>

#include "kelvane/variants.h"
#include "per_lane_texture.h"
#include "uniform_texture.h"

namespace kelvane {

namespace {

std::string variant_quoted(std::string_view variant) { return "variant \"" + std::string(variant) + "\""; }

/// Each channel gets its own variable, so that updates replace them apart.
template <typename Float, typename Spectrum> Spectrum uniform_value(const std::array<double, 3> &value) {
    Spectrum result;
    for (size_t c = 0; c < Spectrum::Size; ++c)
        result[c] = Float(static_cast<float>(value[c]));
    return result;
}

} // namespace

ref<Object> make_uniform_texture(std::string_view variant, double value) {
    return visit_variant(variant, [&]<typename Float, typename Spectrum>() -> ref<Object> {
        return new UniformTexture<Float, Spectrum>(uniform_value<Float, Spectrum>({value, value, value}));
    });
}

ref<Object> make_uniform_texture(std::string_view variant, std::array<double, 3> value) {
    return visit_variant(variant, [&]<typename Float, typename Spectrum>() -> ref<Object> {
        if (Spectrum::Size != 3)
            throw std::invalid_argument("an rgb color needs an rgb variant, not " + variant_quoted(variant));
        return new UniformTexture<Float, Spectrum>(uniform_value<Float, Spectrum>(value));
    });
}

ref<Object> make_per_lane_texture(std::string_view variant, const std::vector<std::vector<float>> &channels) {
    return visit_variant(variant, [&]<typename Float, typename Spectrum>() -> ref<Object> {
        std::string what = "per-lane texture of " + variant_quoted(variant) + ": ";
        if (channels.size() != Spectrum::Size)
            throw std::invalid_argument(what + "expected " + std::to_string(Spectrum::Size) + " channels, got " +
                                        std::to_string(channels.size()));
        for (const std::vector<float> &channel : channels) {
            if (channel.size() != channels[0].size())
                throw std::invalid_argument(what + "channels of different lengths (" +
                                            std::to_string(channels[0].size()) + " and " +
                                            std::to_string(channel.size()) + ")");
        }
        if (channels[0].empty())
            throw std::invalid_argument(what + "no lanes");
        // A scalar lane reads its value by its number in a float, which is exact up to 2^24.
        if (channels[0].size() > most_per_lane_lanes)
            throw std::invalid_argument(what + "expected at most " + std::to_string(most_per_lane_lanes) +
                                        " lanes, got " + std::to_string(channels[0].size()));
        return new PerLaneTexture<Float, Spectrum>(channels);
    });
}

} // namespace kelvane
