/*
 * Stores gradient nodes in a table of reusable slots, counts their references and gathers their
 * adjoints. A node enters through create, collects contributions in accumulate, gives them out
 * through adjoint and returns its slot once its last reference goes. The functions take no lock
 * themselves, so callers hold the graph's mutex around them. Because slot numbers are reused, the
 * list of reached leaves pairs each number with its creation count to tell a live node from a
 * later tenant.
 */
#include "ad_graph.h"

#include "internal.h"

namespace zarn::ad {

// Never destroyed, like the variable registry: static handles may release
// their nodes during exit.
Graph &graph() {
    static Graph *instance = new Graph;
    return *instance;
}

// Rejects node 0, numbers past the table and free slots. The reference stays valid while nodes are
// added, since a deque does not move its elements when it grows at the end.
GradNode &Graph::checked(uint32_t node, const char *caller) {
    if (node == 0 || node >= m_nodes.size() || m_nodes[node].ref_count == 0)
        jit_fail("%s(): %u is not a live gradient node", caller, node);
    return m_nodes[node];
}

uint32_t Graph::create(size_t size, JitBackend backend, bool leaf, const Edge *edges, uint32_t count) {
    // Each edge counts separately: a * a gives its operand's node two references.
    for (uint32_t k = 0; k < count; ++k)
        ++checked(edges[k].source, "ad_graph").ref_count;
    uint32_t node;
    if (m_free.empty()) {
        node = static_cast<uint32_t>(m_nodes.size());
        m_nodes.emplace_back();
    } else {
        node = m_free.back();
        m_free.pop_back();
    }
    GradNode &n = m_nodes[node];
    n.ref_count = 1;
    n.size = size;
    n.backend = backend;
    // Slot numbers say nothing about age once reused, so this rising count supplies the order that
    // back-propagation sorts by.
    n.creation = ++m_creations;
    n.leaf = leaf;
    for (uint32_t k = 0; k < count; ++k)
        n.edges[k] = edges[k];
    n.edge_count = count;
    jit_stats_count_grad_nodes(1);
    return node;
}

void Graph::inc_ref(uint32_t node) {
    if (node)
        ++checked(node, "ad_var_inc_ref").ref_count;
}

// A work list instead of recursion: long chains free without deep stacks.
void Graph::dec_ref(uint32_t node) {
    if (!node || --checked(node, "ad_var_dec_ref").ref_count)
        return;
    std::vector<uint32_t> dead{node};
    while (!dead.empty()) {
        uint32_t next = dead.back();
        dead.pop_back();
        release(next, dead);
    }
}

// A source listed on two edges is decremented twice but queued once, when its count reaches 0. The
// slot is reset only after the loop, which still needs its edges.
void Graph::release(uint32_t node, std::vector<uint32_t> &dead) {
    GradNode &n = m_nodes[node];
    jit_var_dec_ref_impl(n.adjoint);
    jit_var_dec_ref_impl(n.broadcast_adjoint);
    for (uint32_t k = 0; k < n.edge_count; ++k) {
        jit_var_dec_ref_impl(n.edges[k].weight);
        if (--m_nodes[n.edges[k].source].ref_count == 0)
            dead.push_back(n.edges[k].source);
    }
    n = GradNode();
    m_free.push_back(node);
    jit_stats_count_grad_nodes(-1);
}

namespace {

// The slot owns one reference. The first contribution is shared without an addition; later ones
// replace the slot by a new sum and drop the old one.
void add_into(uint32_t &slot, const Value &contribution) {
    if (!slot) {
        slot = Value(contribution).release();
        return;
    }
    Value total = Value::borrow(slot) + contribution;
    jit_var_dec_ref_impl(std::exchange(slot, total.release()));
}

} // namespace

void Graph::accumulate(uint32_t node, const Value &contribution) {
    GradNode &n = m_nodes[node];
    size_t size = contribution.size();
    if (size == n.size) {
        add_into(n.adjoint, contribution);
    } else if (size == 1) {
        // Multiplying by one is exact: it widens a lane to the node's size.
        add_into(n.adjoint, contribution * Value::literal(n.backend, 1.f, n.size));
    } else if (n.size == 1) {
        // Lanes of different sizes cannot be added pairwise, so the held ones are summed first. If
        // 8 lanes of 0.5 are held and 4 lanes arrive, 4.0 moves to the adjoint and the 4 lanes
        // start a new collection.
        if (n.broadcast_adjoint && jit_var_size(n.broadcast_adjoint) != size)
            add_into(n.adjoint, sum(Value::steal(std::exchange(n.broadcast_adjoint, 0))));
        add_into(n.broadcast_adjoint, contribution);
    } else {
        jit_fail("ad_accum_grad(): incompatible sizes (%zu and %zu)", n.size, size);
    }
}

// Emptying the broadcast slot while folding it in keeps a second call from counting it twice. The
// result holds its own reference, so it outlives clear_adjoint.
Value Graph::adjoint(uint32_t node) {
    GradNode &n = m_nodes[node];
    if (n.broadcast_adjoint)
        add_into(n.adjoint, sum(Value::steal(std::exchange(n.broadcast_adjoint, 0))));
    return n.adjoint ? Value::borrow(n.adjoint) : Value();
}

bool Graph::is_live(uint32_t node, uint64_t creation) const {
    return node < m_nodes.size() && m_nodes[node].ref_count != 0 && m_nodes[node].creation == creation;
}

// Traversals without a read in between add each leaf once; entries of
// freed leaves go when the list has doubled since it was last pruned.
void Graph::note_reached_leaf(uint32_t node) {
    GradNode &n = m_nodes[node];
    if (n.reached)
        return;
    n.reached = true;
    m_reached_leaves.push_back({node, n.creation});
    // With 100 entries left after pruning, the next pruning comes at 265; after a reset to 0 it
    // comes at 65.
    if (m_reached_leaves.size() > 2 * m_reached_after_pruning + 64) {
        std::erase_if(m_reached_leaves, [&](auto entry) { return !is_live(entry.first, entry.second); });
        m_reached_after_pruning = m_reached_leaves.size();
    }
}

bool Graph::schedule_reached_leaves() {
    bool any = false;
    m_reached_after_pruning = 0;
    for (auto [node, creation] : std::exchange(m_reached_leaves, {})) {
        if (!is_live(node, creation))
            continue;
        // Lets a later traversal list this leaf again.
        m_nodes[node].reached = false;
        // The schedule call stands left of ||, so it runs for each adjoint even when any is
        // already true.
        if (Value a = adjoint(node))
            any = jit_var_schedule(a.index()) || any;
    }
    return any;
}

void Graph::clear_adjoint(uint32_t node) {
    GradNode &n = m_nodes[node];
    jit_var_dec_ref_impl(std::exchange(n.adjoint, 0));
    jit_var_dec_ref_impl(std::exchange(n.broadcast_adjoint, 0));
}

} // namespace zarn::ad
