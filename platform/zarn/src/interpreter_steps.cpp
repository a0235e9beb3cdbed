/*
 * Picks, for one instruction, the loop that computes it over a block of lanes. resolve_step
 * switches on the operation, the dispatch helpers turn element types into template arguments, and
 * pick1 to pick3 do the same with the bits of the uniform mask, so the chosen loop tests none of
 * these per lane. resolve_gather chooses by element type alone, and its loop takes the uniform
 * flag as an argument. Nothing is kept between calls except what a sum's loop adds into the
 * accumulators at its output.
 */
#include "interpreter_steps.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "kernel_sum.h"
#include "lane_ops.h"

namespace zarn {
namespace {

using lane::Bool;

/* Loops over a block. A uniform operand is read once before the loop. */

template <class F, class R, class A, bool UA>
void unary_loop(void *out_, const void *const *in, size_t count, size_t) {
    R *__restrict out = static_cast<R *>(out_);
    const A *__restrict a = static_cast<const A *>(in[0]);
    const F f{};
    if constexpr (UA) {
        // One call of f serves the whole block. a[0] is read even when count is 0, so the operand
        // must point at a readable element.
        const R value = f(a[0]);
        for (size_t i = 0; i < count; ++i)
            out[i] = value;
    } else {
        for (size_t i = 0; i < count; ++i)
            out[i] = f(a[i]);
    }
}

template <class F, class R, class A, class B, bool UA, bool UB>
void binary_loop(void *out_, const void *const *in, size_t count, size_t) {
    R *__restrict out = static_cast<R *>(out_);
    const A *__restrict a = static_cast<const A *>(in[0]);
    const B *__restrict b = static_cast<const B *>(in[1]);
    // The first elements are read whether or not the operand is uniform, so each pointer needs at
    // least one element even for an empty block. The conditionals in the loop test template
    // arguments and are settled at compile time. Operands may share memory with each other, as
    // they are only read, but not with `out`.
    const A a0 = a[0];
    const B b0 = b[0];
    const F f{};
    for (size_t i = 0; i < count; ++i)
        out[i] = f(UA ? a0 : a[i], UB ? b0 : b[i]);
}

template <class F, class R, class A, class B, class C, bool UA, bool UB, bool UC>
void ternary_loop(void *out_, const void *const *in, size_t count, size_t) {
    R *__restrict out = static_cast<R *>(out_);
    const A *__restrict a = static_cast<const A *>(in[0]);
    const B *__restrict b = static_cast<const B *>(in[1]);
    const C *__restrict c = static_cast<const C *>(in[2]);
    const A a0 = a[0];
    const B b0 = b[0];
    const C c0 = c[0];
    const F f{};
    for (size_t i = 0; i < count; ++i)
        out[i] = f(UA ? a0 : a[i], UB ? b0 : b[i], UC ? c0 : c[i]);
}

void counter_loop(void *out_, const void *const *, size_t count, size_t offset) {
    uint32_t *__restrict out = static_cast<uint32_t *>(out_);
    // Lane numbers are cut to 32 bits and so wrap modulo 2^32: an offset of 4294967295 gives
    // 4294967295, 0, 1 and so on.
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint32_t>(offset + i);
}

/// Floats add as doubles, unsigned integers modulo 2^64.
template <class T, bool UA> void sum_loop(void *out, const void *const *in, size_t count, size_t offset) {
    using Acc = std::conditional_t<std::is_same_v<T, float>, double, uint64_t>;
    Acc acc[sum_accumulators];
    // The slots hold raw 64-bit patterns, and memcpy reads them as doubles or integers without
    // breaking the aliasing rules. Loading the earlier contents lets several calls add to one
    // chunk, so the slots must be zero when a chunk starts.
    std::memcpy(acc, static_cast<SumAccumulators *>(out)->slots, sizeof(acc));
    const T *__restrict x = static_cast<const T *>(in[0]);
    // Each element is widened before it is added. A uniform operand is still added once per lane:
    // 0.5 over 32 lanes adds 1.0 to each of the 16 accumulators. With offset 40, i = 3 goes to
    // accumulator 43 mod 16 = 11.
    for (size_t i = 0; i < count; ++i)
        acc[(offset + i) % sum_accumulators] += static_cast<Acc>(UA ? x[0] : x[i]);
    std::memcpy(static_cast<SumAccumulators *>(out)->slots, acc, sizeof(acc));
}

StepFn sum(VarType t, unsigned u) {
    if (t == VarType_Float32)
        return u & 1 ? sum_loop<float, true> : sum_loop<float, false>;
    return u & 1 ? sum_loop<uint32_t, true> : sum_loop<uint32_t, false>;
}

/* One instantiation per pattern of uniform operands */

template <class F, class R, class A> StepFn pick1(unsigned u) {
    return u & 1 ? unary_loop<F, R, A, true> : unary_loop<F, R, A, false>;
}

template <class F, class R, class A, class B> StepFn pick2(unsigned u) {
    // Bit 0 of u stands for a and bit 1 for b, so the first flag changes fastest: u = 1 picks
    // <true, false> and u = 2 picks <false, true>. Masking u keeps the index inside the table.
    static constexpr StepFn table[4] = {
        binary_loop<F, R, A, B, false, false>, binary_loop<F, R, A, B, true, false>,
        binary_loop<F, R, A, B, false, true>, binary_loop<F, R, A, B, true, true>};
    return table[u & 3];
}

template <class F, class R, class A, class B, class C> StepFn pick3(unsigned u) {
    // The same bit order, with c as bit 2: u = 5, binary 101, picks a and c uniform and b varying.
    static constexpr StepFn table[8] = {
        ternary_loop<F, R, A, B, C, false, false, false>, ternary_loop<F, R, A, B, C, true, false, false>,
        ternary_loop<F, R, A, B, C, false, true, false>, ternary_loop<F, R, A, B, C, true, true, false>,
        ternary_loop<F, R, A, B, C, false, false, true>, ternary_loop<F, R, A, B, C, true, false, true>,
        ternary_loop<F, R, A, B, C, false, true, true>, ternary_loop<F, R, A, B, C, true, true, true>};
    return table[u & 7];
}

/* Dispatch on the element types the recorder admits for each operation */

template <class F> StepFn numeric1(VarType t, unsigned u) {
    // Each type other than Float32 falls to the uint32 loop, here and in numeric2 and numeric3, so
    // a Bool must not get this far: its one-byte elements would be read four at a time.
    return t == VarType_Float32 ? pick1<F, float, float>(u) : pick1<F, uint32_t, uint32_t>(u);
}
template <class F> StepFn numeric2(VarType t, unsigned u) {
    return t == VarType_Float32 ? pick2<F, float, float, float>(u)
                                : pick2<F, uint32_t, uint32_t, uint32_t>(u);
}
template <class F> StepFn numeric3(VarType t, unsigned u) {
    return t == VarType_Float32 ? pick3<F, float, float, float, float>(u)
                                : pick3<F, uint32_t, uint32_t, uint32_t, uint32_t>(u);
}
template <class F> StepFn bits1(VarType t, unsigned u) {
    // Booleans need a loop of their own, as they are one byte wide and Not must flip only the
    // lowest bit.
    return t == VarType_Bool ? pick1<F, Bool, Bool>(u) : pick1<F, uint32_t, uint32_t>(u);
}
template <class F> StepFn bits2(VarType t, unsigned u) {
    return t == VarType_Bool ? pick2<F, Bool, Bool, Bool>(u)
                             : pick2<F, uint32_t, uint32_t, uint32_t>(u);
}
template <class F> StepFn compare(VarType t, unsigned u) {
    switch (t) {
    case VarType_Float32: return pick2<F, Bool, float, float>(u);
    case VarType_UInt32: return pick2<F, Bool, uint32_t, uint32_t>(u);
    default: return pick2<F, Bool, Bool, Bool>(u);
    }
}
StepFn select(VarType t, unsigned u) {
    // The mask, operand 0, is read as Bool whatever t is; t is the type of the two values and of
    // the result.
    switch (t) {
    case VarType_Float32: return pick3<lane::Select, float, Bool, float, float>(u);
    case VarType_UInt32: return pick3<lane::Select, uint32_t, Bool, uint32_t, uint32_t>(u);
    default: return pick3<lane::Select, Bool, Bool, Bool, Bool>(u);
    }
}
template <class T> StepFn cast_to(VarType from, unsigned u) {
    switch (from) {
    case VarType_Float32: return pick1<lane::Cast<T, float>, T, float>(u);
    case VarType_UInt32: return pick1<lane::Cast<T, uint32_t>, T, uint32_t>(u);
    default: return pick1<lane::Cast<T, Bool>, T, Bool>(u);
    }
}
StepFn cast(VarType to, VarType from, unsigned u) {
    switch (to) {
    case VarType_Float32: return cast_to<float>(from, u);
    case VarType_UInt32: return cast_to<uint32_t>(from, u);
    default: return cast_to<Bool>(from, u);
    }
}
StepFn bitcast(VarType to, unsigned u) {
    return to == VarType_Float32 ? pick1<lane::Bitcast<float, uint32_t>, float, uint32_t>(u)
                                 : pick1<lane::Bitcast<uint32_t, float>, uint32_t, float>(u);
}

template <class T>
void gather_loop(void *out_, const uint32_t *index, const void *table_, size_t length, size_t count,
                 bool uniform_index) {
    T *__restrict out = static_cast<T *>(out_);
    const T *__restrict table = static_cast<const T *>(table_);
    for (size_t i = 0; i < count; ++i) {
        uint32_t k = index[uniform_index ? 0 : i];
        // An index at or past the end reads nothing: with length 3, index 2 gives table[2] and
        // index 3 gives 0. An empty table thus gives zeros without being touched.
        out[i] = k < length ? table[k] : T(0);
    }
}

} // namespace

GatherFn resolve_gather(VarType type) {
    switch (type) {
    case VarType_Float32: return gather_loop<float>;
    case VarType_UInt32: return gather_loop<uint32_t>;
    default: return gather_loop<Bool>;
    }
}

StepFn resolve_step(const Instruction &ins, unsigned u) {
    VarType t = ins.type, from = ins.operand_type;
    switch (ins.op) {
    case Op::Counter: return counter_loop;
    case Op::Add: return numeric2<lane::Add>(t, u);
    case Op::Sub: return numeric2<lane::Sub>(t, u);
    case Op::Mul: return numeric2<lane::Mul>(t, u);
    case Op::Div: return pick2<lane::Div, float, float, float>(u);
    case Op::Fma: return numeric3<lane::Fma>(t, u);
    case Op::Neg: return numeric1<lane::Neg>(t, u);
    case Op::Abs: return numeric1<lane::Abs>(t, u);
    case Op::Min: return numeric2<lane::Min>(t, u);
    case Op::Max: return numeric2<lane::Max>(t, u);
    case Op::MulOrZero: return pick2<lane::MulOrZero, float, float, float>(u);
    case Op::Rcp: return pick1<lane::Rcp, float, float>(u);
    case Op::Sqrt: return pick1<lane::Sqrt, float, float>(u);
    case Op::Rsqrt: return pick1<lane::Rsqrt, float, float>(u);
    case Op::Exp: return pick1<lane::Exp, float, float>(u);
    case Op::Log: return pick1<lane::Log, float, float>(u);
    case Op::Erf: return pick1<lane::Erf, float, float>(u);
    case Op::Sin: return pick1<lane::Sin, float, float>(u);
    case Op::Cos: return pick1<lane::Cos, float, float>(u);
    // Comparisons yield Bool, so their loops are chosen by the operand type and not by the result
    // type.
    case Op::Eq: return compare<lane::Eq>(from, u);
    case Op::Neq: return compare<lane::Neq>(from, u);
    case Op::Lt: return compare<lane::Lt>(from, u);
    case Op::Le: return compare<lane::Le>(from, u);
    case Op::Gt: return compare<lane::Gt>(from, u);
    case Op::Ge: return compare<lane::Ge>(from, u);
    case Op::And: return bits2<lane::And>(t, u);
    case Op::Or: return bits2<lane::Or>(t, u);
    case Op::Xor: return bits2<lane::Xor>(t, u);
    case Op::Not: return bits1<lane::Not>(t, u);
    case Op::Select: return select(t, u);
    case Op::Cast: return cast(t, from, u);
    case Op::Bitcast: return bitcast(t, u);
    case Op::Sum: return sum(t, u);
    case Op::Shl: return pick2<lane::Shl, uint32_t, uint32_t, uint32_t>(u);
    case Op::Shr: return pick2<lane::Shr, uint32_t, uint32_t, uint32_t>(u);
    default: break;
    }
    // Literal, Memory and Gather end here, as they have no step loop; a gather's loop comes from
    // resolve_gather.
    jit_fail("interpreter: no loop for the operation \"%s\"", op_name(ins.op));
}

} // namespace zarn
