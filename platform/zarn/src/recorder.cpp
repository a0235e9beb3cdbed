/*
 * Fills in registry entries for new variables: record_node sets the common fields and references
 * the operands, and the other two call it without operands, then attach their payload. Callers
 * hold the registry's mutex and own the returned reference.
 */
#include "recorder.h"

#include <utility>

#include "types.h"

namespace zarn {

uint32_t record_node(Registry &r, Op op, VarType type, JitBackend backend, size_t size,
                     std::initializer_list<uint32_t> operands) {
    uint32_t index = r.allocate();
    Variable &v = r[index];
    v.op = op;
    v.type = type;
    v.backend = backend;
    v.size = size;
    size_t k = 0;
    for (uint32_t operand : operands) {
        v.operands[k++] = operand;
        ++r[operand].ref_count;
    }
    return index;
}

uint32_t record_literal(Registry &r, JitBackend backend, VarType type, uint32_t bits, size_t size) {
    uint32_t index = record_node(r, Op::Literal, type, backend, size, {});
    r[index].literal = bits;
    return index;
}

uint32_t record_memory(Registry &r, JitBackend backend, VarType type, size_t size) {
    // Allocated before the entry exists, so a failure here leaves no half-built variable in the
    // registry.
    Buffer buffer(size * element_size(type));
    uint32_t index = record_node(r, Op::Memory, type, backend, size, {});
    r[index].buffer = std::move(buffer);
    return index;
}

} // namespace zarn
