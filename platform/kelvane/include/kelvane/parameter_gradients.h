/*
 * Turns on gradients for every differentiable parameter of an object: the
 * numbers it reports in its own type, and the variables of the objects it
 * reports (its textures). Keeps a reference to each, so that their
 * adjoints can be read after a backward pass and cleared before the next.
 */
#pragma once

#include <string>
#include <typeinfo>
#include <vector>

#include "kelvane/object.h"
#include "kelvane/parameter_callback.h"

namespace kelvane {

template <typename Float> class ParameterGradients {
public:
    struct Parameter {
        std::string name;
        std::vector<Float> variables; ///< several for a texture of several channels
    };

    explicit ParameterGradients(Object *object) {
        Collector collector(*this);
        object->traverse(&collector);
    }

    const std::vector<Parameter> &parameters() const { return m_parameters; }

    /// The adjoint of each parameter, summed over its variables and lanes' first element.
    std::vector<float> gradients() const {
        std::vector<float> out;
        for (const Parameter &p : m_parameters) {
            float sum = 0.f;
            for (const Float &v : p.variables)
                sum += v.grad().read(0);
            out.push_back(sum);
        }
        return out;
    }

    void clear() {
        for (Parameter &p : m_parameters)
            for (Float &v : p.variables)
                v.clear_grad();
    }

private:
    struct Collector : ParameterCallback {
        explicit Collector(ParameterGradients &owner) : owner(owner) {}
        void enter_object(std::string_view) override {}
        void report_value(std::string_view name, void *address, uint32_t, const std::type_info &type) override {
            if (type != typeid(Float))
                return;
            Float &value = *static_cast<Float *>(address);
            value.enable_grad();
            owner.m_parameters.push_back({std::string(name), {value}});
        }
        void report_object(std::string_view name, Object *object, uint32_t) override {
            owner.m_parameters.push_back({std::string(name), {}});
            object->update_variables(&owner.m_parameters.back(), enable);
        }
        static uint64_t enable(void *payload, uint64_t index, const char *, const char *) {
            auto *parameter = static_cast<Parameter *>(payload);
            Float v = Float::borrow(index);
            v.enable_grad();
            parameter->variables.push_back(v);
            return parameter->variables.back().index();
        }
        ParameterGradients &owner;
    };

    std::vector<Parameter> m_parameters;
};

} // namespace kelvane
