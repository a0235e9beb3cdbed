/*
 * The block interpreter: runs a kernel over blocks of lanes, one instruction
 * at a time, each as a tight loop over the block. Values that only live
 * inside the kernel go to scratch slots of one block each; a slot is reused
 * as soon as its value is dead (linear scan over the instruction list), so
 * scratch follows the number of values alive at once, not the length of
 * the graph or the number of lanes. Literals and inputs of one element are
 * read once per block as uniform values, and operations on uniform values
 * alone are computed once per block; inputs and outputs are read and
 * written in place, except strided ones (a column of rows), which pass
 * through a scratch slot: gathered before their first use, written back at
 * the end of each block. Blocks run in parallel on the thread pool, each worker
 * with its own scratch. A kernel with sums runs one chunk of kernel_sum.h
 * per task, on accumulators of its own; the chunks' sums are combined in
 * chunk order.
 */
#include "block_interpreter.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "interpreter_steps.h"
#include "kernel_sum.h"
#include "thread_pool.h"
#include "types.h"

namespace zarn {
namespace {

constexpr size_t block_lanes = 1024;
static_assert(sum_chunk_lanes % block_lanes == 0 && block_lanes % sum_accumulators == 0,
              "blocks tile the chunks of sums");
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
    GatherFn gather = nullptr;          ///< in place of fn for a gather ...
    const KernelInput *table = nullptr; ///< ... from this table
    uint32_t result = 0;
    uint32_t operands[3] = {0, 0, 0};
    uint32_t operand_count = 0;
    bool once = false; ///< a uniform value: one lane per block
    const char *strided = nullptr; ///< in place of fn: copies the block's lanes of a strided input
    ptrdiff_t stride_bytes = 0;
};

/// An output of a stride other than 1, written from its slot at the end of each block.
struct StridedOutput {
    uint32_t instruction = 0;
    char *data = nullptr;
    ptrdiff_t stride_bytes = 0;
};

/// Four-byte elements from `stride_bytes` apart to contiguous (or, reversed, back).
void copy_lanes(char *out, ptrdiff_t out_stride, const char *in, ptrdiff_t in_stride, size_t count) {
    for (size_t i = 0; i < count; ++i)
        std::memcpy(out + ptrdiff_t(i) * out_stride, in + ptrdiff_t(i) * in_stride, 4);
}

/// A Sum instruction's output and accumulators.
struct SumOutput {
    uint32_t instruction = 0;
    void *data = nullptr;
    VarType type = VarType_Void;
};

/// Scratch slot of each value computed only inside the kernel (-1: none).
struct SlotPlan {
    std::vector<int32_t> slot;
    size_t slot_count = 0;
};

/// `staged`: values that pass through a slot although they are inputs or
/// outputs (strided ones); an output's slot lives to the end of the block.
SlotPlan allocate_slots(const Kernel &kernel, const std::vector<bool> &is_output, const std::vector<bool> &staged) {
    size_t n = kernel.instructions.size();
    std::vector<uint32_t> last_use(n);
    for (uint32_t i = 0; i < n; ++i) {
        last_use[i] = is_output[i] && staged[i] ? uint32_t(n) : i;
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
        if (is_leaf(ins.op) && !staged[i])
            continue;
        if (!is_output[i] || staged[i]) {
            if (free_slots.empty()) {
                plan.slot[i] = static_cast<int32_t>(plan.slot_count++);
            } else {
                plan.slot[i] = free_slots.back();
                free_slots.pop_back();
            }
        }
        // Operands die after the result has its slot, so results never alias operands.
        for (uint32_t k = 0; k < ins.operand_count && !is_leaf(ins.op); ++k) {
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

/// An input read through a slot: of a stride other than 1, one element per lane.
bool strided_input(const Kernel &kernel, const Instruction &ins) {
    if (ins.op != Op::Memory)
        return false;
    const KernelInput &input = kernel.inputs[ins.literal];
    return input.stride != 1 && input.size != 1 && !input.table;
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
        std::vector<bool> uniform = kernel.uniform_instructions();

        // Sums have no slot: they add into accumulators after the slots.
        std::vector<bool> has_no_slot(n, false), staged(n, false);
        std::vector<Location> where(n);
        std::vector<SumOutput> sums;
        std::vector<StridedOutput> strided_outputs;
        for (const KernelOutput &out : kernel.outputs) {
            has_no_slot[out.instruction] = true;
            const Instruction &ins = kernel.instructions[out.instruction];
            if (ins.op == Op::Sum) {
                sums.push_back({out.instruction, out.data, ins.type});
            } else if (out.stride != 1) {
                staged[out.instruction] = true;
                strided_outputs.push_back({out.instruction, static_cast<char *>(out.data),
                                           out.stride * ptrdiff_t(element_size(ins.type))});
            } else {
                where[out.instruction] = {static_cast<char *>(out.data), element_size(ins.type), false};
            }
        }
        for (uint32_t i = 0; i < n; ++i)
            staged[i] = staged[i] || strided_input(kernel, kernel.instructions[i]);

        SlotPlan plan = allocate_slots(kernel, has_no_slot, staged);
        size_t slot_bytes = (plan.slot_count * block * slot_element_bytes + 63) / 64 * 64;
        size_t scratch_bytes = slot_bytes + sums.size() * sizeof(SumAccumulators);
        for (size_t k = 0; k < sums.size(); ++k)
            where[sums[k].instruction] = {nullptr, 0, false, true, slot_bytes + k * sizeof(SumAccumulators)};

        std::vector<Step> steps;
        for (uint32_t i = 0; i < n; ++i) {
            const Instruction &ins = kernel.instructions[i];
            if (is_leaf(ins.op) && !staged[i]) {
                where[i] = leaf_location(kernel, ins);
                continue;
            }
            if (is_leaf(ins.op)) {
                const KernelInput &input = kernel.inputs[ins.literal];
                where[i] = {nullptr, 0, false, true, plan.slot[i] * block * slot_element_bytes};
                Step load;
                load.result = i;
                load.strided = static_cast<const char *>(input.data);
                load.stride_bytes = input.stride * ptrdiff_t(element_size(input.type));
                steps.push_back(load);
                continue;
            }
            if (plan.slot[i] >= 0)
                where[i] = {nullptr, 0, bool(uniform[i]), true, plan.slot[i] * block * slot_element_bytes};
            Step step;
            step.result = i;
            step.operand_count = ins.operand_count;
            step.once = uniform[i];
            unsigned uniform_operands = 0;
            for (uint32_t k = 0; k < ins.operand_count; ++k) {
                step.operands[k] = ins.operands[k];
                uniform_operands |= unsigned(where[ins.operands[k]].uniform) << k;
            }
            if (ins.op == Op::Gather) {
                step.gather = resolve_gather(ins.type);
                step.table = &kernel.inputs[ins.literal];
            } else {
                step.fn = resolve_step(ins, uniform_operands);
            }
            steps.push_back(step);
        }

        // Lanes [first, first + count) in blocks, with the worker's scratch.
        auto run_lanes = [&](size_t first, size_t count, char *own) {
            for (size_t offset = first; offset < first + count; offset += block) {
                size_t lanes = std::min(block, first + count - offset);
                for (const Step &step : steps) {
                    const void *in[3] = {nullptr, nullptr, nullptr};
                    for (uint32_t k = 0; k < step.operand_count; ++k)
                        in[k] = where[step.operands[k]].at(offset, own);
                    size_t count = step.once ? 1 : lanes;
                    if (step.strided)
                        copy_lanes(where[step.result].at(offset, own), 4,
                                   step.strided + ptrdiff_t(offset) * step.stride_bytes, step.stride_bytes, lanes);
                    else if (step.gather)
                        step.gather(where[step.result].at(offset, own), static_cast<const uint32_t *>(in[0]),
                                    step.table->data, step.table->size, count, where[step.operands[0]].uniform);
                    else
                        step.fn(where[step.result].at(offset, own), in, count, offset);
                }
                for (const StridedOutput &out : strided_outputs)
                    copy_lanes(out.data + ptrdiff_t(offset) * out.stride_bytes, out.stride_bytes,
                               where[out.instruction].at(offset, own), 4, lanes);
            }
        };

        ThreadPool &pool = thread_pool();
        size_t task_lanes = sums.empty() ? block : sum_chunk_lanes;
        size_t tasks = (kernel.lanes + task_lanes - 1) / task_lanes;
        std::vector<std::vector<uint64_t>> scratch(pool.size());
        std::vector<std::vector<uint64_t>> partials(sums.size(), std::vector<uint64_t>(tasks));
        pool.run(tasks, [&](size_t t, size_t worker) {
            std::vector<uint64_t> &mine = scratch[worker];
            if (mine.empty())
                mine.resize(scratch_bytes / sizeof(uint64_t) + 1);
            char *own = reinterpret_cast<char *>(mine.data());
            auto *accumulators = reinterpret_cast<SumAccumulators *>(own + slot_bytes);
            std::fill(accumulators, accumulators + sums.size(), SumAccumulators{});
            size_t first = t * task_lanes;
            run_lanes(first, std::min(task_lanes, kernel.lanes - first), own);
            for (size_t k = 0; k < sums.size(); ++k)
                partials[k][t] = combine_chunk(accumulators[k], sums[k].type);
        });
        for (size_t k = 0; k < sums.size(); ++k) {
            uint32_t bits = combine_chunks(partials[k], sums[k].type);
            std::memcpy(sums[k].data, &bits, 4);
        }
        return {scratch_bytes};
    }
};

} // namespace

std::unique_ptr<Evaluator> make_block_interpreter() { return std::make_unique<BlockInterpreter>(); }

} // namespace zarn
