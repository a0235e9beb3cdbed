/*
 * A traverse callback that records what an object reports, reading the lobe
 * width whatever the variant's number type is.
 */
#pragma once

#include <cmath>
#include <string>
#include <typeinfo>
#include <vector>

#include "kelvane/object.h"
#include "zarn/diff_array.h"

namespace plugin_test {

struct Reported {
    std::string kind; // "object" or "value"
    std::string name;
    uint32_t flags;
    const std::type_info *type; // values only
    const void *address;        // values: the member; objects: the object
};

struct RecordingCallback : kelvane::ParameterCallback {
    std::vector<Reported> reports;
    int first_operation_calls = 0;

    void enter_object(std::string_view) override { ++first_operation_calls; }
    void report_value(std::string_view name, void *address, uint32_t flags, const std::type_info &type) override {
        reports.push_back({"value", std::string(name), flags, &type, address});
    }
    void report_object(std::string_view name, kelvane::Object *object, uint32_t flags) override {
        reports.push_back({"object", std::string(name), flags, nullptr, object});
    }
};

/// The first element of a reported number, of any variant's type.
inline float reported_number(const Reported &r) {
    if (*r.type == typeid(float))
        return *static_cast<const float *>(r.address);
    if (*r.type == typeid(zarn::DiffArray<JitBackend_LLVM, float>))
        return static_cast<const zarn::DiffArray<JitBackend_LLVM, float> *>(r.address)->read(0);
    if (*r.type == typeid(zarn::DiffArray<JitBackend_CUDA, float>))
        return static_cast<const zarn::DiffArray<JitBackend_CUDA, float> *>(r.address)->read(0);
    return NAN;
}

inline float lobe_width_of(kelvane::Object *object) {
    RecordingCallback cb;
    object->traverse(&cb);
    for (const Reported &r : cb.reports)
        if (r.name == "specular_lobe_width")
            return reported_number(r);
    return NAN;
}

} // namespace plugin_test
