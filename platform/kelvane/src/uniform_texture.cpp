#include "uniform_texture.h"

#include "channels.h"
#include "value_text.h"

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
        std::string channel_text = elements.size() == 1 ? number_text(elements[0]) : list_text(elements);
        text += (text.empty() ? "" : ", ") + channel_text;
    }
    if (Spectrum::Size > 1)
        text = "[" + text + "]";
    return "UniformTexture[value = " + text + "]";
}

template class UniformTexture<float, Color<float, 3>>;
template class UniformTexture<float, Spectrum<float, 1>>;
template class UniformTexture<CudaFloat, Color<CudaFloat, 3>>;
template class UniformTexture<CudaFloat, Spectrum<CudaFloat, 1>>;
template class UniformTexture<LlvmFloat, Color<LlvmFloat, 3>>;
template class UniformTexture<LlvmFloat, Spectrum<LlvmFloat, 1>>;

} // namespace kelvane
