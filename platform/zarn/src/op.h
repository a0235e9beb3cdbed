/*
 * The operations a variable (and a kernel instruction) can hold. Shared by
 * the recorder, the scheduler and every evaluator.
 */
#pragma once

#include <cstdint>

namespace zarn {

enum class Op : uint8_t {
    // Leaves
    Literal, ///< every lane holds the same value
    Memory,  ///< an evaluated buffer (in a kernel: a load from an input)
    Counter, ///< lane index
    // Arithmetic
    Add, Sub, Mul, Div, Fma, Neg, Abs, Min, Max,
    MulOrZero, ///< a * b, but 0 wherever b is 0 (even if a is infinite or NaN)
    Rcp, Sqrt, Rsqrt, Exp, Log, Erf, Sin, Cos,
    // Comparisons (results are booleans)
    Eq, Neq, Lt, Le, Gt, Ge,
    // Logic (booleans, or bitwise on 32-bit unsigned)
    And, Or, Xor, Not,
    Select,
    Cast,    ///< value conversion from the operand's type
    Bitcast, ///< same 32 bits, other type
    // Reductions (results have one lane)
    Sum, ///< the operand added over all lanes
    // Bits of 32-bit unsigned integers; a shift by 32 or more gives 0
    Shl, Shr,
    /// Element `index` of an evaluated table (a kernel input of its own
    /// length), 0 where the index is out of range
    Gather,
    Count
};

inline const char *op_name(Op op) {
    static const char *const names[] = {
        "literal", "memory", "counter", "add", "sub", "mul", "div", "fma", "neg", "abs",
        "min", "max", "mul_or_zero", "rcp", "sqrt", "rsqrt", "exp", "log", "erf", "sin", "cos", "eq",
        "neq", "lt", "le", "gt", "ge", "and", "or", "xor", "not", "select", "cast", "bitcast",
        "sum", "shl", "shr", "gather"};
    static_assert(sizeof(names) / sizeof(names[0]) == static_cast<size_t>(Op::Count));
    return names[static_cast<size_t>(op)];
}

inline bool is_leaf(Op op) { return op == Op::Literal || op == Op::Memory; }

} // namespace zarn
