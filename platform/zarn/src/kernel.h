/*
 * Kernel: the plain-data description of one fused evaluation, all that an
 * evaluator receives. Instructions are in dependency order and name their
 * operands by the index of an earlier instruction (single assignment); how
 * values are stored while the kernel runs is the evaluator's business.
 *
 * Every instruction yields one value per lane. A Literal holds its bits in
 * `literal`; a Memory instruction loads from `inputs[literal]`, where an
 * input of size 1 gives every lane its single element. Outputs receive the
 * values of their instruction for all lanes. Lane i of an input or output is
 * at element i * stride (the stride is part of the kernel's shape: a column
 * of rows of three has stride 3). Booleans are one byte (0 or 1), stride 1.
 * A Gather instruction reads the table `inputs[literal]` at the element its
 * one operand names.
 *
 * A Sum instruction adds its operand over all the kernel's lanes, in the
 * order kernel_sum.h fixes; it is always an output, of one element, and no
 * instruction of its kernel reads it.
 */
#pragma once

#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "op.h"
#include "zarn/jit.h"

namespace zarn {

struct Instruction {
    Op op = Op::Literal;
    VarType type = VarType_Void;         ///< type of the result
    VarType operand_type = VarType_Void; ///< type of the first operand, if any
    uint32_t operands[3] = {0, 0, 0};
    uint32_t operand_count = 0;
    uint32_t literal = 0; ///< Literal: value bits; Memory: input index
};

/// Strided inputs (or outputs) that are every column of one table of rows:
/// `stride` of them, element i of column c at data + c + i * stride, which
/// an evaluator may move as whole rows. `first` is the index of column 0's.
struct RowColumns {
    static constexpr uint32_t none = UINT32_MAX;
    uint32_t first = none;
    uint32_t column = 0;
};

struct KernelInput {
    const void *data = nullptr;
    VarType type = VarType_Void;
    size_t size = 0; ///< 1 (broadcast) or the kernel's lane count; a table's length
    bool table = false; ///< read only by Gather instructions, at any element
    ptrdiff_t stride = 1; ///< elements from one lane to the next (tables: 1)
    RowColumns rows;
};

struct KernelOutput {
    uint32_t instruction = 0;
    void *data = nullptr; ///< room for `lanes` elements of the instruction's type, `stride` apart
    ptrdiff_t stride = 1;
    RowColumns rows;
};

struct Kernel {
    JitBackend backend = JitBackend_None;
    size_t lanes = 0;
    std::vector<Instruction> instructions;
    std::vector<KernelInput> inputs;
    std::vector<KernelOutput> outputs;

    /// Instructions that compute something (not literals or loads).
    size_t operation_count() const {
        size_t n = 0;
        for (const Instruction &ins : instructions)
            n += !is_leaf(ins.op);
        return n;
    }

    /// Finds the inputs and the outputs that are all the columns of a table
    /// of rows (strides up to `widest`), and marks them.
    void find_row_columns(ptrdiff_t widest) {
        auto mark = [widest](auto &items, auto lane_wide, auto type_of) {
            std::vector<std::pair<const char *, uint32_t>> strided; // (address, index)
            for (uint32_t k = 0; k < items.size(); ++k)
                if (lane_wide(items[k]) && items[k].stride > 1 && items[k].stride <= widest)
                    strided.push_back({static_cast<const char *>(items[k].data), k});
            std::sort(strided.begin(), strided.end());
            for (size_t k = 0; k < strided.size(); ++k) {
                auto &head = items[strided[k].second];
                size_t n = size_t(head.stride);
                bool whole = k + n <= strided.size();
                for (size_t c = 1; whole && c < n; ++c) {
                    auto &item = items[strided[k + c].second];
                    whole = item.stride == head.stride && type_of(item) == type_of(head) &&
                            strided[k + c].first == strided[k].first + 4 * c;
                }
                if (!whole)
                    continue;
                for (size_t c = 0; c < n; ++c)
                    items[strided[k + c].second].rows = {strided[k].second, uint32_t(c)};
                k += n - 1;
            }
        };
        auto output_type = [this](const KernelOutput &out) { return instructions[out.instruction].type; };
        mark(inputs, [](const KernelInput &in) { return in.size != 1 && !in.table && in.type != VarType_Bool; },
             [](const KernelInput &in) { return in.type; });
        mark(outputs, [&](const KernelOutput &out) {
            return instructions[out.instruction].op != Op::Sum && output_type(out) != VarType_Bool;
        }, output_type);
    }

    bool has_sums() const {
        for (const KernelOutput &out : outputs)
            if (instructions[out.instruction].op == Op::Sum)
                return true;
        return false;
    }

    /// Which instructions hold one value for all lanes: literals, inputs of
    /// one element, and operations on those alone. Evaluators compute these
    /// once per block instead of once per lane, except for outputs, which
    /// are written to every lane.
    std::vector<bool> uniform_instructions() const {
        std::vector<bool> uniform(instructions.size(), false), output(instructions.size(), false);
        for (const KernelOutput &out : outputs)
            output[out.instruction] = true;
        for (size_t i = 0; i < instructions.size(); ++i) {
            const Instruction &ins = instructions[i];
            if (ins.op == Op::Literal) {
                uniform[i] = true;
            } else if (ins.op == Op::Memory) {
                uniform[i] = inputs[ins.literal].size == 1;
            } else if (ins.op != Op::Counter && ins.op != Op::Sum && !output[i]) {
                bool all = true;
                for (uint32_t k = 0; k < ins.operand_count; ++k)
                    all = all && uniform[ins.operands[k]];
                uniform[i] = all;
            }
        }
        return uniform;
    }
};

} // namespace zarn
