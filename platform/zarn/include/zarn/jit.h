/*
 * zarn-core: lazily recorded arrays.
 *
 * A variable is named by a 32-bit index (0 = none). Every function that
 * returns an index returns a new reference that the caller owns and releases
 * with jit_var_dec_ref_impl. Operations record nodes; nothing is computed
 * until a variable is read, copied out or evaluated. Operands of size 1
 * broadcast; other size mismatches, and mixing back ends, report through
 * jit_fail, which throws std::runtime_error with the formatted message.
 */
#pragma once

#include <stddef.h>
#include <stdint.h>

#define ZARN_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef enum JitBackend {
    JitBackend_None = 0,
    JitBackend_CUDA = 1,
    JitBackend_LLVM = 2
} JitBackend;

typedef enum VarType {
    VarType_Void = 0,
    VarType_Bool = 1,
    VarType_UInt32 = 8,
    VarType_Float32 = 14
} VarType;

typedef enum JitFlag {
    /// Objects hand their array variables to visitors only while this is set.
    JitFlag_EnableObjectTraversal = 0x400000
} JitFlag;

typedef enum ReduceOp {
    ReduceOp_Sum = 0,
    ReduceOp_Min = 1,
    ReduceOp_Max = 2
} ReduceOp;

/* Literals and memory */
ZARN_EXPORT uint32_t jit_var_f32(JitBackend backend, float value);
ZARN_EXPORT uint32_t jit_var_u32(JitBackend backend, uint32_t value);
ZARN_EXPORT uint32_t jit_var_bool(JitBackend backend, int value);
/// A literal of `size` lanes that all hold the value at `value` (of `type`).
ZARN_EXPORT uint32_t jit_var_literal(JitBackend backend, VarType type, const void *value,
                                     size_t size, int reserved);
/// An evaluated variable holding a copy of `size` elements at `data`
/// (bool elements are one byte each, as in C++).
ZARN_EXPORT uint32_t jit_var_mem_copy(JitBackend backend, VarType type, const void *data,
                                      size_t size);
/// jit_var_mem_copy of the elements at data, data + stride, data + 2 stride,
/// ... (in elements; 0 repeats the first): e.g. a column of a row-major
/// table, copied in once. Not for booleans.
ZARN_EXPORT uint32_t jit_var_mem_copy_strided(JitBackend backend, VarType type, const void *data, size_t size,
                                              ptrdiff_t stride);
/// The same for `columns` columns of a table at once, column c starting
/// c * column_stride elements after `data`: the table's rows are read once.
/// Writes the columns' new variables to `indices`. Four-byte types only.
ZARN_EXPORT void jit_var_mem_copy_columns(JitBackend backend, VarType type, const void *data, size_t size,
                                          ptrdiff_t stride, size_t columns, ptrdiff_t column_stride,
                                          uint32_t *indices);
/// An evaluated variable that uses the `size` elements at `data` in place,
/// uncopied and never written, and calls `release(owner)` (if given) once
/// the variable is freed; `release` must not call this library. On failure
/// nothing is taken over and `release` is not called. Not for booleans.
ZARN_EXPORT uint32_t jit_var_mem_adopt(JitBackend backend, VarType type, const void *data, size_t size,
                                       void (*release)(void *owner), void *owner);
/// jit_var_mem_adopt of the elements at data, data + stride, data + 2 stride,
/// ... (in elements, at least 1): e.g. a column of a table of rows, which
/// kernels then read where it lies.
ZARN_EXPORT uint32_t jit_var_mem_view(JitBackend backend, VarType type, const void *data, size_t size,
                                      ptrdiff_t stride, void (*release)(void *owner), void *owner);
/// At least `*bytes` bytes of memory aligned to 64 for the caller to fill
/// and keep (the arrays of another library that kernels write into): large
/// blocks come from those that freed buffers left, whose pages are mapped
/// already. `*bytes` becomes the block's size, which jit_host_free takes
/// with it. Never counted as the library's memory; fails when there is none.
ZARN_EXPORT void *jit_host_alloc(size_t *bytes);
ZARN_EXPORT void jit_host_free(void *data, size_t bytes);
/// Lanes 0, 1, ..., size - 1 as 32-bit unsigned integers.
ZARN_EXPORT uint32_t jit_var_counter(JitBackend backend, size_t size);
/// Evaluates the variable if needed and copies all its elements to `dst`.
ZARN_EXPORT void jit_var_copy_out(uint32_t index, void *dst);
/// jit_var_copy_out to dst, dst + stride, dst + 2 stride, ... (in elements).
ZARN_EXPORT void jit_var_copy_out_strided(uint32_t index, void *dst, ptrdiff_t stride);

