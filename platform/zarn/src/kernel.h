/*
 * Kernel: the plain-data description of one fused evaluation, all that an
 * evaluator receives. Instructions are in dependency order and name their
 * operands by the index of an earlier instruction (single assignment); how
 * values are stored while the kernel runs is the evaluator's business.
 *
 * Every instruction yields one value per lane. A Literal holds its bits in
 * `literal`; a Memory instruction loads from `inputs[literal]`, where an
 * input of size 1 gives every lane its single element. Outputs receive the
 * values of their instruction for all lanes. Booleans are one byte (0 or 1).
 * A Gather instruction reads the table `inputs[literal]` at the element its
 * one operand names.
 */
#pragma once

#include <cstddef>
#include <cstdint>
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

struct KernelInput {
    const void *data = nullptr;
    VarType type = VarType_Void;
    size_t size = 0; ///< 1 (broadcast) or the kernel's lane count; a table's length
    bool table = false; ///< read only by Gather instructions, at any element
};

struct KernelOutput {
    uint32_t instruction = 0;
    void *data = nullptr; ///< room for `lanes` elements of the instruction's type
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
};

} // namespace zarn
