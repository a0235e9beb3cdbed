#include "room/wavefront/path_replay.h"

#include <algorithm>

namespace room::wavefront {
namespace {

bool any_gradient(const std::vector<Float> &values) {
    for (const Float &v : values)
        if (v.grad_enabled())
            return true;
    return false;
}

void schedule(const std::vector<uint32_t> &indices) {
    for (uint32_t index : indices)
        jit_var_schedule(index);
    jit_eval();
}

/// A receiver's derivatives as lanes, or none where they are all zero (its crossings owe nothing).
Float floats_unless_zero(const std::vector<double> &values) {
    if (std::all_of(values.begin(), values.end(), [](double v) { return v == 0; }))
        return Float();
    return Float::from_vector(std::vector<float>(values.begin(), values.end()));
}

MaterialGradients zeros(size_t materials) {
    return {std::vector<double>(materials, 0.0), std::vector<double>(materials, 0.0), 0.0};
}

class Replay {
public:
    Replay(const WavefrontTrace::Record &record, const std::vector<BinDerivatives> &channels)
        : m_record(record), m_tracer(record.manager, record.scene, record.band, record.plan, record.settings,
                                     detached(record.materials.air)),
          m_absorption(table(record.materials.absorption)),
          m_scattering(table(record.materials.scattering)),
          m_with_absorption(any_gradient(record.materials.absorption)),
          m_with_scattering(any_gradient(record.materials.scattering)) {
        for (const BinDerivatives &channel : channels) {
            m_d_loss.emplace_back();
            for (const std::vector<double> &d_loss : channel)
                m_d_loss.back().push_back(floats_unless_zero(d_loss));
        }
    }

    /// Traces again the paths of `rays`, which owe `owed[k]` to channel k
    /// over `crossings_left` crossings, up to the last one, and adds every
    /// bounce's derivative before it to `gradients[k]`.
    void run(const UInt32 &rays, std::vector<Float> owed, UInt32 crossings_left,
             std::vector<MaterialGradients> &gradients) {
        std::vector<std::vector<double>> d_absorption(owed.size(), std::vector<double>(m_tracer.materials(), 0.0));
        std::vector<std::vector<double>> d_scattering = d_absorption;
        Paths paths = m_tracer.start(rays);
        for (size_t k = 0; k + 1 < m_record.segments; ++k) {
            Segment s = m_tracer.segment(paths);
            // What later bounces still owe: this segment's crossings are paid.
            for (const Score &score : s.scores)
                crossings_left = crossings_left - zarn::select(score.crossing, UInt32(1u), UInt32(0u));
            for (size_t c = 0; c < owed.size(); ++c)
                owed[c] = still_owed(owed[c], m_d_loss[c], paths, s, crossings_left);

            UInt32 material = PathTracer::material_index(s);
            Float absorption = leaf(m_absorption, material, m_with_absorption);
            Float scattering = leaf(m_scattering, material, m_with_scattering);
            Reflection r = m_tracer.reflect(paths, s, absorption, scattering, k + 1);
            // d log w: the same for every channel, which scales it by what it is owed.
            Float weight = detached(r.weight);
            Float seed = zarn::select(weight != Float(0.f), Float(1.f) / weight, Float(0.f));
            ad_accum_grad(r.weight.index(), seed.jit_index());
            ad_traverse();
            std::vector<Float> sums;
            if (m_with_absorption)
                add_sums_by_material(absorption.grad(), material, owed, sums);
            if (m_with_scattering)
                add_sums_by_material(scattering.grad(), material, owed, sums);

            paths = {r.origin, r.direction, paths.energy * weight * s.alive, s.length, paths.ray};
            Mask owing = crossings_left != UInt32(0u);
            UInt32 still_owing = count(owing);
            std::vector<uint32_t> outputs = {
                paths.origin[0].jit_index(),    paths.origin[1].jit_index(),    paths.origin[2].jit_index(),
                paths.direction[0].jit_index(), paths.direction[1].jit_index(), paths.direction[2].jit_index(),
                paths.energy.jit_index(),       paths.length.jit_index(),       crossings_left.index(),
                still_owing.index()};
            for (const Float &o : owed)
                outputs.push_back(o.jit_index());
            for (const Float &sum : sums)
                outputs.push_back(sum.jit_index());
            schedule(outputs);
            read_sums(sums, m_with_absorption ? &d_absorption : nullptr, m_with_scattering ? &d_scattering : nullptr);
            uint32_t left = still_owing.read(0);
            if (left == 0)
                break;
            if (worth_compacting(left, paths.lanes())) {
                UInt32 kept = zarn::compress(owing);
                paths = paths.only(kept);
                for (Float &o : owed)
                    o = zarn::gather(o, kept);
                crossings_left = zarn::gather(crossings_left, kept);
            }
        }
        for (size_t c = 0; c < owed.size(); ++c)
            for (size_t m = 0; m < m_tracer.materials(); ++m) {
                if (m_record.materials.absorption[m].grad_enabled())
                    gradients[c].absorption[m] += d_absorption[c][m];
                if (m_record.materials.scattering[m].grad_enabled())
                    gradients[c].scattering[m] += d_scattering[c][m];
            }
    }

private:
    static Float table(const std::vector<Float> &values) {
        std::vector<float> entries;
        for (const Float &v : values)
            entries.push_back(v.read(0));
        return Float::from_vector(entries);
    }
    /// Each lane's value of its material; a leaf of its own when wanted, so
    /// the bounce's derivative with respect to it comes out per lane.
    static Float leaf(const Float &table, const UInt32 &material, bool wanted) {
        Float value = zarn::gather(table, material);
        if (wanted)
            value.enable_grad();
        return value;
    }

