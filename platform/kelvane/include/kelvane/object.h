/*
 * Object: the counted base of every host and plugin object.
 *
 * The order of the virtual operations is part of the plugin interface:
 * after those of zarn::TraversableBase (destructor, visit_variables,
 * update_variables) come the ones declared here, in declaration order.
 * Objects have identity and are not copied; they are held by ref<T> and
 * deleted by the last dec_ref through the virtual destructor.
 */
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "corda/ref.h"
#include "kelvane/export.h"
#include "kelvane/object_type.h"
#include "kelvane/parameter_callback.h"
#include "kelvane/text.h"
#include "zarn/traversable_base.h"

namespace kelvane {

using corda::ref;

class KELVANE_EXPORT Object : public zarn::TraversableBase {
public:
    Object();
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    ~Object() override;

    /// Objects this one stands for; by default none.
    virtual std::vector<ref<Object>> expand() const;
    /// Reports the parameters to `cb`; by default there are none.
    virtual void traverse(ParameterCallback *cb);
    /// Called after the host changed the parameters `keys` (all when empty).
    virtual void parameters_changed(const std::vector<std::string> &keys = {});
    /// By default "<class_name>[]".
    virtual std::string to_string() const;
    virtual ObjectType type() const;
    virtual std::string_view id() const;
    virtual void set_id(std::string_view id);
    /// By default "Object".
    virtual std::string_view class_name() const;
    /// By default "" (no variant).
    virtual std::string_view variant_name() const;

private:
    std::string m_id;
};

/// Objects alive now (for leak tests).
KELVANE_EXPORT size_t live_objects();

/// Writes the object's to_string(), or "nullptr".
KELVANE_EXPORT std::ostream &operator<<(std::ostream &os, const Object *object);

} // namespace kelvane
