/*
 * zarn-extra: reverse-mode differentiation on top of zarn-core.
 *
 * A differentiable variable is named by a 64-bit index: the low 32 bits are
 * the JIT index of its value, the high 32 bits its gradient node (0 = none,
 * the variable is a constant to differentiation). A handle owns one reference
 * to both halves. Every operation records, beside its value, edges to its
 * operands' gradient nodes weighted by the local derivatives; those weights
 * and the backward pass are ordinary lazy JIT arithmetic.
 */
#pragma once

#include "zarn/jit.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct UInt64Pair {
    uint64_t first;
    uint64_t second;
} UInt64Pair;

/* Reference counting */
/// Takes one more reference to both halves; returns `index`.
ZARN_EXPORT uint64_t ad_var_inc_ref_impl(uint64_t index);
/// A copy of a handle: a new reference to the same variable.
ZARN_EXPORT uint64_t ad_var_copy_ref_impl(uint64_t index);
/// Releases one reference to both halves; 0 does nothing.
ZARN_EXPORT void ad_var_dec_ref_impl(uint64_t index);

/* Wrapping, gradients and back-propagation */
/// A constant (no gradient node) holding a new reference to `jit_index`.
ZARN_EXPORT uint64_t ad_var_from_jit(uint32_t jit_index);
/// A new leaf with the same value and its own gradient node.
ZARN_EXPORT uint64_t ad_var_enable_grad(uint64_t index);
/// Adds `grad` (a float JIT variable, size 1 or the variable's size) to the
/// adjoint of the variable's gradient node, and queues the node.
ZARN_EXPORT void ad_accum_grad(uint64_t index, uint32_t grad);
/// Propagates the adjoints of all queued nodes to the leaves, lazily.
ZARN_EXPORT void ad_traverse(void);
/// Seeds 1 at `index` and propagates: the usual backward pass of a scalar loss.
ZARN_EXPORT void ad_backward(uint64_t index);
/// The adjoint accumulated at the variable's gradient node as a new JIT
/// reference (a zero literal of the variable's size if there is none).
ZARN_EXPORT uint32_t ad_grad(uint64_t index);
ZARN_EXPORT void ad_clear_grad(uint64_t index);

/* Arithmetic with gradients followed; size-1 operands broadcast */
ZARN_EXPORT uint64_t ad_var_add(uint64_t a, uint64_t b);
ZARN_EXPORT uint64_t ad_var_sub(uint64_t a, uint64_t b);
ZARN_EXPORT uint64_t ad_var_mul(uint64_t a, uint64_t b);
ZARN_EXPORT uint64_t ad_var_div(uint64_t a, uint64_t b);
ZARN_EXPORT uint64_t ad_var_fma(uint64_t a, uint64_t b, uint64_t c);
ZARN_EXPORT uint64_t ad_var_neg(uint64_t a);
ZARN_EXPORT uint64_t ad_var_abs(uint64_t a);
ZARN_EXPORT uint64_t ad_var_min(uint64_t a, uint64_t b);
ZARN_EXPORT uint64_t ad_var_max(uint64_t a, uint64_t b);
ZARN_EXPORT uint64_t ad_var_rcp(uint64_t a);
ZARN_EXPORT uint64_t ad_var_sqrt(uint64_t a);
ZARN_EXPORT uint64_t ad_var_rsqrt(uint64_t a);
ZARN_EXPORT uint64_t ad_var_exp(uint64_t a);
ZARN_EXPORT uint64_t ad_var_log(uint64_t a);
ZARN_EXPORT uint64_t ad_var_erf(uint64_t a);
/// `mask` is a boolean JIT index.
ZARN_EXPORT uint64_t ad_var_select(uint32_t mask, uint64_t t, uint64_t f);
/// (sine, cosine)
ZARN_EXPORT UInt64Pair ad_var_sincos(uint64_t a);
/// Sum over the lanes, differentiable: a variable of size 1.
ZARN_EXPORT uint64_t ad_var_sum(uint64_t a);

#ifdef __cplusplus
}
#endif
