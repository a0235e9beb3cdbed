#include "room/acoustics/surface_models.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "model/parameters/parameters.h"

namespace room {
namespace {

constexpr size_t most_lobes = most_shared_bands; // distinct lobe widths among the bands of one reflection

using ModelBSDF = SurfaceModels::ModelBSDF;

kelvane::ref<kelvane::Object> instance(const kelvane::PluginManager &manager, const model::Parameters &parameters,
                                       const std::string &name) {
    kelvane::ref<kelvane::Object> object = manager.create(model::plugin_name, SurfaceModels::variant, parameters.properties());
    if (!object || object->type() != kelvane::ObjectType::BSDF || object->variant_name() != SurfaceModels::variant)
        throw std::runtime_error("the plugin built no scalar_acoustic BSDF for \"" + name + "\"");
    return object;
}

kelvane::BSDFContext lobe_alone(int component) {
    kelvane::BSDFContext context;
    context.component = uint32_t(component);
    return context;
}

ModelBSDF::SurfaceInteraction3f interaction(Vec3 wi) {
    ModelBSDF::SurfaceInteraction3f si;
    si.wi = ModelBSDF::Vector3f(float(wi.x), float(wi.y), float(wi.z));
    si.uv = ModelBSDF::Point2f(0.f, 0.f);
    return si;
}

} // namespace

SurfaceModels::SurfaceModels(const kelvane::PluginManager &manager, const std::vector<Material> &materials)
    : m_materials(materials) {
    m_bands = materials.empty() ? 0 : materials[0].absorption.size();
    std::vector<double> widths;
    auto keep = [&](kelvane::ref<kelvane::Object> object) {
        const ModelBSDF *model = static_cast<const ModelBSDF *>(object.get());
        m_objects.push_back(std::move(object));
        return model;
    };
    for (const Material &material : materials)
        for (size_t band = 0; band < m_bands; ++band) {
            m_models.push_back(keep(instance(manager,
                                             {material.absorption[band], material.scattering[band],
                                              material.specular_lobe_width[band]},
                                             material.name)));
            double width = material.specular_lobe_width[band];
            auto known = std::find(widths.begin(), widths.end(), width);
            m_lobe_of.push_back(size_t(known - widths.begin()));
            if (known == widths.end()) {
                widths.push_back(width);
                m_specular.push_back(keep(instance(manager, {0, 0, width}, material.name)));
            }
        }
    if (!materials.empty())
        m_diffuse = keep(instance(manager, {0, 1, model::default_specular_lobe_width}, materials[0].name));
}

Bounce SurfaceModels::scatter(size_t material, size_t band, Vec3 wi, float u1, float u2, float u3) const {
    const ModelBSDF *model = m_models[material * m_bands + band];
    auto [record, weight] = model->sample(kelvane::BSDFContext{}, interaction(wi), u1, ModelBSDF::Point2f(u2, u3));
    return {{record.wo.x(), record.wo.y(), record.wo.z()}, double(weight[0]), record.sampled_lobe};
}

double SurfaceModels::specular_reflectance(size_t material, size_t band, double cos_incidence) const {
    constexpr int strata = 16; // per axis of the two-dimensional sample
    const ModelBSDF *model = m_models[material * m_bands + band];
    kelvane::BSDFContext specular_only;
    specular_only.component = specular_lobe;
    double c = std::clamp(cos_incidence, 0.0, 1.0);
    ModelBSDF::SurfaceInteraction3f si;
    si.wi = ModelBSDF::Vector3f(float(std::sqrt(1 - c * c)), 0.f, float(c));
    si.uv = ModelBSDF::Point2f(0.f, 0.f);
    double sum = 0;
    for (int i = 0; i < strata; ++i)
        for (int j = 0; j < strata; ++j) {
            ModelBSDF::Point2f u((float(i) + 0.5f) / strata, (float(j) + 0.5f) / strata);
            sum += double(model->sample(specular_only, si, 0.5f, u).second[0]);
        }
    return sum / (strata * strata);
}

SharedBounce SurfaceModels::scatter_bands(size_t material, const size_t *bands, size_t count,
                                          const double *scattering, Vec3 wi, float u1, float u2, float u3,
                                          double *weights) const {
    // Each band's lobe: the diffuse one where u1 falls within its scattering, else the specular one of its
    // width; bands of the same lobe go on along one direction.
    const size_t *lobe_of = &m_lobe_of[material * m_bands];
    const size_t diffuse_key = m_specular.size(); // the specular lobes are 0 .. diffuse_key − 1
    SharedBounce shared;
    std::array<size_t, most_shared_bands> key_of_direction;
    for (size_t k = 0; k < count; ++k) {
        size_t key = double(u1) <= scattering[k] ? diffuse_key : lobe_of[bands[k]];
        size_t d = 0;
        while (d < shared.directions && key_of_direction[d] != key)
            ++d;
        if (d == shared.directions)
            key_of_direction[shared.directions++] = key;
        shared.direction_of[k] = uint8_t(d);
    }
    for (size_t d = 0; d < shared.directions; ++d) {
        std::optional<size_t> least = least_absorbing_alike(material, bands, count, scattering, shared, d);
        if (least)
            own_draw(material, bands, count, *least, wi, u1, u2, u3, shared, d, weights);
        else
            lobe_draw(material, bands, count, scattering, key_of_direction[d], wi, u1, u2, u3, shared, d, weights);
    }
    return shared;
}

std::optional<size_t> SurfaceModels::least_absorbing_alike(size_t material, const size_t *bands, size_t count,
                                                           const double *scattering, const SharedBounce &shared,
                                                           size_t d) const {
    const Material &m = m_materials[material];
    std::optional<size_t> least;
    for (size_t k = 0; k < count; ++k) {
        if (shared.direction_of[k] != d)
            continue;
        size_t b = bands[k];
        if (scattering[k] != m.scattering[b])
            return std::nullopt;
        if (!least) {
            least = k;
            continue;
        }
        size_t l = bands[*least];
        if (m.scattering[b] != m.scattering[l] || m.specular_lobe_width[b] != m.specular_lobe_width[l])
            return std::nullopt;
        if (m.absorption[b] < m.absorption[l])
            least = k;
    }
    return least;
}

void SurfaceModels::own_draw(size_t material, const size_t *bands, size_t count, size_t least, Vec3 wi, float u1,
                             float u2, float u3, SharedBounce &shared, size_t d, double *weights) const {
    // The model's value is (1 − a) times the lobes' mixture, so a band's weight is the least absorbing one's
    // scaled by their reflected shares.
    const Material &m = m_materials[material];
    Bounce &bounce = shared.bounces[d];
    bounce = scatter(material, bands[least], wi, u1, u2, u3);
    const double reflected = 1 - m.absorption[bands[least]];
    for (size_t k = 0; k < count; ++k)
        if (shared.direction_of[k] == d)
            weights[k] = reflected > 0 ? bounce.weight * ((1 - m.absorption[bands[k]]) / reflected) : 0;
}

void SurfaceModels::lobe_draw(size_t material, const size_t *bands, size_t count, const double *scattering,
                              size_t key, Vec3 wi, float u1, float u2, float u3, SharedBounce &shared, size_t d,
                              double *weights) const {
    const Material &m = m_materials[material];
    const size_t *lobe_of = &m_lobe_of[material * m_bands];
    const size_t diffuse_key = m_specular.size();
    const ModelBSDF::SurfaceInteraction3f si = interaction(wi);
    const ModelBSDF::Point2f u(u2, u3);
    const kelvane::BSDFContext specular_alone = lobe_alone(model::specular_component);
    const kelvane::BSDFContext diffuse_alone = lobe_alone(model::diffuse_component);
    // The direction, and at it the diffuse lobe's value (its density, cos θ / π) and each specular lobe's
    // value and density that a band of this direction needs.
    std::array<size_t, most_lobes> cached;
    std::array<double, most_lobes> value, density;
    size_t known = 0;
    ModelBSDF::Vector3f wo;
    double diffuse;
    if (key == diffuse_key) {
        auto [record, weight] = m_diffuse->sample(diffuse_alone, si, u1, u);
        wo = record.wo;
        diffuse = double(record.pdf);
    } else {
        auto [record, weight] = m_specular[key]->sample(specular_alone, si, u1, u);
        wo = record.wo;
        cached[0] = key, density[0] = double(record.pdf), value[0] = double(weight[0]) * double(record.pdf);
        known = 1;
        diffuse = double(m_diffuse->pdf(diffuse_alone, si, wo));
    }
    auto specular_at = [&](size_t lobe) {
        size_t i = 0;
        while (i < known && cached[i] != lobe)
            ++i;
        if (i == known) {
            cached[i] = lobe;
            value[i] = double(m_specular[lobe]->eval(specular_alone, si, wo)[0]);
            density[i] = double(m_specular[lobe]->pdf(specular_alone, si, wo));
            ++known;
        }
        return i;
    };
    Bounce &bounce = shared.bounces[d];
    bounce = {{wo.x(), wo.y(), wo.z()}, 0.0,
              uint32_t(key == diffuse_key ? model::diffuse_component : model::specular_component)};
    for (size_t k = 0; k < count; ++k) {
        if (shared.direction_of[k] != d)
            continue;
        weights[k] = 0;
        if (!(wi.z > 0) || !(wo.z() > 0.f))
            continue;
        size_t slot = specular_at(lobe_of[bands[k]]);
        double s = scattering[k];
        double p = s * diffuse + (1 - s) * density[slot];
        if (p > 0)
            weights[k] = (1 - m.absorption[bands[k]]) * ((1 - s) * value[slot] + s * diffuse) / p;
        bounce.weight = std::max(bounce.weight, weights[k]);
    }
}

} // namespace room
