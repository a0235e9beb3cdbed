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

/*
 * Phases. A sum's value exists only once the kernel that computes it has
 * run, so work that reads a sum belongs to a later phase than the sum.
 */

uint32_t phase_readable(const Variable &v) { return v.phase + (v.op == Op::Sum ? 1 : 0); }

void assign_phases(Registry &r, const std::vector<uint32_t> &order) {
    for (uint32_t index : order) {
        Variable &v = r[index];
        uint32_t phase = 0;
        for (uint32_t k = 0; k < v.operand_count(); ++k) {
            const Variable &operand = r[v.operands[k]];
            if (!operand.is_evaluated())
                phase = std::max(phase, v.op == Op::Sum ? operand.phase : phase_readable(operand));
        }
        v.phase = v.latest_reader = phase;
    }
    for (uint32_t index : order) {
        const Variable &v = r[index];
        for (uint32_t k = 0; k < v.operand_count(); ++k) {
            Variable &operand = r[v.operands[k]];
            if (!operand.is_evaluated())
                operand.latest_reader = std::max(operand.latest_reader, v.phase);
        }
    }
}

/*
 * What becomes memory: the roots, every sum, work of one lane that a larger
 * kernel reads (it runs first, in a kernel of one lane), and work that a
 * later phase reads when computing it again there would cost more than
 * storing and loading it. Storing and loading a lane moves eight bytes,
 * about as long as `recompute_limit` simple operations take on every core.
 */

constexpr uint32_t recompute_limit = 64;

uint32_t operation_cost(Op op) {
    switch (op) {
    case Op::Exp: case Op::Log: case Op::Erf: case Op::Sin: case Op::Cos: return 16;
    case Op::Div: case Op::Rcp: case Op::Sqrt: case Op::Rsqrt: return 4;
    default: return 1;
    }
}

void choose_outputs(Registry &r, const std::vector<uint32_t> &roots, const std::vector<uint32_t> &order) {
    for (uint32_t root : roots)
        if (!r[root].is_evaluated())
            r[root].materialise = true;
    for (uint32_t index : order) {
        Variable &v = r[index];
        uint32_t cost = operation_cost(v.op);
        for (uint32_t k = 0; k < v.operand_count(); ++k) {
            Variable &operand = r[v.operands[k]];
            if (operand.is_evaluated())
                continue;
            if (operand.size == v.size)
                cost = std::min(cost + operand.recompute_cost, recompute_limit + 1);
            else if (v.op != Op::Sum)
                operand.materialise = true;
        }
        bool read_later = v.size != 1 && v.latest_reader > v.phase;
        v.materialise = v.materialise || v.op == Op::Sum || (read_later && cost > recompute_limit);
        v.recompute_cost = v.materialise ? 0 : cost;
    }
}

/// Kernels run phase by phase; in a phase, work of one lane first.
struct GroupKey {
    uint32_t phase;
    size_t size;
    JitBackend backend;
    bool operator<(const GroupKey &o) const {
        return std::tuple(phase, size != 1, size, int(backend)) < std::tuple(o.phase, o.size != 1, o.size, int(o.backend));
    }
};

/// The lanes a variable's kernel runs over: a sum's are its operand's.
size_t kernel_lanes(Registry &r, const Variable &v) { return v.op == Op::Sum ? r[v.operands[0]].size : v.size; }

class KernelBuilder {
public:
    KernelBuilder(Registry &r, size_t size, JitBackend backend) : m_r(r), m_epoch(r.next_epoch()) {
        m_kernel.lanes = size;
        m_kernel.backend = backend;
    }

    /// Adds an output and the unevaluated work it needs that the kernel lacks.
    void add_output(uint32_t index) {
        if (m_r[index].kernel_epoch != m_epoch)
            add_cone(index);
        m_outputs.push_back(index);
    }

