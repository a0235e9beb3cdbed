/*
 * Textures that the host makes itself, for every variant, chosen by the
 * variant's name (unknown names throw std::invalid_argument).
 *
 * Uniform: one value for the whole surface (or three channels in an rgb
 * variant). In the differentiable variants each channel is an array of one
 * element, which visit_variables / update_variables hand over while
 * JitFlag_EnableObjectTraversal is set.
 *
 * Per lane: one value per lane and channel. In the differentiable variants
 * each channel is one array of all lanes, returned by eval as it is; in the
 * scalar variants eval returns lane floor(si.uv.x) (std::out_of_range when
 * there is no such lane), so that scalar calls can mirror array calls.
 */
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "kelvane/export.h"
#include "kelvane/object.h"

namespace kelvane {

/// Every channel holds `value`.
KELVANE_EXPORT ref<Object> make_uniform_texture(std::string_view variant, double value);
/// Three channels; only in an rgb variant.
KELVANE_EXPORT ref<Object> make_uniform_texture(std::string_view variant, std::array<double, 3> value);
/// The most lanes a per-lane texture holds: a lane's number is exact in a float up to 2^24.
inline constexpr size_t most_per_lane_lanes = size_t(1) << 24;
/// `channels[c][lane]`: three channels in an rgb variant, one in an acoustic
/// variant, all of the same number (at least one, at most most_per_lane_lanes) of lanes.
KELVANE_EXPORT ref<Object> make_per_lane_texture(std::string_view variant,
                                                 const std::vector<std::vector<float>> &channels);

} // namespace kelvane