/* Reference counting */
ZARN_EXPORT void jit_var_inc_ref_impl(uint32_t index);
ZARN_EXPORT void jit_var_dec_ref_impl(uint32_t index);

/* Queries */
ZARN_EXPORT size_t jit_var_size(uint32_t index);
ZARN_EXPORT VarType jit_var_type(uint32_t index);
ZARN_EXPORT JitBackend jit_var_backend(uint32_t index);
/// Non-zero once the variable is plain memory (or a literal).
ZARN_EXPORT int jit_var_is_evaluated(uint32_t index);

/* Arithmetic (no derivatives; see zarn/ad.h for the differentiable forms) */
ZARN_EXPORT uint32_t jit_var_add(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_sub(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_mul(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_div(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_fma(uint32_t a, uint32_t b, uint32_t c);
ZARN_EXPORT uint32_t jit_var_neg(uint32_t a);
ZARN_EXPORT uint32_t jit_var_abs(uint32_t a);
ZARN_EXPORT uint32_t jit_var_min(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_max(uint32_t a, uint32_t b);
/// a * b, but 0 wherever b is 0, even where a is infinite or NaN (a local
/// derivative times an adjoint of zero adds nothing).
ZARN_EXPORT uint32_t jit_var_mul_or_zero(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_rcp(uint32_t a);
ZARN_EXPORT uint32_t jit_var_sqrt(uint32_t a);
ZARN_EXPORT uint32_t jit_var_rsqrt(uint32_t a);
ZARN_EXPORT uint32_t jit_var_exp(uint32_t a);
ZARN_EXPORT uint32_t jit_var_log(uint32_t a);
ZARN_EXPORT uint32_t jit_var_erf(uint32_t a);
ZARN_EXPORT uint32_t jit_var_sin(uint32_t a);
ZARN_EXPORT uint32_t jit_var_cos(uint32_t a);

/* Comparisons give boolean variables; logic works on booleans */
ZARN_EXPORT uint32_t jit_var_eq(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_neq(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_lt(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_le(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_gt(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_ge(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_and(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_or(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_xor(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_not(uint32_t a);
/// Shifts of 32-bit unsigned integers by `b` bits (logical); 32 or more give 0.
ZARN_EXPORT uint32_t jit_var_shl(uint32_t a, uint32_t b);
ZARN_EXPORT uint32_t jit_var_shr(uint32_t a, uint32_t b);
/// Lane by lane: `t` where `mask` is true, else `f`.
ZARN_EXPORT uint32_t jit_var_select(uint32_t mask, uint32_t t, uint32_t f);
/// Converts to `type`. To VarType_Bool: true where non-zero. `reinterpret`
/// non-zero keeps the bits (between 32-bit types).
ZARN_EXPORT uint32_t jit_var_cast(uint32_t index, VarType type, int reinterpret);

/* Reductions over the lanes: a new variable of size 1. A sum is recorded
   like any operation and computed inside the kernel of its operand, in
   parallel but in one fixed order (floats accumulate in double), so its bits
   do not depend on the evaluator or the thread count; min and max evaluate
   the operand first. */
ZARN_EXPORT uint32_t jit_var_reduce(uint32_t index, ReduceOp op);

/* Moving values between lanes */
/// Lane i gets element index[i] of `source` (evaluated first, if need be),
/// or 0 where index[i] is past its end; `index` is 32-bit unsigned, and the
/// result has its size.
ZARN_EXPORT uint32_t jit_var_gather(uint32_t source, uint32_t index);
/// A new variable of `size` elements (float32 or uint32, as `values`) whose
/// element j is the sum of values[i] over the lanes i with index[i] == j;
/// lanes whose index is `size` or more add nothing. Either operand may be of
/// one lane. Evaluates its operands first. Float sums run in double over
/// blocks of lanes that do not depend on the thread count, so the result
/// does not either.
ZARN_EXPORT uint32_t jit_var_scatter_add(uint32_t values, uint32_t index, size_t size);
/// The indices of the lanes where `mask` is true, in increasing order, as a
/// new 32-bit unsigned variable of their number (possibly 0). Evaluates the
/// mask first.
ZARN_EXPORT uint32_t jit_var_compress(uint32_t mask);

/* Evaluation */
/// Marks the variable to be evaluated by the next jit_eval. Returns non-zero
/// if it was not evaluated yet.
ZARN_EXPORT int jit_var_schedule(uint32_t index);
/// jit_var_schedule, and the kernel that evaluates the variable writes its
/// `size` elements straight to dst, dst + stride, ... (in elements, at least
/// 1; four-byte types): from then on the variable reads that memory, which
/// must stay valid and unchanged until `release(owner)` (if given) is called
/// when the variable is freed. Returns 0, and takes nothing over, when the
/// variable is evaluated already, is empty or has a destination: copy it out
/// instead. Should the evaluation fail, `release` is called then.
ZARN_EXPORT int jit_var_schedule_into(uint32_t index, void *dst, ptrdiff_t stride, void (*release)(void *owner),
                                      void *owner);
/// Evaluates every scheduled variable, fusing what they share.
ZARN_EXPORT void jit_eval(void);
/// Schedules and evaluates one variable.
ZARN_EXPORT void jit_var_eval(uint32_t index);
/// Writes element `offset` to `dst` (evaluating first if needed).
ZARN_EXPORT void jit_var_read(uint32_t index, size_t offset, void *dst);

/* How evaluations run */
typedef enum JitEvaluator {
    JitEvaluator_Interpreter = 1, ///< the reference: one loop per operation over blocks of lanes
    JitEvaluator_LLVM = 2         ///< native code per kernel, compiled once per shape
} JitEvaluator;
/// Selects the evaluator (the default comes from ZARN_EVALUATOR=interpreter|llvm,
/// else the native one when built). Fails if that evaluator is not built.
ZARN_EXPORT void jit_set_evaluator(JitEvaluator evaluator);
ZARN_EXPORT JitEvaluator jit_evaluator(void);
/// Non-zero if `evaluator` is built into this library.
ZARN_EXPORT int jit_has_evaluator(JitEvaluator evaluator);
/// Threads that evaluations spread blocks of lanes over, the caller included
/// (0: ZARN_THREADS if set, else one per hardware thread), at most 1024; a
/// ZARN_THREADS that is not a whole number from 1 to 1024 fails naming it.
/// When the system starts fewer threads, the pool works with those it got
/// (jit_thread_count says how many). Results do not depend on it.
ZARN_EXPORT void jit_set_thread_count(size_t threads);
ZARN_EXPORT size_t jit_thread_count(void);

/// Compiled kernels the native evaluator keeps at most (default 512, or
/// ZARN_KERNEL_CACHE); beyond it the least recently used one is dropped.
ZARN_EXPORT void jit_set_kernel_cache_capacity(size_t kernels);
ZARN_EXPORT size_t jit_kernel_cache_capacity(void);

/* Flags */
ZARN_EXPORT int jit_flag(JitFlag flag);
ZARN_EXPORT void jit_set_flag(JitFlag flag, int value);

/* Errors: formats `fmt` (with %zu, %u, %s, %d placeholders) and throws
   std::runtime_error. */
ZARN_EXPORT void jit_fail(const char *fmt, ...) __attribute__((noreturn));

/* Statistics, for tests and tools */
typedef struct JitStats {
    size_t live_variables;      ///< JIT variables alive now
    size_t live_grad_nodes;     ///< gradient nodes alive now
    size_t kernels_launched;    ///< evaluations run so far
    size_t nodes_evaluated;     ///< operations executed by evaluations so far
    size_t memory_bytes;        ///< bytes held by evaluated variables now
    size_t peak_scratch_bytes;  ///< largest scratch one worker of an evaluation used
    size_t kernels_compiled;    ///< kernels turned into native code so far
    size_t kernel_cache_hits;   ///< evaluations that reused compiled code
    size_t kernels_cached;      ///< compiled kernels held by the cache now
} JitStats;
ZARN_EXPORT JitStats jit_stats(void);
/// Forgets peak_scratch_bytes, kernels_launched, nodes_evaluated,
/// kernels_compiled and kernel_cache_hits (compiled code stays cached).
ZARN_EXPORT void jit_stats_reset(void);

#ifdef __cplusplus
}
#endif
