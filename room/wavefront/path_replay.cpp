#include "room/wavefront/path_replay.h"

namespace room::wavefront {
namespace {

bool any_gradient(const std::vector<Float> &values) {
    for (const Float &v : values)
        if (v.grad_enabled())
            return true;
    return false;
}

void schedule(std::initializer_list<uint32_t> indices) {
    for (uint32_t index : indices)
        jit_var_schedule(index);
    jit_eval();
}

Float floats(const std::vector<double> &values) {
    return Float::from_vector(std::vector<float>(values.begin(), values.end()));
}

/// Adds `gradient[m]` to the gradient of every material's variable that has one.
void accumulate(const std::vector<Float> &variables, const std::vector<double> &gradient) {
    for (size_t m = 0; m < variables.size(); ++m)
        if (variables[m].grad_enabled())
            ad_accum_grad(variables[m].index(), Float(float(gradient[m])).jit_index());
}

/// Per material, the sum of `values` over the lanes on its surfaces.
void add_by_material(const Float &values, const UInt32 &material, std::vector<double> &into) {
    std::vector<float> sums = zarn::scatter_add(values, material, into.size()).to_vector();
    for (size_t m = 0; m < into.size(); ++m)
        into[m] += sums[m];
}

class Replay {
public:
    Replay(const WavefrontTrace::Record &record, const std::vector<std::vector<double>> &d_loss_d_bin)
        : m_record(record), m_tracer(record.manager, record.scene, record.band, record.settings,
                                     detached(record.materials.air)),
          m_absorption(table(record.materials.absorption)),
          m_scattering(table(record.materials.scattering)),
          m_with_absorption(any_gradient(record.materials.absorption)),
          m_with_scattering(any_gradient(record.materials.scattering)) {
        for (const std::vector<double> &d_loss : d_loss_d_bin)
            m_d_loss.push_back(floats(d_loss));
    }

    /// Traces again the paths of `rays`, which owe `owed` over
    /// `crossings_left` crossings, up to the last one, taking every bounce's
    /// derivative before it.
    void run(const UInt32 &rays, Float owed, UInt32 crossings_left) {
        const size_t materials = m_tracer.materials();
        std::vector<double> d_absorption(materials, 0.0), d_scattering(materials, 0.0);
        Paths paths = m_tracer.start(rays);
        for (size_t k = 0; k + 1 < m_record.segments; ++k) {
            Segment s = m_tracer.segment(paths);
            // What later bounces still owe: this segment's crossings are paid.
            for (size_t r = 0; r < s.scores.size(); ++r) {
                const Score &score = s.scores[r];
                crossings_left = crossings_left - zarn::select(score.crossing, UInt32(1u), UInt32(0u));
                owed = owed - zarn::gather(m_d_loss[r], score.bin) * (paths.energy * score.factor);
            }
            owed = zarn::select(crossings_left == UInt32(0u), Float(0.f), owed);

            UInt32 material = PathTracer::material_index(s);
            Float absorption = leaf(m_absorption, material, m_with_absorption);
            Float scattering = leaf(m_scattering, material, m_with_scattering);
            Reflection r = m_tracer.reflect(paths, s, absorption, scattering, k + 1);
            Float weight = detached(r.weight);
            Float seed = zarn::select(weight != Float(0.f), owed / weight, Float(0.f));
            ad_accum_grad(r.weight.index(), seed.jit_index());
            ad_traverse();
            Float by_absorption = absorption.grad(), by_scattering = scattering.grad();

            paths = {r.origin, r.direction, paths.energy * weight * s.alive, s.length, paths.ray};
            Mask owing = crossings_left != UInt32(0u);
            UInt32 still_owing = count(owing);
            schedule({paths.origin[0].jit_index(), paths.origin[1].jit_index(), paths.origin[2].jit_index(),
                      paths.direction[0].jit_index(), paths.direction[1].jit_index(),
                      paths.direction[2].jit_index(), paths.energy.jit_index(), paths.length.jit_index(),
                      owed.jit_index(), crossings_left.index(), by_absorption.jit_index(),
                      by_scattering.jit_index(), material.index(), still_owing.index()});
            if (m_with_absorption)
                add_by_material(by_absorption, material, d_absorption);
            if (m_with_scattering)
                add_by_material(by_scattering, material, d_scattering);
            uint32_t left = still_owing.read(0);
            if (left == 0)
                break;
            if (worth_compacting(left, paths.lanes())) {
                UInt32 kept = zarn::compress(owing);
                paths = paths.only(kept);
                owed = zarn::gather(owed, kept);
                crossings_left = zarn::gather(crossings_left, kept);
            }
        }
        accumulate(m_record.materials.absorption, d_absorption);
        accumulate(m_record.materials.scattering, d_scattering);
        ad_traverse();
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

    const WavefrontTrace::Record &m_record;
    PathTracer m_tracer;
    std::vector<Float> m_d_loss; ///< per receiver
    Float m_absorption, m_scattering;
    bool m_with_absorption, m_with_scattering;
};

} // namespace

void replay_paths(const WavefrontTrace::Record &record, const std::vector<std::vector<double>> &d_loss_d_bin) {
    // Each path's whole contribution to the loss, and air's derivative, from the crossings.
    const size_t rays = record.settings.rays;
    std::vector<double> owed(rays, 0.0);
    std::vector<uint32_t> crossings(rays, 0);
    double d_air = 0;
    for (const Crossing &c : record.crossings) {
        double part = d_loss_d_bin.at(c.receiver).at(c.bin) * c.value;
        owed[c.ray] += part;
        crossings[c.ray] += 1;
        d_air -= part * c.length;
    }
    if (record.materials.air.grad_enabled())
        ad_accum_grad(record.materials.air.index(), Float(float(d_air)).jit_index());
    // Paths that never cross the receiver owe nothing: only the others are traced again.
    std::vector<uint32_t> owing;
    std::vector<float> owed_by;
    std::vector<uint32_t> left;
    for (uint32_t ray = 0; ray < rays; ++ray)
        if (crossings[ray] > 0) {
            owing.push_back(ray);
            owed_by.push_back(float(owed[ray]));
            left.push_back(crossings[ray]);
        }
    const MaterialVariables &m = record.materials;
    if (!owing.empty() && (any_gradient(m.absorption) || any_gradient(m.scattering)))
        Replay(record, d_loss_d_bin)
            .run(UInt32::from_vector(owing), Float::from_vector(owed_by), UInt32::from_vector(left));
    else
        ad_traverse();
}

} // namespace room::wavefront
