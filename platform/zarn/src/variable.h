/*
 * Variable: one entry of the recorder's table. A computed variable keeps
 * references to its operands until it is evaluated; then it holds a buffer
 * and lets its operands go. Memory may be the caller's, read with a stride
 * (a column of a table of rows); a scheduled variable may name the caller's
 * memory that its kernel writes it into.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "buffer.h"
#include "op.h"
#include "zarn/jit.h"

namespace zarn {

struct Variable {
    uint32_t ref_count = 0; ///< 0 marks a free entry
    Op op = Op::Literal;
    VarType type = VarType_Void;
    JitBackend backend = JitBackend_None;
    bool scheduled = false;
    size_t size = 0;
    uint32_t operands[3] = {0, 0, 0};
    uint32_t literal = 0; ///< Literal: the value's bits
    Buffer buffer;        ///< Memory: the elements
    ptrdiff_t stride = 1; ///< Memory: elements from one lane to the next in `buffer`

    /// Where the kernel that evaluates it writes it, when the caller asked (jit_var_schedule_into).
    struct Destination {
        void *data = nullptr;
        ptrdiff_t stride = 1;
        void (*release)(void *owner) = nullptr;
        void *owner = nullptr;
    } destination;

    /* Scratch fields of the scheduler while it builds kernels */
    uint32_t visit_epoch = 0;
    uint32_t kernel_epoch = 0;
    uint32_t instruction = 0;
    uint32_t phase = 0;          ///< kernels of phase p run after the sums of phase p - 1
    uint32_t latest_reader = 0;  ///< the latest phase that reads it
    uint32_t recompute_cost = 0; ///< what computing it again in a later kernel costs
    bool materialise = false;

    bool is_evaluated() const { return is_leaf(op); }
    size_t operand_count() const {
        size_t n = 0;
        while (n < 3 && operands[n])
            ++n;
        return n;
    }
};

} // namespace zarn
