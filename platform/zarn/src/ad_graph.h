/*
 * The gradient graph. A node stands for one differentiable value; its edges
 * point to the nodes of the operands, each with the local derivative that
 * scales the adjoint on its way back. Nodes are reference counted like JIT
 * variables: handles and edges hold references, and a node freed releases
 * its weights, its adjoint and the nodes its edges point to.
 *
 * Adjoints have the node's size. Contributions from larger values to a node
 * of one lane (a broadcast operand) collect in `broadcast_adjoint` and are
 * summed over the lanes, lazily, when the node is used: the sum runs inside
 * the kernel of the backward pass. The leaves that a traversal reaches are
 * remembered; reading the gradient of one schedules those of all, because
 * they are often sums over the same long backward chain (one per scene
 * parameter) that a kernel of their own each would compute again.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "ad_value.h"

namespace zarn::ad {

/// How an edge turns the adjoint of its node into a contribution.
enum class EdgeKind : uint8_t {
    Identity, ///< adjoint
    Negate,   ///< -adjoint
    Scale,    ///< weight * adjoint, 0 where the adjoint is 0
    Selected, ///< adjoint where the boolean weight is true, else 0
    Rejected  ///< adjoint where the boolean weight is false, else 0
};

struct Edge {
    uint32_t source = 0; ///< operand's node (a reference)
    EdgeKind kind = EdgeKind::Identity;
    uint32_t weight = 0; ///< JIT variable (a reference) for Scale, Selected, Rejected
};

struct GradNode {
    uint32_t ref_count = 0; ///< 0 marks a free entry
    size_t size = 0;
    JitBackend backend = JitBackend_None;
    uint64_t creation = 0; ///< operands' nodes are always older
    bool leaf = false;     ///< made by ad_var_enable_grad: keeps its adjoint
    bool reached = false;  ///< a leaf in the list of those a traversal reached
    uint32_t adjoint = 0;
    uint32_t broadcast_adjoint = 0;
    Edge edges[3];
    uint32_t edge_count = 0;
    uint32_t visit_epoch = 0;
};

class Graph {
public:
    std::mutex mutex; ///< guards everything below

    GradNode &checked(uint32_t node, const char *caller);
    GradNode &operator[](uint32_t node) { return m_nodes[node]; }

    /// A new node with one reference; takes over the edges' weight references
    /// and adds references to their sources.
    uint32_t create(size_t size, JitBackend backend, bool leaf, const Edge *edges, uint32_t count);
    void inc_ref(uint32_t node);
    void dec_ref(uint32_t node);

    /// Adds a contribution (of the node's size, of one lane, or of any size
    /// for a node of one lane) to the node's adjoint.
    void accumulate(uint32_t node, const Value &contribution);
    /// The adjoint with broadcast contributions summed in (empty if none).
    Value adjoint(uint32_t node);
    void clear_adjoint(uint32_t node);

    /// Remembers a leaf whose adjoint a traversal changed.
    void note_reached_leaf(uint32_t node);
    /// Schedules the unevaluated adjoints of the leaves reached since the
    /// last call, so that the next evaluation computes them together; true
    /// if there were any.
    bool schedule_reached_leaves();

    std::vector<uint32_t> queue; ///< each entry holds a reference
    uint32_t next_epoch() { return ++m_epoch; }

private:
    void release(uint32_t node, std::vector<uint32_t> &dead);
    bool is_live(uint32_t node, uint64_t creation) const;

    std::deque<GradNode> m_nodes{1}; // node 0 means "no gradient"
    std::vector<uint32_t> m_free;
    uint64_t m_creations = 0;
    uint32_t m_epoch = 0;
    /// Leaves reached, by node and creation (a freed node's entry is stale).
    std::vector<std::pair<uint32_t, uint64_t>> m_reached_leaves;
    size_t m_reached_after_pruning = 0;
};

Graph &graph();

inline uint32_t value_of(uint64_t index) { return static_cast<uint32_t>(index); }
inline uint32_t node_of(uint64_t index) { return static_cast<uint32_t>(index >> 32); }
inline uint64_t combine(uint32_t value, uint32_t node) { return uint64_t(node) << 32 | value; }

} // namespace zarn::ad
