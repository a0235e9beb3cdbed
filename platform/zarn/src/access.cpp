/*
 * Reading elements: evaluates on demand, then copies out of the literal or
 * the buffer, contiguous or strided (a large buffer on every thread). Literals are read without
 * ever becoming memory.
 */
#include <cstring>

#include "host_copy.h"
#include "scheduler.h"
#include "types.h"

namespace zarn {
namespace {

// Repeats the first element_size(v.type) bytes of the literal count times, tightly packed; a count
// of 0 writes nothing.
void fill(const Variable &v, size_t count, void *dst) {
    size_t bytes = element_size(v.type);
    auto *out = static_cast<char *>(dst);
    for (size_t i = 0; i < count; ++i)
        std::memcpy(out + i * bytes, &v.literal, bytes);
}

} // namespace
} // namespace zarn

using namespace zarn;

void jit_var_read(uint32_t index, size_t offset, void *dst) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    Variable &v = r.checked(index, "jit_var_read");
    if (offset >= v.size)
        jit_fail("jit_var_read(): element %zu is out of range for a variable of size %zu", offset,
                 v.size);
    evaluate(r, index);
    if (v.op == Op::Literal)
        fill(v, 1, dst);
    else
        std::memcpy(dst, static_cast<const char *>(v.buffer.data()) + offset * v.stride * element_size(v.type),
                    element_size(v.type));
}

void jit_var_copy_out(uint32_t index, void *dst) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    Variable &v = r.checked(index, "jit_var_copy_out");
    evaluate(r, index);
    if (v.op == Op::Literal)
        fill(v, v.size, dst);
    else if (v.size)
        copy_strided(dst, 1, v.buffer.data(), v.stride, v.size, element_size(v.type));
}

void jit_var_copy_out_strided(uint32_t index, void *dst, ptrdiff_t stride) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    Variable &v = r.checked(index, "jit_var_copy_out_strided");
    evaluate(r, index);
    size_t bytes = element_size(v.type);
    if (v.op == Op::Literal) {
        auto *out = static_cast<char *>(dst);
        for (size_t i = 0; i < v.size; ++i)
            std::memcpy(out + ptrdiff_t(i) * stride * ptrdiff_t(bytes), &v.literal, bytes);
    } else if (v.size) {
        copy_strided(dst, stride, v.buffer.data(), v.stride, v.size, bytes);
    }
}
