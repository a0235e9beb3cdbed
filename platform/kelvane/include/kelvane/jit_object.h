/*
 * JitObject<T>: the layer between Object and each class template of the
 * host (Texture, BSDF), named after the class it serves.
 */
#pragma once

#include "kelvane/object.h"

namespace kelvane {

template <typename T> class JitObject : public Object {
public:
    using Object::Object;
};

} // namespace kelvane
