/*
 * Reference counting and queries of single variables.
 */
#include "registry.h"

using namespace zarn;

void jit_var_inc_ref_impl(uint32_t index) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    // Index 0 is ignored inside inc_ref, after the lock is taken; any other index must be live.
    r.inc_ref(index);
}

void jit_var_dec_ref_impl(uint32_t index) {
    // Returns before touching the mutex, so releasing index 0 costs no locking.
    if (!index)
        return;
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    r.dec_ref(index);
}

size_t jit_var_size(uint32_t index) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    // The field is copied out under the lock. Unlike the reference calls, the queries fail on
    // index 0.
    return r.checked(index, "jit_var_size").size;
}

VarType jit_var_type(uint32_t index) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    return r.checked(index, "jit_var_type").type;
}

JitBackend jit_var_backend(uint32_t index) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    return r.checked(index, "jit_var_backend").backend;
}

int jit_var_is_evaluated(uint32_t index) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    return r.checked(index, "jit_var_is_evaluated").is_evaluated();
}
