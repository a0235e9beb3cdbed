#include "room/wavefront/wavefront_tracer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "room/tracing/trace_plan.h"
#include "room/wavefront/path_replay.h"
#include "room/tracing/interruption.h"

namespace room::wavefront {
namespace {

bool any_gradient(const MaterialVariables &m) {
    auto in = [](const std::vector<Float> &values) {
        return std::any_of(values.begin(), values.end(), [](const Float &v) { return v.grad_enabled(); });
    };
    return in(m.absorption) || in(m.scattering) || m.air.grad_enabled();
}

void check_one_lane(const std::vector<Float> &values, const char *what) {
    for (const Float &v : values)
        if (v.size() != 1)
            throw std::invalid_argument(std::string("wavefront: expected one value of ") + what +
                                        " per material, got an array of " + std::to_string(v.size()));
}

/// What the wavefront keeps per bin of a receiver's echogram: its sums on the host (the echogram and its
/// copy in `echograms`) and each bounce's scatter-add.
constexpr EchogramMemory wavefront_memory{1, 0, 2 * sizeof(double) + sizeof(float), 0};

/// The plan of the trace; throws std::invalid_argument for what the wavefront cannot take.
TracePlan check_trace(const RoomScene &scene, size_t band, const MaterialVariables &materials,
                      const TraceSettings &settings) {
    TracePlan plan = plan_trace(scene, settings, wavefront_memory);
    if (band >= scene.bands.size())
        throw std::invalid_argument("wavefront: expected a band index below " + std::to_string(scene.bands.size()) +
                                    ", got " + std::to_string(band));
    if (scene.sources.size() != 1)
        throw std::invalid_argument("wavefront: expected one source");
    // Ray numbers and bins are 32-bit lanes.
    if (settings.rays > UINT32_MAX)
        throw std::invalid_argument("wavefront: expected at most 4294967295 rays, got " +
                                    std::to_string(settings.rays));
    if (plan.bins >= UINT32_MAX)
        throw std::invalid_argument("wavefront: expected fewer than 4294967295 bins, got " +
                                    std::to_string(plan.bins));
    size_t count = scene.materials.size();
    if (materials.absorption.size() != count || materials.scattering.size() != count)
        throw std::invalid_argument("wavefront: expected " + std::to_string(count) +
                                    " materials (absorption and scattering), got " +
                                    std::to_string(materials.absorption.size()) + " and " +
                                    std::to_string(materials.scattering.size()));
    check_one_lane(materials.absorption, "absorption");
    check_one_lane(materials.scattering, "scattering");
    if (materials.air.index() && materials.air.size() != 1)
        throw std::invalid_argument("wavefront: expected one value of air's attenuation, got an array of " +
                                    std::to_string(materials.air.size()));
    return plan;
}

/// The value of the material that each lane hit, with every material's derivatives.
Float per_lane(const std::vector<Float> &values, const Float &wall) {
    Float value = values.back();
    for (size_t w = values.size() - 1; w-- > 0;)
        value = zarn::select(wall == Float(float(w)), values[w], value);
    return value;
}

Float table(const std::vector<Float> &values) {
    std::vector<float> entries;
    for (const Float &v : values)
        entries.push_back(v.read(0));
    return Float::from_vector(entries);
}

/// Evaluates the variables together.
void evaluate(const std::vector<uint32_t> &indices) {
    for (uint32_t index : indices)
        jit_var_schedule(index);
    jit_eval();
}

/// The forward pass: one kernel per bounce, its crossings binned into an
/// echogram per receiver; what a backward pass needs is kept in the record,
/// if any.
class Forward {
public:
    Forward(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
            const MaterialVariables &materials, const TracePlan &plan, const TraceSettings &settings,
            Backward backward, WavefrontTrace::Record *record)
        : m_materials(materials), m_settings(settings), m_record(record),
          m_recorded(record && backward == Backward::recorded),
          m_tracer(manager, scene, band, plan, settings, m_recorded ? materials.air : detached(materials.air)) {
        if (!m_recorded) {
            m_absorption = table(materials.absorption);
            m_scattering = table(materials.scattering);
        }
    }

