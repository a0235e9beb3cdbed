/*
 * Reductions over the lanes. A sum is recorded like any operation and runs
 * inside the kernel that computes its operand, in the order kernel_sum.h
 * fixes (floats accumulate in double); a sum of a literal is a literal at
 * once. Minimum and maximum evaluate their input first and give a literal
 * of one lane.
 */
#include <bit>
#include <limits>
#include <type_traits>

#include "lane_ops.h"
#include "memory_views.h"
#include "recorder.h"
#include "scheduler.h"
#include "types.h"

namespace zarn {
namespace {

template <class T> T identity(ReduceOp op) {
    switch (op) {
    case ReduceOp_Min: return std::numeric_limits<T>::has_infinity ? std::numeric_limits<T>::infinity() : std::numeric_limits<T>::max();
    case ReduceOp_Max: return std::numeric_limits<T>::has_infinity ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::lowest();
    default: return T(0);
    }
}

template <class T> T reduce_lanes(const T *x, size_t n, ReduceOp op) {
    if (n == 0)
        return identity<T>(op);
    if (op == ReduceOp_Sum) {
        using Acc = std::conditional_t<std::is_same_v<T, float>, double, T>;
        Acc sum = 0;
        for (size_t i = 0; i < n; ++i)
            sum += x[i];
        return static_cast<T>(sum);
    }
    T acc = x[0];
    for (size_t i = 1; i < n; ++i)
        acc = op == ReduceOp_Min ? lane::Min{}(acc, x[i]) : lane::Max{}(acc, x[i]);
    return acc;
}

template <class T> T reduce_literal(T x, size_t n, ReduceOp op) {
    if (n == 0)
        return identity<T>(op);
    if (op != ReduceOp_Sum)
        return x;
    if constexpr (std::is_same_v<T, float>)
        return static_cast<float>(static_cast<double>(x) * static_cast<double>(n));
    else
        return static_cast<T>(x * static_cast<T>(n));
}

template <class T> uint32_t reduce_bits(const Variable &v, ReduceOp op) {
    T result = v.op == Op::Literal ? reduce_literal(std::bit_cast<T>(v.literal), v.size, op)
                                   : reduce_lanes(static_cast<const T *>(v.buffer.data()), v.size, op);
    return std::bit_cast<uint32_t>(result);
}

/// A sum of the lanes of `index`, as a new reference.
uint32_t record_sum(Registry &r, uint32_t index) {
    Variable &v = r[index];
    if (v.op == Op::Literal || v.size == 0) {
        uint32_t bits = v.type == VarType_Float32 ? reduce_bits<float>(v, ReduceOp_Sum)
                                                  : reduce_bits<uint32_t>(v, ReduceOp_Sum);
        return record_literal(r, v.backend, v.type, bits, 1);
    }
    if (v.size == 1) {
        ++v.ref_count;
        return index;
    }
    return record_node(r, Op::Sum, v.type, v.backend, 1, {index});
}

} // namespace
} // namespace zarn

using namespace zarn;

uint32_t jit_var_reduce(uint32_t index, ReduceOp op) {
    const char *name = "jit_var_reduce";
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    Variable &v = r.checked(index, name);
    if (v.type == VarType_Bool)
        jit_fail("%s(): booleans cannot be reduced", name);
    if (op != ReduceOp_Sum && op != ReduceOp_Min && op != ReduceOp_Max)
        jit_fail("%s(): unknown reduction %d", name, int(op));
    if (op == ReduceOp_Sum)
        return record_sum(r, index);
    evaluate(r, index);
    make_contiguous(r, index);
    uint32_t bits = v.type == VarType_Float32 ? reduce_bits<float>(v, op) : reduce_bits<uint32_t>(v, op);
    return record_literal(r, v.backend, v.type, bits, 1);
}
