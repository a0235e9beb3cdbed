/*
 * The block interpreter: runs a kernel over blocks of lanes, one instruction
 * at a time, each as a tight loop over the block. Values that only live
 * inside the kernel go to scratch slots of one block each; a slot is reused
 * as soon as its value is dead (linear scan over the instruction list), so
 * scratch follows the number of values alive at once, not the length of
 * the graph or the number of lanes. Literals and inputs of one element are
 * read once per block as uniform values; inputs and outputs are read and
 * written in place. Blocks run in parallel on the thread pool, each worker
 * with its own scratch.
 */
#include "block_interpreter.h"

#include <algorithm>
#include <vector>

#include "interpreter_steps.h"
#include "thread_pool.h"
#include "types.h"

namespace zarn {
namespace {

constexpr size_t block_lanes = 1024;
constexpr size_t slot_element_bytes = 4;

/// Where an instruction's value lives while a block runs.
struct Location {
    char *base = nullptr;
    size_t stride = 0; ///< bytes per lane for values that follow the block; 0 otherwise
    bool uniform = false;
    bool scratch = false;  ///< lives in the running worker's scratch ...
    size_t slot_offset = 0; ///< ... at this byte offset
    char *at(size_t offset, char *worker_scratch) const {
        return scratch ? worker_scratch + slot_offset : base + offset * stride;
    }
};

struct Step {
    StepFn fn = nullptr;
    GatherFn gather = nullptr;            ///< in place of fn for a gather ...
    const KernelInput *table = nullptr;   ///< ... from this table
    uint32_t result = 0;
    uint32_t operands[3] = {0, 0, 0};
    uint32_t operand_count = 0;
};

/// Scratch slot of each value computed only inside the kernel (-1: none).
struct SlotPlan {
    std::vector<int32_t> slot;
    size_t slot_count = 0;
};

SlotPlan allocate_slots(const Kernel &kernel, const std::vector<bool> &is_output) {
    size_t n = kernel.instructions.size();
    std::vector<uint32_t> last_use(n);
    for (uint32_t i = 0; i < n; ++i) {
        last_use[i] = i;
        const Instruction &ins = kernel.instructions[i];
        for (uint32_t k = 0; k < ins.operand_count; ++k)
            last_use[ins.operands[k]] = i;
    }
    SlotPlan plan{std::vector<int32_t>(n, -1), 0};
    std::vector<int32_t> free_slots;
    auto release = [&](uint32_t value) {
        if (plan.slot[value] >= 0)
            free_slots.push_back(plan.slot[value]);
    };
    std::vector<bool> released(n, false);
    for (uint32_t i = 0; i < n; ++i) {
        const Instruction &ins = kernel.instructions[i];
        if (is_leaf(ins.op))
            continue;
        if (!is_output[i]) {
            if (free_slots.empty()) {
                plan.slot[i] = static_cast<int32_t>(plan.slot_count++);
            } else {
                plan.slot[i] = free_slots.back();
                free_slots.pop_back();
            }
        }
        // Operands die after the result has its slot, so results never alias operands.
        for (uint32_t k = 0; k < ins.operand_count; ++k) {
            uint32_t operand = ins.operands[k];
            if (last_use[operand] == i && !released[operand]) {
                released[operand] = true;
                release(operand);
            }
        }
        if (last_use[i] == i)
            release(i);
    }
    return plan;
}

Location leaf_location(const Kernel &kernel, const Instruction &ins) {
    if (ins.op == Op::Literal)
        return {reinterpret_cast<char *>(const_cast<uint32_t *>(&ins.literal)), 0, true};
    const KernelInput &input = kernel.inputs[ins.literal];
    char *data = static_cast<char *>(const_cast<void *>(input.data));
    if (input.size == 1)
        return {data, 0, true};
    return {data, element_size(input.type), false};
}

class BlockInterpreter final : public Evaluator {
public:
    RunReport run(const Kernel &kernel) override {
        if (kernel.lanes == 0)
            return {};
        size_t n = kernel.instructions.size();
        size_t block = std::min(kernel.lanes, block_lanes);

        std::vector<bool> is_output(n, false);
        std::vector<Location> where(n);
        for (const KernelOutput &out : kernel.outputs) {
            is_output[out.instruction] = true;
            VarType type = kernel.instructions[out.instruction].type;
            where[out.instruction] = {static_cast<char *>(out.data), element_size(type), false};
        }

        SlotPlan plan = allocate_slots(kernel, is_output);
        size_t scratch_bytes = plan.slot_count * block * slot_element_bytes;

        std::vector<Step> steps;
        for (uint32_t i = 0; i < n; ++i) {
            const Instruction &ins = kernel.instructions[i];
            if (is_leaf(ins.op)) {
                where[i] = leaf_location(kernel, ins);
                continue;
            }
            if (plan.slot[i] >= 0)
                where[i] = {nullptr, 0, false, true, plan.slot[i] * block * slot_element_bytes};
            Step step;
            step.result = i;
            step.operand_count = ins.operand_count;
            unsigned uniform = 0;
            for (uint32_t k = 0; k < ins.operand_count; ++k) {
                step.operands[k] = ins.operands[k];
                uniform |= unsigned(where[ins.operands[k]].uniform) << k;
            }
            if (ins.op == Op::Gather) {
                step.gather = resolve_gather(ins.type);
                step.table = &kernel.inputs[ins.literal];
            } else {
                step.fn = resolve_step(ins, uniform);
            }
            steps.push_back(step);
        }

        ThreadPool &pool = thread_pool();
        size_t blocks = (kernel.lanes + block - 1) / block;
        std::vector<std::vector<uint32_t>> scratch(pool.size());
        pool.run(blocks, [&](size_t b, size_t worker) {
            std::vector<uint32_t> &mine = scratch[worker];
            if (mine.empty())
                mine.resize(scratch_bytes / sizeof(uint32_t) + 1);
            char *own = reinterpret_cast<char *>(mine.data());
            size_t offset = b * block, count = std::min(block, kernel.lanes - offset);
            for (const Step &step : steps) {
                const void *in[3] = {nullptr, nullptr, nullptr};
                for (uint32_t k = 0; k < step.operand_count; ++k)
                    in[k] = where[step.operands[k]].at(offset, own);
                if (step.gather)
                    step.gather(where[step.result].at(offset, own), static_cast<const uint32_t *>(in[0]),
                                step.table->data, step.table->size, count, where[step.operands[0]].uniform);
                else
                    step.fn(where[step.result].at(offset, own), in, count, offset);
            }
        });
        return {scratch_bytes};
    }
};

} // namespace

std::unique_ptr<Evaluator> make_block_interpreter() { return std::make_unique<BlockInterpreter>(); }

} // namespace zarn