    /// Every receiver's echogram; the paths' bounces into `bounces`. Paths
    /// past the maximum length are dropped when they are many, unless
    /// derivatives are recorded.
    std::vector<std::vector<double>> run(uint64_t &bounces) {
        std::vector<std::vector<double>> echograms(m_tracer.receivers(), std::vector<double>(m_tracer.bins(), 0.0));
        Paths paths = m_tracer.start();
        for (uint64_t k = 0;; ++k) {
            throw_if_interrupted();
            Segment s = m_tracer.segment(paths);
            std::vector<Float> contributions;
            for (const Score &score : s.scores)
                contributions.push_back(paths.energy * score.factor);
            auto [absorption, scattering] = materials_of(s);
            Reflection r = m_tracer.reflect(paths, s, absorption, scattering, k + 1);
            Paths next{r.origin, r.direction, paths.energy * r.weight * s.alive, s.length, paths.ray};
            UInt32 unfinished = count(m_tracer.unfinished(next));
            std::vector<uint32_t> outputs = {next.origin[0].jit_index(),    next.origin[1].jit_index(),
                                             next.origin[2].jit_index(),    next.direction[0].jit_index(),
                                             next.direction[1].jit_index(), next.direction[2].jit_index(),
                                             next.energy.jit_index(),       next.length.jit_index(),
                                             unfinished.index()};
            for (size_t i = 0; i < s.scores.size(); ++i) {
                outputs.insert(outputs.end(), {contributions[i].jit_index(), s.scores[i].bin.index()});
                if (keeps_crossings())
                    outputs.insert(outputs.end(), {s.scores[i].crossing.index(), s.scores[i].at.jit_index()});
            }
            evaluate(outputs);
            for (size_t i = 0; i < s.scores.size(); ++i) {
                bin(detached(contributions[i]), s.scores[i].bin, echograms[i]);
                if (keeps_crossings())
                    keep_crossings(k, i, paths.ray, s.scores[i], detached(contributions[i]));
                if (m_recorded)
                    m_record->scored.push_back({i, contributions[i], s.scores[i].bin});
            }
            uint32_t still_going = unfinished.read(0);
            if (m_settings.progress)
                m_settings.progress(1 - double(still_going) / double(m_tracer.rays()));
            if (still_going == 0)
                break;
            bounces += still_going;
            paths = std::move(next);
            // Recorded derivatives keep every lane where it was.
            if (!m_recorded && worth_compacting(still_going, paths.lanes()))
                paths = paths.only(zarn::compress(m_tracer.unfinished(paths)));
        }
        return echograms;
    }

private:
    bool keeps_crossings() const { return m_record && !m_recorded; }

    /// The absorption and scattering of each lane's surface: gathered from
    /// the materials' values, or, to record derivatives, chosen among the
    /// materials' variables.
    std::pair<Float, Float> materials_of(const Segment &s) const {
        if (m_recorded)
            return {per_lane(m_materials.absorption, s.hit.wall), per_lane(m_materials.scattering, s.hit.wall)};
        UInt32 material = PathTracer::material_index(s);
        return {zarn::gather(m_absorption, material), zarn::gather(m_scattering, material)};
    }

    void bin(const Float &contribution, const UInt32 &bins, std::vector<double> &echogram) const {
        std::vector<float> sums = zarn::scatter_add(contribution, bins, echogram.size()).to_vector();
        for (size_t b = 0; b < echogram.size(); ++b)
            echogram[b] += sums[b];
    }

    void keep_crossings(uint64_t k, size_t receiver, const UInt32 &ray, const Score &score,
                        const Float &contribution) {
        UInt32 lanes = zarn::compress(score.crossing);
        if (lanes.size() == 0)
            return;
        UInt32 rays = zarn::gather(ray, lanes), bins = zarn::gather(score.bin, lanes);
        Float values = zarn::gather(contribution, lanes), at = zarn::gather(score.at, lanes);
        evaluate({rays.index(), bins.index(), values.jit_index(), at.jit_index()});
        std::vector<uint32_t> lane = rays.to_vector(), bin = bins.to_vector();
        std::vector<float> value = values.to_vector(), length = at.to_vector();
        for (size_t i = 0; i < lane.size(); ++i)
            m_record->crossings.push_back({uint32_t(receiver), lane[i], bin[i], value[i], length[i]});
        m_record->segments = size_t(k) + 1;
    }

