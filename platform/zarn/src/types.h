/*
 * Facts about element types and back ends that every part of the engine
 * needs: element sizes, names for messages, and how literal bits are kept.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "zarn/jit.h"

namespace zarn {

/// Bytes per element in memory and scratch; booleans take one byte.
inline size_t element_size(VarType type) { return type == VarType_Bool ? 1 : 4; }

inline bool is_valid_type(VarType type) {
    return type == VarType_Bool || type == VarType_UInt32 || type == VarType_Float32;
}

inline const char *type_name(VarType type) {
    switch (type) {
    case VarType_Bool: return "bool";
    case VarType_UInt32: return "uint32";
    case VarType_Float32: return "float32";
    default: return "void";
    }
}

inline bool is_valid_backend(JitBackend backend) {
    return backend == JitBackend_CUDA || backend == JitBackend_LLVM;
}

inline const char *backend_name(JitBackend backend) {
    switch (backend) {
    case JitBackend_CUDA: return "CUDA";
    case JitBackend_LLVM: return "LLVM";
    default: return "none";
    }
}

/// A literal's value as the low bytes of a 32-bit word (booleans as 0 or 1).
inline uint32_t literal_bits(VarType type, const void *value) {
    if (type == VarType_Bool)
        return *static_cast<const uint8_t *>(value) != 0;
    uint32_t bits;
    std::memcpy(&bits, value, 4);
    return bits;
}

} // namespace zarn
