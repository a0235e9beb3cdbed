/*
 * Differentiable handles: each of the two halves is counted on its own, so
 * a handle that joins one variable's value with another's gradient node
 * (replace_grad) is owned like any other.
 */
#include "ad_graph.h"
#include "zarn/ad.h"

using namespace zarn::ad;

uint64_t ad_var_inc_ref_impl(uint64_t index) {
    jit_var_inc_ref_impl(value_of(index));
    if (node_of(index)) {
        Graph &g = graph();
        std::lock_guard guard(g.mutex);
        g.inc_ref(node_of(index));
    }
    return index;
}

uint64_t ad_var_copy_ref_impl(uint64_t index) { return ad_var_inc_ref_impl(index); }

void ad_var_dec_ref_impl(uint64_t index) {
    if (node_of(index)) {
        Graph &g = graph();
        std::lock_guard guard(g.mutex);
        g.dec_ref(node_of(index));
    }
    jit_var_dec_ref_impl(value_of(index));
}

uint64_t ad_var_from_jit(uint32_t jit_index) {
    jit_var_inc_ref_impl(jit_index);
    return jit_index;
}

uint64_t ad_var_enable_grad(uint64_t index) {
    uint32_t value = value_of(index);
    size_t size = jit_var_size(value);
    JitBackend backend = jit_var_backend(value);
    if (jit_var_type(value) != VarType_Float32)
        jit_fail("ad_var_enable_grad(): only float32 variables can be differentiated");
    Graph &g = graph();
    std::lock_guard guard(g.mutex);
    uint32_t node = g.create(size, backend, true, nullptr, 0);
    jit_var_inc_ref_impl(value);
    return combine(value, node);
}
