/*
 * Texture<Float, Spectrum>: a value of the variant's spectrum that may vary
 * over a surface. eval returns one value per channel; the mask tells which
 * lanes the caller uses, and the texture may ignore it.
 */
#pragma once

#include <cstddef>
#include <string_view>

#include "kelvane/call_counter.h"
#include "kelvane/jit_object.h"
#include "kelvane/surface_interaction.h"
#include "kelvane/variants.h"
#include "zarn/traits.h"

namespace kelvane {

template <typename Float, typename Spectrum> class Texture : public JitObject<Texture<Float, Spectrum>> {
public:
    using Mask = zarn::mask_t<Float>;
    static constexpr const char *Variant = variant_name_of<Float, Spectrum>();

    virtual Spectrum eval(const SurfaceInteraction<Float, Spectrum> &si, Mask active = true) const = 0;

    /// How often eval was called, on any thread.
    size_t eval_count() const { return m_eval_count.total(); }

    ObjectType type() const override { return ObjectType::Texture; }
    std::string_view variant_name() const override { return Variant; }

protected:
    /// Concrete textures call this in every eval; threads may evaluate one
    /// texture at once.
    void count_eval() const { m_eval_count.add(); }

private:
    CallCounter m_eval_count;
};

} // namespace kelvane
