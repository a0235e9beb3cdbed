#include "room/acoustics/surface_models.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "model/parameters/parameters.h"

namespace room {
namespace {

kelvane::Properties model_properties(const Material &material, size_t band) {
    return model::Parameters{material.absorption[band], material.scattering[band],
                             material.specular_lobe_width[band]}
        .properties();
}

} // namespace

SurfaceModels::SurfaceModels(const kelvane::PluginManager &manager, const std::vector<Material> &materials) {
    m_bands = materials.empty() ? 0 : materials[0].absorption.size();
    for (const Material &material : materials)
        for (size_t band = 0; band < m_bands; ++band) {
            kelvane::ref<kelvane::Object> object = manager.create(model::plugin_name, variant, model_properties(material, band));
            if (!object || object->type() != kelvane::ObjectType::BSDF || object->variant_name() != variant)
                throw std::runtime_error("the plugin built no scalar_acoustic BSDF for \"" + material.name + "\"");
            m_models.push_back(static_cast<const ModelBSDF *>(object.get()));
            m_objects.push_back(std::move(object));
        }
}

Bounce SurfaceModels::scatter(size_t material, size_t band, Vec3 wi, float u1, float u2, float u3) const {
    const ModelBSDF *model = m_models[material * m_bands + band];
    ModelBSDF::SurfaceInteraction3f si;
    si.wi = ModelBSDF::Vector3f(float(wi.x), float(wi.y), float(wi.z));
    si.uv = ModelBSDF::Point2f(0.f, 0.f);
    auto [record, weight] = model->sample(kelvane::BSDFContext{}, si, u1, ModelBSDF::Point2f(u2, u3));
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

} // namespace room
