#include "memory_views.h"

#include "host_copy.h"
#include "recorder.h"
#include "scheduler.h"
#include "types.h"

namespace zarn {

void make_contiguous(Registry &r, uint32_t index) {
    Variable &v = r[index];
    if (v.op != Op::Memory || v.stride == 1)
        return;
    size_t bytes = element_size(v.type);
    Buffer copy(v.size * bytes);
    copy_strided(copy.data(), 1, v.buffer.data(), v.stride, v.size, bytes);
    v.buffer = std::move(copy);
    v.stride = 1;
}

} // namespace zarn

using namespace zarn;

namespace {

void check_memory(JitBackend backend, VarType type, const void *data, size_t size, ptrdiff_t stride,
                  const char *caller) {
    if (!is_valid_backend(backend))
        jit_fail("%s(): invalid back end %d", caller, int(backend));
    if (!is_valid_type(type))
        jit_fail("%s(): unsupported type %d", caller, int(type));
    if (type == VarType_Bool)
        jit_fail("%s(): booleans are copied in (jit_var_mem_copy), not adopted", caller);
    if (size && !data)
        jit_fail("%s(): no memory for %zu elements", caller, size);
    if (stride < 1)
        jit_fail("%s(): expected a stride of at least 1 element, got %d", caller, int(stride));
}

} // namespace

uint32_t jit_var_mem_view(JitBackend backend, VarType type, const void *data, size_t size, ptrdiff_t stride,
                          void (*release)(void *), void *owner) {
    check_memory(backend, type, data, size, stride, "jit_var_mem_view");
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    uint32_t index = record_memory(r, backend, type, 0);
    Variable &v = r[index];
    v.size = size;
    v.stride = size > 1 ? stride : 1;
    size_t span = size ? (size - 1) * size_t(stride) + 1 : 0;
    v.buffer = Buffer::adopt(const_cast<void *>(data), span * element_size(type), release, owner);
    return index;
}

uint32_t jit_var_mem_adopt(JitBackend backend, VarType type, const void *data, size_t size,
                           void (*release)(void *), void *owner) {
    check_memory(backend, type, data, size, 1, "jit_var_mem_adopt");
    return jit_var_mem_view(backend, type, data, size, 1, release, owner);
}

int jit_var_schedule_into(uint32_t index, void *dst, ptrdiff_t stride, void (*release)(void *), void *owner) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    Variable &v = r.checked(index, "jit_var_schedule_into");
    if (element_size(v.type) != 4)
        jit_fail("jit_var_schedule_into(): expected a type of four bytes, got %s", type_name(v.type));
    if (!dst || stride < 1)
        jit_fail("jit_var_schedule_into(): expected memory and a stride of at least 1 element");
    if (v.is_evaluated() || v.destination.data || v.size == 0)
        return 0;
    schedule(r, index);
    v.destination = {dst, v.size > 1 ? stride : 1, release, owner};
    return 1;
}

void *jit_host_alloc(size_t *bytes) { return Buffer::block(*bytes); }

void jit_host_free(void *data, size_t bytes) {
    if (data)
        Buffer::free_block(data, bytes);
}
