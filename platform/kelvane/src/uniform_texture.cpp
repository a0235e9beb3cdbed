/*
 * Returns one stored value wherever the surface is evaluated, so eval ignores the interaction and
 * the mask. Visiting and updating pass that value's channels to the shared helpers, with no
 * separate branch for scalar variants.
 */
#include "uniform_texture.h"

#include "channels.h"
#include "value_text.h"
#include "kelvane/variants.h"

namespace kelvane {

template <typename Float, typename Spectrum>
Spectrum UniformTexture<Float, Spectrum>::eval(const SurfaceInteraction<Float, Spectrum> &, Mask) const {
    this->count_eval();
    return m_value;
}

template <typename Float, typename Spectrum>
void UniformTexture<Float, Spectrum>::visit_variables(void *payload, zarn::VariableVisitor visitor) {
    visit_channels(m_value, payload, visitor);
}

template <typename Float, typename Spectrum>
void UniformTexture<Float, Spectrum>::update_variables(void *payload, zarn::VariableUpdater updater) {
    update_channels(m_value, payload, updater);
}

template <typename Float, typename Spectrum> std::string UniformTexture<Float, Spectrum>::to_string() const {
    std::string text;
    for (const Float &channel : m_value.entries) {
        std::vector<double> elements = channel_elements(channel);
        // A channel of one element prints as a plain number and a longer one as a list, so an rgb
        // value may read "[0.5, [0.1, 0.2], 1]".
        std::string channel_text = elements.size() == 1 ? number_text(elements[0]) : list_text(elements);
        text += (text.empty() ? "" : ", ") + channel_text;
    }
    if (Spectrum::Size > 1)
        text = "[" + text + "]";
    return "UniformTexture[value = " + text + "]";
}

// Instantiates the class for each listed variant, as its members are defined only here.
#define INSTANTIATE(name, F, S, channels) template class UniformTexture<F, S<F, channels>>;
KELVANE_VARIANTS(INSTANTIATE)
#undef INSTANTIATE

} // namespace kelvane
