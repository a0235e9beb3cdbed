/*
 * PerLaneTexture: one value per lane and channel. A differentiable variant
 * keeps each channel as one array of all lanes and returns it from eval as
 * it is; a scalar variant keeps the lanes apart and returns lane
 * floor(si.uv.x).
 */
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "kelvane/texture.h"

namespace kelvane {

template <typename Float, typename Spectrum> class PerLaneTexture final : public Texture<Float, Spectrum> {
public:
    using Mask = zarn::mask_t<Float>;
    static constexpr bool is_array = zarn::is_jit_v<Float>;
    using Storage = std::conditional_t<is_array, Spectrum, std::vector<Spectrum>>;

    /// `channels[c][lane]`, already checked by the caller.
    explicit PerLaneTexture(const std::vector<std::vector<float>> &channels);

    Spectrum eval(const SurfaceInteraction<Float, Spectrum> &si, Mask active = true) const override;
    void visit_variables(void *payload, zarn::VariableVisitor visitor) override;
    void update_variables(void *payload, zarn::VariableUpdater updater) override;
    /// "PerLaneTexture[value = [a, b]]"; an rgb value as "[[r...], [g...], [b...]]".
    std::string to_string() const override;
    std::string_view class_name() const override { return "PerLaneTexture"; }

private:
    Storage m_values;
};

} // namespace kelvane
