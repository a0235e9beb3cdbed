/*
 * Variables that come from outside a computation: literals, copies of
 * memory, and the lane counter.
 */
#include <vector>

#include "host_copy.h"
#include "recorder.h"
#include "types.h"

namespace zarn {
namespace {

void check_backend(JitBackend backend, const char *caller) {
    if (!is_valid_backend(backend))
        jit_fail("%s(): invalid back end %d", caller, int(backend));
}

void check_type(VarType type, const char *caller) {
    if (!is_valid_type(type))
        jit_fail("%s(): unsupported type %d", caller, int(type));
}

} // namespace
} // namespace zarn

using namespace zarn;

uint32_t jit_var_literal(JitBackend backend, VarType type, const void *value, size_t size, int) {
    // The checks need only the arguments, so they come before the lock. The last parameter is
    // ignored.
    check_backend(backend, "jit_var_literal");
    check_type(type, "jit_var_literal");
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    return record_literal(r, backend, type, literal_bits(type, value), size);
}

uint32_t jit_var_f32(JitBackend backend, float value) {
    return jit_var_literal(backend, VarType_Float32, &value, 1, 0);
}

uint32_t jit_var_u32(JitBackend backend, uint32_t value) {
    return jit_var_literal(backend, VarType_UInt32, &value, 1, 0);
}

uint32_t jit_var_bool(JitBackend backend, int value) {
    // Any non-zero value becomes 1 before it is narrowed: 256 gives 1, where its low byte alone
    // would give 0.
    uint8_t byte = value != 0;
    return jit_var_literal(backend, VarType_Bool, &byte, 1, 0);
}

uint32_t jit_var_mem_copy(JitBackend backend, VarType type, const void *data, size_t size) {
    check_backend(backend, "jit_var_mem_copy");
    check_type(type, "jit_var_mem_copy");
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    // The variable is made first and its own buffer is filled in place. The lock stays held
    // through the copy, as the functions of host_copy.h expect.
    uint32_t index = record_memory(r, backend, type, size);
    void *dst = r[index].buffer.data();
    try {
        // Inside, booleans are exactly 0 or 1.
        if (type == VarType_Bool)
            copy_bools(static_cast<uint8_t *>(dst), static_cast<const uint8_t *>(data), size);
        else if (size)
            copy_bytes(dst, data, size * element_size(type));
    } catch (...) {
        // The caller never gets this index, so the new variable is released here before the error
        // goes on.
        r.dec_ref(index);
        throw;
    }
    return index;
}

uint32_t jit_var_mem_copy_strided(JitBackend backend, VarType type, const void *data, size_t size,
                                  ptrdiff_t stride) {
    check_backend(backend, "jit_var_mem_copy_strided");
    check_type(type, "jit_var_mem_copy_strided");
    // copy_strided moves elements unchanged, so bytes other than 0 and 1 would get in; copy_bools
    // is what turns them into 1.
    if (type == VarType_Bool)
        jit_fail("jit_var_mem_copy_strided(): booleans are copied in by jit_var_mem_copy");
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    uint32_t index = record_memory(r, backend, type, size);
    try {
        // The result is contiguous while the source advances by `stride` elements: stride 3 and
        // size 4 read elements 0, 3, 6 and 9.
        copy_strided(r[index].buffer.data(), 1, data, stride, size, element_size(type));
    } catch (...) {
        r.dec_ref(index);
        throw;
    }
    return index;
}

void jit_var_mem_copy_columns(JitBackend backend, VarType type, const void *data, size_t size, ptrdiff_t stride,
                              size_t columns, ptrdiff_t column_stride, uint32_t *indices) {
    check_backend(backend, "jit_var_mem_copy_columns");
    check_type(type, "jit_var_mem_copy_columns");
    if (element_size(type) != 4)
        jit_fail("jit_var_mem_copy_columns(): expected a type of four bytes");
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    std::vector<void *> buffers;
    size_t made = 0;
    try {
        for (; made < columns; ++made) {
            indices[made] = record_memory(r, backend, type, size);
            buffers.push_back(r[indices[made]].buffer.data());
        }
        // The buffers must all exist by now, since one pass over the rows fills every column. With
        // stride 3 and column_stride 1, data[7] is row 2 of column 1 and goes to buffers[1][2].
        copy_columns(buffers.data(), data, size, stride, columns, column_stride);
    } catch (...) {
        for (size_t c = 0; c < made; ++c)
            r.dec_ref(indices[c]);
        throw;
    }
}

uint32_t jit_var_counter(JitBackend backend, size_t size) {
    check_backend(backend, "jit_var_counter");
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    // The node has no operands and no stored values: lane i yields i when it is evaluated.
    return record_node(r, Op::Counter, VarType_UInt32, backend, size, {});
}