    const std::vector<uint32_t> &outputs() const { return m_outputs; }
    Kernel &kernel() { return m_kernel; }

private:
    /// Operands before the operations that read them, without recursion.
    void add_cone(uint32_t root) {
        std::vector<std::pair<uint32_t, uint32_t>> stack{{root, 0}}; // (variable, next operand)
        m_r[root].kernel_epoch = m_epoch;
        while (!stack.empty()) {
            auto [index, next] = stack.back();
            Variable &v = m_r[index];
            if (next < v.operand_count()) {
                ++stack.back().second;
                uint32_t operand = v.operands[next];
                Variable &o = m_r[operand];
                if (!o.is_evaluated() && o.kernel_epoch != m_epoch) {
                    o.kernel_epoch = m_epoch;
                    stack.push_back({operand, 0});
                }
            } else {
                add_operation(index);
                stack.pop_back();
            }
        }
    }

    void add_operation(uint32_t index) {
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
    }

    void place(Variable &v, const Instruction &ins) {
        v.kernel_epoch = m_epoch;
        v.instruction = static_cast<uint32_t>(m_kernel.instructions.size());
        m_kernel.instructions.push_back(ins);
    }

    uint32_t table_input(uint32_t index) {
        Variable &v = m_r[index];
        m_kernel.inputs.push_back({v.buffer.data(), v.type, v.size, true, 1, {}});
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
            m_kernel.inputs.push_back({v.buffer.data(), v.type, v.size, false, v.size == 1 ? 1 : v.stride, {}});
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
        builder.add_output(index);
    Kernel &kernel = builder.kernel();
    const std::vector<uint32_t> &outputs = builder.outputs();

    // Each output into a buffer of its own, or into the memory its caller named.
    std::vector<Buffer> buffers;
    buffers.reserve(outputs.size());
    for (uint32_t index : outputs) {
        Variable &v = r[index];
        size_t bytes = element_size(v.type);
        Variable::Destination &to = v.destination;
        ptrdiff_t stride = 1;
        if (to.data) {
            stride = to.stride;
            size_t span = v.size ? (v.size - 1) * size_t(stride) + 1 : 0;
            buffers.push_back(Buffer::adopt(to.data, span * bytes, to.release, to.owner));
            to = {};
        } else {
            buffers.emplace_back(v.size * bytes);
        }
        kernel.outputs.push_back({v.instruction, buffers.back().data(), stride, {}});
    }
    // Rows up to four wide: those the native evaluator moves as whole spans.
    kernel.find_row_columns(4);
    if (key.size > 0) {
        RunReport report = evaluator().run(kernel);
        r.peak_scratch_bytes = std::max(r.peak_scratch_bytes, report.scratch_bytes);
        r.kernels_compiled += report.compiled;
        r.kernel_cache_hits += report.cache_hit;
        r.kernels_cached += report.compiled;
        r.kernels_cached -= report.evicted;
        r.kernels_launched += 1;
        r.nodes_evaluated += kernel.operation_count();
    }
    for (size_t i = 0; i < outputs.size(); ++i) {
        Variable &v = r[outputs[i]];
        v.op = Op::Memory;
        v.buffer = std::move(buffers[i]);
        v.stride = kernel.outputs[i].stride;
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
    std::vector<uint32_t> released, order;
    // The queue's references, and those of evaluated operands, go only once
    // every kernel has run: later kernels may still read those variables.
    struct Release {
        Registry &r;
        std::vector<uint32_t> &roots, &released, &order;
        ~Release() {
            for (uint32_t index : order)
                r[index].materialise = false;
            for (uint32_t index : roots) // not evaluated: its memory goes back to its owner
                if (Variable::Destination &to = r[index].destination; to.data) {
                    if (to.release)
                        to.release(to.owner);
                    to = {};
                }
            for (uint32_t index : roots)
                r[index].scheduled = false;
            for (uint32_t index : released)
                r.dec_ref(index);
            for (uint32_t index : roots)
                r.dec_ref(index);
        }
    } release{r, roots, released, order};

    order = topological_order(r, roots);
    assign_phases(r, order);
    choose_outputs(r, roots, order);
    std::map<GroupKey, std::vector<uint32_t>> groups;
    for (uint32_t index : order) {
        const Variable &v = r[index];
        if (v.materialise)
            groups[{v.phase, kernel_lanes(r, v), v.backend}].push_back(index);
    }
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
