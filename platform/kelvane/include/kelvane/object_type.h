/*
 * ObjectType: the kind of a host object, and of a plugin registration.
 */
#pragma once

#include <cstdint>

namespace kelvane {

enum class ObjectType : uint32_t {
    Unknown = 0,
    Scene = 1,
    Sensor = 2,
    Film = 3,
    Emitter = 4,
    Sampler = 5,
    Shape = 6,
    Texture = 7,
    Medium = 8,
    Volume = 9,
    PhaseFunction = 10,
    BSDF = 11,
    Integrator = 12,
};

} // namespace kelvane
