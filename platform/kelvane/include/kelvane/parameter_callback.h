/*
 * ParameterCallback: what Object::traverse reports its parameters to.
 *
 * The order of the operations is part of the plugin interface. Names are
 * views valid only during the call; objects are plain pointers (no reference
 * is taken). The flags are the reporting object's: bit 2 marks a
 * differentiable value.
 */
#pragma once

#include <cstdint>
#include <string_view>
#include <typeinfo>

namespace kelvane {

class Object;

struct ParameterCallback {
    /// Called by the host before it descends into a reported object.
    virtual void enter_object(std::string_view name) = 0;
    /// A value stored at `address`, of the type `type`.
    virtual void report_value(std::string_view name, void *address, uint32_t flags, const std::type_info &type) = 0;
    /// A nested object.
    virtual void report_object(std::string_view name, Object *object, uint32_t flags) = 0;

protected:
    // Not virtual, so that it takes no slot before the operations above.
    ~ParameterCallback() = default;
};

} // namespace kelvane
