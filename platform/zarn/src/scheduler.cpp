#include "scheduler.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>
#include <vector>

#include "types.h"

namespace zarn {
namespace {

/// Unevaluated variables that `roots` need, each after its operands.
std::vector<uint32_t> topological_order(Registry &r, const std::vector<uint32_t> &roots) {
    uint32_t epoch = r.next_epoch();
    std::vector<uint32_t> order;
    std::vector<std::pair<uint32_t, uint32_t>> stack; // (variable, next operand to visit)
    for (uint32_t root : roots) {
        if (r[root].is_evaluated() || r[root].visit_epoch == epoch)
            continue;
        r[root].visit_epoch = epoch;
        stack.push_back({root, 0});
        while (!stack.empty()) {
            auto [index, next] = stack.back();
            Variable &v = r[index];
            if (next < 3 && v.operands[next]) {
                ++stack.back().second;
                Variable &operand = r[v.operands[next]];
                if (!operand.is_evaluated() && operand.visit_epoch != epoch) {
                    operand.visit_epoch = epoch;
                    stack.push_back({v.operands[next], 0});
                }
            } else {
                order.push_back(index);
                stack.pop_back();
            }
        }
    }
    return order;
}

/// Kernels run size-1 work first: larger kernels load its results.
struct GroupKey {
    size_t size;
    JitBackend backend;
    bool operator<(const GroupKey &o) const {
        return std::tuple(size != 1, size, int(backend)) < std::tuple(o.size != 1, o.size, int(o.backend));
    }
};

/// Marks what must become memory: the roots, and work of size 1 that a
/// larger kernel reads.
void mark_outputs(Registry &r, const std::vector<uint32_t> &roots, const std::vector<uint32_t> &order) {
    for (uint32_t root : roots)
        if (!r[root].is_evaluated())
            r[root].materialise = true;
    for (uint32_t index : order) {
        Variable &v = r[index];
        for (uint32_t k = 0; k < v.operand_count(); ++k) {
            Variable &operand = r[v.operands[k]];
            if (!operand.is_evaluated() && operand.size != v.size)
                operand.materialise = true;
        }
    }
}

class KernelBuilder {
public:
    KernelBuilder(Registry &r, size_t size, JitBackend backend) : m_r(r), m_epoch(r.next_epoch()) {
        m_kernel.lanes = size;
        m_kernel.backend = backend;
    }

    void add(uint32_t index) {
        Variable &v = m_r[index];
        Instruction ins;
        ins.op = v.op;
        ins.type = v.type;
        ins.operand_count = static_cast<uint32_t>(v.operand_count());
        if (v.op == Op::Gather) {
            // The table is no lane's value: an input read at any element.
            ins.operand_count = 1;
            ins.literal = table_input(v.operands[0]);
            ins.operands[0] = instruction_of(v.operands[1]);
            ins.operand_type = VarType_UInt32;
        } else {
            for (uint32_t k = 0; k < ins.operand_count; ++k)
                ins.operands[k] = instruction_of(v.operands[k]);
            if (ins.operand_count)
                ins.operand_type = m_r[v.operands[0]].type;
        }
        place(v, ins);
        if (v.materialise)
            m_outputs.push_back(index);
    }

    const std::vector<uint32_t> &outputs() const { return m_outputs; }
    Kernel &kernel() { return m_kernel; }

private:
    void place(Variable &v, const Instruction &ins) {
        v.kernel_epoch = m_epoch;
        v.instruction = static_cast<uint32_t>(m_kernel.instructions.size());
        m_kernel.instructions.push_back(ins);
    }

    uint32_t table_input(uint32_t index) {
        Variable &v = m_r[index];
        m_kernel.inputs.push_back({v.buffer.data(), v.type, v.size, true});
        return static_cast<uint32_t>(m_kernel.inputs.size() - 1);
    }

    /// The instruction of an operand: added before, or a literal or input.
    uint32_t instruction_of(uint32_t index) {
        Variable &v = m_r[index];
        if (v.kernel_epoch == m_epoch)
            return v.instruction;
        Instruction ins;
        ins.op = v.op;
        ins.type = v.type;
        if (v.op == Op::Literal) {
            ins.literal = v.literal;
        } else {
            ins.literal = static_cast<uint32_t>(m_kernel.inputs.size());
            m_kernel.inputs.push_back({v.buffer.data(), v.type, v.size});
        }
        place(v, ins);
        return v.instruction;
    }

    Registry &m_r;
    uint32_t m_epoch;
    Kernel m_kernel;
    std::vector<uint32_t> m_outputs;
};

/// Builds and runs the kernel of one group; its outputs become memory and
/// hand their operand references to `released`.
void run_group(Registry &r, const GroupKey &key, const std::vector<uint32_t> &group,
               std::vector<uint32_t> &released) {
    KernelBuilder builder(r, key.size, key.backend);
    for (uint32_t index : group)
        builder.add(index);
    Kernel &kernel = builder.kernel();
    const std::vector<uint32_t> &outputs = builder.outputs();

    std::vector<Buffer> buffers;
    buffers.reserve(outputs.size());
    for (uint32_t index : outputs) {
        buffers.emplace_back(key.size * element_size(r[index].type));
        kernel.outputs.push_back({r[index].instruction, buffers.back().data()});
    }
    if (key.size > 0) {
        RunReport report = evaluator().run(kernel);
        r.peak_scratch_bytes = std::max(r.peak_scratch_bytes, report.scratch_bytes);
        r.kernels_compiled += report.compiled;
        r.kernel_cache_hits += report.cache_hit;
        r.kernels_launched += 1;
        r.nodes_evaluated += kernel.operation_count();
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        Variable &v = r[outputs[i]];
        v.op = Op::Memory;
        v.buffer = std::move(buffers[i]);
        v.materialise = false;
        for (uint32_t &operand : v.operands)
            if (operand)
                released.push_back(std::exchange(operand, 0));
    }
}

} // namespace

bool schedule(Registry &r, uint32_t index) {
    Variable &v = r.checked(index, "jit_var_schedule");
    if (v.is_evaluated())
        return false;
    if (!v.scheduled) {
        v.scheduled = true;
        ++v.ref_count;
        r.scheduled.push_back(index);
    }
    return true;
}

void evaluate_scheduled(Registry &r) {
    std::vector<uint32_t> roots = std::exchange(r.scheduled, {});
    std::vector<uint32_t> released;
    // The queue's references, and those of evaluated operands, go only once
    // every kernel has run: later kernels may still read those variables.
    struct Release {
        Registry &r;
        std::vector<uint32_t> &roots, &released;
        ~Release() {
            for (uint32_t index : roots) {
                r[index].scheduled = false;
                r[index].materialise = false;
            }
            for (uint32_t index : released)
                r.dec_ref(index);
            for (uint32_t index : roots)
                r.dec_ref(index);
        }
    } release{r, roots, released};

    std::vector<uint32_t> order = topological_order(r, roots);
    mark_outputs(r, roots, order);
    std::map<GroupKey, std::vector<uint32_t>> groups;
    for (uint32_t index : order)
        groups[{r[index].size, r[index].backend}].push_back(index);
    for (const auto &[key, group] : groups)
        run_group(r, key, group, released);
}

void evaluate(Registry &r, uint32_t index) {
    if (schedule(r, index))
        evaluate_scheduled(r);
}

} // namespace zarn

using namespace zarn;

int jit_var_schedule(uint32_t index) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    return schedule(r, index);
}

void jit_eval(void) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    evaluate_scheduled(r);
}

void jit_var_eval(uint32_t index) {
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    evaluate(r, index);
}
