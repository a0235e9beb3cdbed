/*
 * UniformTexture: one value over the whole surface, per channel.
 */
#pragma once

#include <string>

#include "kelvane/texture.h"

namespace kelvane {

template <typename Float, typename Spectrum> class UniformTexture final : public Texture<Float, Spectrum> {
public:
    using Mask = zarn::mask_t<Float>;

    explicit UniformTexture(Spectrum value) : m_value(std::move(value)) {}

    Spectrum eval(const SurfaceInteraction<Float, Spectrum> &si, Mask active = true) const override;
    void visit_variables(void *payload, zarn::VariableVisitor visitor) override;
    void update_variables(void *payload, zarn::VariableUpdater updater) override;
    /// "UniformTexture[value = 0.5]"; an rgb value as "[r, g, b]".
    std::string to_string() const override;
    std::string_view class_name() const override { return "UniformTexture"; }

private:
    Spectrum m_value;
};

} // namespace kelvane