    const MaterialVariables &m_materials;
    const TraceSettings &m_settings;
    WavefrontTrace::Record *m_record;
    bool m_recorded;
    PathTracer m_tracer;
    Float m_absorption, m_scattering;
};

/// One reverse pass over the recorded derivatives of every segment.
void backpropagate_recorded(const WavefrontTrace::Record &record,
                            const std::vector<std::vector<double>> &d_loss_d_bin) {
    std::vector<Float> d_loss;
    for (const std::vector<double> &d : d_loss_d_bin)
        d_loss.push_back(Float::from_vector(std::vector<float>(d.begin(), d.end())));
    for (const WavefrontTrace::Record::Scored &segment : record.scored) {
        Float seed = zarn::gather(d_loss.at(segment.receiver), segment.bin);
        ad_accum_grad(segment.value.index(), seed.jit_index());
    }
    ad_traverse();
}

/// Adds `gradient[i]` to the gradient of every variable that has one.
void accumulate(const std::vector<Float> &variables, const std::vector<double> &gradient) {
    for (size_t i = 0; i < variables.size(); ++i)
        if (variables[i].grad_enabled())
            ad_accum_grad(variables[i].index(), Float(float(gradient[i])).jit_index());
}

/// Each variable's gradient; zero for one without.
std::vector<double> gradients_of(const std::vector<Float> &variables) {
    std::vector<double> values;
    for (const Float &v : variables)
        values.push_back(v.grad_enabled() ? double(v.grad().read(0)) : 0.0);
    return values;
}

void clear_gradients(const std::vector<Float> &variables) {
    for (const Float &v : variables)
        if (v.grad_enabled())
            ad_clear_grad(v.index());
}

} // namespace

MaterialVariables band_variables(const RoomScene &scene, size_t band) {
    MaterialVariables variables;
    for (const Material &material : scene.materials) {
        variables.absorption.emplace_back(float(material.absorption.at(band)));
        variables.scattering.emplace_back(float(material.scattering.at(band)));
    }
    variables.air = Float(float(scene.air_coefficients().at(band)));
    return variables;
}

WavefrontTrace trace_receivers(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                               const MaterialVariables &materials, const TraceSettings &settings, Backward backward) {
    TracePlan plan = check_trace(scene, band, materials, settings);
    MaterialVariables with_air = materials;
    if (!with_air.air.index())
        with_air.air = Float(float(scene.air_coefficients()[band]));
    WavefrontTrace result;
    result.m_materials = scene.materials.size();
    if (any_gradient(with_air))
        result.m_record.reset(
            new WavefrontTrace::Record{manager, scene, band, settings, plan, backward, with_air, {}, 0, {}});
    result.echograms =
        Forward(manager, scene, band, with_air, plan, settings, backward, result.m_record.get()).run(result.bounces);
    result.echogram = result.echograms.at(0);
    return result;
}

WavefrontTrace trace(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                     const MaterialVariables &materials, const TraceSettings &settings, Backward backward) {
    if (scene.receivers.size() != 1)
        throw std::invalid_argument("wavefront: expected one receiver, got " + std::to_string(scene.receivers.size()));
    return trace_receivers(manager, scene, band, materials, settings, backward);
}

WavefrontTrace::WavefrontTrace() = default;
WavefrontTrace::WavefrontTrace(WavefrontTrace &&) noexcept = default;
WavefrontTrace &WavefrontTrace::operator=(WavefrontTrace &&) noexcept = default;
WavefrontTrace::~WavefrontTrace() = default;

void WavefrontTrace::backpropagate(const std::vector<double> &d_loss_d_bin) const {
    std::vector<std::vector<double>> d_loss_d_bins(echograms.size(), std::vector<double>(echogram.size(), 0.0));
    if (!d_loss_d_bins.empty())
        d_loss_d_bins[0] = d_loss_d_bin;
    backpropagate_receivers(d_loss_d_bins);
}

void WavefrontTrace::check_derivatives(const BinDerivatives &d_loss_d_bins) const {
    if (d_loss_d_bins.size() != echograms.size())
        throw std::invalid_argument("wavefront: expected derivatives for each of the " +
                                    std::to_string(echograms.size()) + " receivers, got " +
                                    std::to_string(d_loss_d_bins.size()));
    for (const std::vector<double> &d : d_loss_d_bins)
        if (d.size() != echogram.size())
            throw std::invalid_argument("wavefront: expected a derivative for each of the " +
                                        std::to_string(echogram.size()) + " bins, got " + std::to_string(d.size()));
}

void WavefrontTrace::backpropagate_receivers(const BinDerivatives &d_loss_d_bins) const {
    check_derivatives(d_loss_d_bins);
    if (!m_record)
        return;
    if (m_record->backward == Backward::recorded) {
        backpropagate_recorded(*m_record, d_loss_d_bins);
        return;
    }
    MaterialGradients g = replay_paths(*m_record, {d_loss_d_bins}).at(0);
    const MaterialVariables &m = m_record->materials;
    accumulate(m.absorption, g.absorption);
    accumulate(m.scattering, g.scattering);
    accumulate({m.air}, {g.air});
    ad_traverse();
}

std::vector<MaterialGradients> WavefrontTrace::jacobian_receivers(const std::vector<BinDerivatives> &channels) const {
    for (const BinDerivatives &channel : channels)
        check_derivatives(channel);
    if (!m_record)
        return std::vector<MaterialGradients>(channels.size(), {std::vector<double>(m_materials, 0.0),
                                                                std::vector<double>(m_materials, 0.0), 0.0});
    if (m_record->backward == Backward::replay)
        return replay_paths(*m_record, channels);
    // The reference: one reverse pass per channel, the variables' gradients put back after.
    std::vector<Float> variables = m_record->materials.absorption;
    variables.insert(variables.end(), m_record->materials.scattering.begin(), m_record->materials.scattering.end());
    variables.push_back(m_record->materials.air);
    std::vector<double> before = gradients_of(variables);
    std::vector<MaterialGradients> result;
    for (const BinDerivatives &channel : channels) {
        clear_gradients(variables);
        backpropagate_recorded(*m_record, channel);
        std::vector<double> g = gradients_of(variables);
        result.push_back({std::vector<double>(g.begin(), g.begin() + long(m_materials)),
                          std::vector<double>(g.begin() + long(m_materials), g.end() - 1), g.back()});
    }
    clear_gradients(variables);
    accumulate(variables, before);
    ad_traverse();
    return result;
}

} // namespace room::wavefront