    /// What a channel's paths still owe after the crossings of `s`; nothing once none is left.
    static Float still_owed(Float owed, const std::vector<Float> &d_loss, const Paths &paths, const Segment &s,
                            const UInt32 &crossings_left) {
        for (size_t r = 0; r < s.scores.size(); ++r)
            if (d_loss[r].index())
                owed = owed - zarn::gather(d_loss[r], s.scores[r].bin) * (paths.energy * s.scores[r].factor);
        return zarn::select(crossings_left == UInt32(0u), Float(0.f), owed);
    }

    /// Per material, then channel, the sum over the material's lanes of d log w times what the channel is owed,
    /// summed in the kernel of the segment.
    void add_sums_by_material(const Float &d_log_weight, const UInt32 &material, const std::vector<Float> &owed,
                              std::vector<Float> &sums) const {
        for (size_t m = 0; m < m_tracer.materials(); ++m) {
            Float on = zarn::select(material == UInt32(uint32_t(m)), d_log_weight, Float(0.f));
            for (const Float &o : owed)
                sums.push_back(zarn::sum(o * on));
        }
    }

    /// Adds the sums of add_sums_by_material, absorption's first, to `[channel][material]`.
    void read_sums(const std::vector<Float> &sums, std::vector<std::vector<double>> *d_absorption,
                   std::vector<std::vector<double>> *d_scattering) const {
        size_t i = 0;
        for (std::vector<std::vector<double>> *into : {d_absorption, d_scattering})
            if (into)
                for (size_t m = 0; m < m_tracer.materials(); ++m)
                    for (std::vector<double> &channel : *into)
                        channel[m] += sums[i++].read(0);
    }

    const WavefrontTrace::Record &m_record;
    PathTracer m_tracer;
    std::vector<std::vector<Float>> m_d_loss; ///< per channel and receiver; none where all are zero
    Float m_absorption, m_scattering;
    bool m_with_absorption, m_with_scattering;
};

} // namespace

std::vector<MaterialGradients> replay_paths(const WavefrontTrace::Record &record,
                                            const std::vector<BinDerivatives> &channels) {
    const size_t rays = record.settings.rays;
    const MaterialVariables &m = record.materials;
    std::vector<MaterialGradients> gradients(channels.size(), zeros(m.absorption.size()));
    // Paths that never cross a receiver owe nothing: only the others are traced again.
    std::vector<uint32_t> crossings(rays, 0);
    for (const Crossing &c : record.crossings)
        crossings[c.ray] += 1;
    std::vector<uint32_t> owing, left;
    for (uint32_t ray = 0; ray < rays; ++ray)
        if (crossings[ray] > 0) {
            owing.push_back(ray);
            left.push_back(crossings[ray]);
        }
    // Each path's whole contribution to each channel's loss, and air's derivative, from the crossings.
    const bool replayed = !owing.empty() && (any_gradient(m.absorption) || any_gradient(m.scattering));
    std::vector<Float> owed_by;
    for (size_t k = 0; k < channels.size(); ++k) {
        std::vector<double> owed(rays, 0.0);
        double d_air = 0;
        for (const Crossing &c : record.crossings) {
            double part = channels[k].at(c.receiver).at(c.bin) * c.value;
            owed[c.ray] += part;
            d_air -= part * c.length;
        }
        if (m.air.grad_enabled())
            gradients[k].air = d_air;
        std::vector<float> of_owing;
        for (uint32_t ray : owing)
            of_owing.push_back(float(owed[ray]));
        if (replayed)
            owed_by.push_back(Float::from_vector(of_owing));
    }
    if (replayed && !channels.empty())
        Replay(record, channels)
            .run(UInt32::from_vector(owing), std::move(owed_by), UInt32::from_vector(left), gradients);
    return gradients;
}

} // namespace room::wavefront
