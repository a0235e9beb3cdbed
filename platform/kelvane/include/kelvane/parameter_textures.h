/*
 * The textures an object reports among its parameters, by name, and new
 * values for them: an array of one value per lane in place of a texture's
 * variables, as a host updates a scene's parameters between calls (each ray
 * the material of the surface it hit, say). The object keeps its textures
 * alive; so must the caller keep the object.
 */
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "kelvane/object.h"
#include "kelvane/parameter_callback.h"

namespace kelvane {

template <typename Float> class ParameterTextures {
public:
    explicit ParameterTextures(Object *object) {
        Collector collector(*this);
        object->traverse(&collector);
    }

    /// The texture reported as `name`; throws std::invalid_argument when there is none.
    Object *texture(std::string_view name) const {
        for (const auto &[reported, object] : m_textures)
            if (reported == name)
                return object;
        throw std::invalid_argument("no texture \"" + std::string(name) + "\" among the object's parameters");
    }

    /// Every variable (channel) of the texture `name` becomes `value`.
    void set(std::string_view name, const Float &value) const {
        Float payload = value; // the texture takes its own reference
        texture(name)->update_variables(&payload, [](void *p, uint64_t, const char *, const char *) {
            return static_cast<Float *>(p)->index();
        });
    }

private:
    struct Collector : ParameterCallback {
        explicit Collector(ParameterTextures &owner) : owner(owner) {}
        void enter_object(std::string_view) override {}
        void report_value(std::string_view, void *, uint32_t, const std::type_info &) override {}
        void report_object(std::string_view name, Object *object, uint32_t) override {
            owner.m_textures.emplace_back(std::string(name), object);
        }
        ParameterTextures &owner;
    };

    std::vector<std::pair<std::string, Object *>> m_textures;
};

} // namespace kelvane
