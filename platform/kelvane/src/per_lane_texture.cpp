/*
 * Stores a separate value for every lane and hands it out on evaluation. The storage type decides
 * the path at compile time: JIT variants hold one array per channel, return them whole and expose
 * them to the variable visitor and updater, while scalar variants hold one Spectrum per lane and
 * pick one by the u coordinate. The constructor fills either form from the same channel-first
 * table.
 */
#include "per_lane_texture.h"

#include <cmath>
#include <stdexcept>

#include "channels.h"
#include "value_text.h"
#include "kelvane/variants.h"

namespace kelvane {

template <typename Float, typename Spectrum>
PerLaneTexture<Float, Spectrum>::PerLaneTexture(const std::vector<std::vector<float>> &channels) {
    if constexpr (is_array) {
        for (size_t c = 0; c < Spectrum::Size; ++c)
            m_values[c] = Float::from_vector(channels[c]);
    } else {
        // The lane count comes from channel 0, so the other channels must be at least as long. The
        // loops transpose the table: channels[2][5] ends up in m_values[5][2].
        m_values.resize(channels[0].size());
        for (size_t lane = 0; lane < m_values.size(); ++lane)
            for (size_t c = 0; c < Spectrum::Size; ++c)
                m_values[lane][c] = channels[c][lane];
    }
}

template <typename Float, typename Spectrum>
Spectrum PerLaneTexture<Float, Spectrum>::eval(const SurfaceInteraction<Float, Spectrum> &si, Mask) const {
    this->count_eval();
    if constexpr (is_array) {
        return m_values;
    } else {
        // A u of 2.7 selects lane 2, and -0.3 floors to -1 and throws. The test is written as a
        // negated range so that NaN, which fails both comparisons, is refused before the cast to
        // size_t.
        float lane = std::floor(si.uv.x());
        if (!(lane >= 0.f && lane < static_cast<float>(m_values.size())))
            throw std::out_of_range("PerLaneTexture: no lane " + number_text(si.uv.x()) + " (it has " +
                                    std::to_string(m_values.size()) + ")");
        return m_values[static_cast<size_t>(lane)];
    }
}

template <typename Float, typename Spectrum>
void PerLaneTexture<Float, Spectrum>::visit_variables(void *payload, zarn::VariableVisitor visitor) {
    if constexpr (is_array)
        visit_channels(m_values, payload, visitor);
}

template <typename Float, typename Spectrum>
void PerLaneTexture<Float, Spectrum>::update_variables(void *payload, zarn::VariableUpdater updater) {
    if constexpr (is_array)
        update_channels(m_values, payload, updater);
}

template <typename Float, typename Spectrum> std::string PerLaneTexture<Float, Spectrum>::to_string() const {
    std::string text;
    for (size_t c = 0; c < Spectrum::Size; ++c) {
        std::vector<double> elements;
        if constexpr (is_array) {
            elements = channel_elements(m_values[c]);
        } else {
            // Lanes are stored first here, so one channel is gathered across them to print in the
            // same channel-first order as the array form.
            for (const Spectrum &lane : m_values)
                elements.push_back(lane[c]);
        }
        text += (c ? ", " : "") + list_text(elements);
    }
    if (Spectrum::Size > 1)
        text = "[" + text + "]";
    return "PerLaneTexture[value = " + text + "]";
}

// The member templates are defined in this source file, so each variant's class has to be
// instantiated here for other sources to link to it.
#define INSTANTIATE(name, F, S, channels) template class PerLaneTexture<F, S<F, channels>>;
KELVANE_VARIANTS(INSTANTIATE)
#undef INSTANTIATE

} // namespace kelvane
