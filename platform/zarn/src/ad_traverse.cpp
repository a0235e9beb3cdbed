/*
 * Back-propagation. Adjoints are seeded at queued nodes and pushed along
 * the edges in decreasing order of creation, which is a reverse topological
 * order because a node's operands are always older. Every step is lazy JIT
 * arithmetic, sums over lanes included, so the backward pass fuses with the
 * forward work it needs into as few kernels as its sums allow.
 */
#include <algorithm>
#include <utility>

#include "ad_graph.h"
#include "zarn/ad.h"

namespace zarn::ad {
namespace {

Value contribution(const Edge &edge, const Value &adjoint) {
    Value weight = edge.weight ? Value::borrow(edge.weight) : Value();
    switch (edge.kind) {
    case EdgeKind::Identity: return adjoint;
    case EdgeKind::Negate: return -adjoint;
    // A lane whose adjoint is zero adds nothing, even where its local
    // derivative is infinite or NaN (a lane that a select dropped).
    case EdgeKind::Scale: return mul_or_zero(weight, adjoint);
    case EdgeKind::Selected: return select(weight, adjoint, Value::literal(adjoint.backend(), 0.f));
    case EdgeKind::Rejected: return select(weight, Value::literal(adjoint.backend(), 0.f), adjoint);
    }
    return Value();
}

/// Every node reachable from `roots`, newest first.
std::vector<uint32_t> reverse_topological(Graph &g, const std::vector<uint32_t> &roots) {
    uint32_t epoch = g.next_epoch();
    std::vector<uint32_t> nodes, stack;
    for (uint32_t root : roots) {
        if (g[root].visit_epoch == epoch)
            continue;
        g[root].visit_epoch = epoch;
        stack.push_back(root);
        while (!stack.empty()) {
            uint32_t node = stack.back();
            stack.pop_back();
            nodes.push_back(node);
            for (uint32_t k = 0; k < g[node].edge_count; ++k) {
                uint32_t source = g[node].edges[k].source;
                if (g[source].visit_epoch != epoch) {
                    g[source].visit_epoch = epoch;
                    stack.push_back(source);
                }
            }
        }
    }
    std::sort(nodes.begin(), nodes.end(),
              [&](uint32_t a, uint32_t b) { return g[a].creation > g[b].creation; });
    return nodes;
}

void propagate(Graph &g, uint32_t node) {
    Value adjoint = g.adjoint(node);
    if (!adjoint)
        return;
    for (uint32_t k = 0; k < g[node].edge_count; ++k)
        g.accumulate(g[node].edges[k].source, contribution(g[node].edges[k], adjoint));
    if (g[node].leaf)
        g.note_reached_leaf(node);
    else
        g.clear_adjoint(node);
}

void traverse(Graph &g) {
    std::vector<uint32_t> roots = std::exchange(g.queue, {});
    struct Release {
        Graph &g;
        std::vector<uint32_t> &roots;
        ~Release() {
            for (uint32_t node : roots)
                g.dec_ref(node);
        }
    } release{g, roots};
    for (uint32_t node : reverse_topological(g, roots))
        propagate(g, node);
}

void accumulate_and_queue(Graph &g, uint32_t node, const Value &grad) {
    g.checked(node, "ad_accum_grad");
    g.accumulate(node, grad);
    g.inc_ref(node);
    g.queue.push_back(node);
}

} // namespace
} // namespace zarn::ad

using namespace zarn::ad;

void ad_accum_grad(uint64_t index, uint32_t grad) {
    if (!node_of(index))
        return;
    if (jit_var_type(grad) != VarType_Float32)
        jit_fail("ad_accum_grad(): the gradient must be of type float32");
    Graph &g = graph();
    std::lock_guard guard(g.mutex);
    accumulate_and_queue(g, node_of(index), Value::borrow(grad));
}

void ad_traverse(void) {
    Graph &g = graph();
    std::lock_guard guard(g.mutex);
    traverse(g);
}

void ad_backward(uint64_t index) {
    if (!node_of(index))
        return;
    uint32_t value = value_of(index);
    Value seed = Value::literal(jit_var_backend(value), 1.f, jit_var_size(value));
    Graph &g = graph();
    std::lock_guard guard(g.mutex);
    accumulate_and_queue(g, node_of(index), seed);
    traverse(g);
}

uint32_t ad_grad(uint64_t index) {
    uint32_t value = value_of(index);
    if (node_of(index)) {
        Graph &g = graph();
        std::lock_guard guard(g.mutex);
        g.checked(node_of(index), "ad_grad");
        bool scheduled = g.schedule_reached_leaves();
        Value adjoint = g.adjoint(node_of(index));
        // Reading an unevaluated adjoint runs the others with it; a read of
        // anything else would not, so they run now.
        if (scheduled && !(adjoint && jit_var_schedule(adjoint.index())))
            jit_eval();
        if (adjoint)
            return adjoint.release();
    }
    return Value::literal(jit_var_backend(value), 0.f, jit_var_size(value)).release();
}

void ad_clear_grad(uint64_t index) {
    if (!node_of(index))
        return;
    Graph &g = graph();
    std::lock_guard guard(g.mutex);
    g.checked(node_of(index), "ad_clear_grad");
    g.clear_adjoint(node_of(index));
}
