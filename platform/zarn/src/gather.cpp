/*
 * Recording a gather: each lane reads the element its index names from an
 * evaluated table (a surface's parameters by the surface a lane hit, a
 * bin's weight by the bin a lane falls in). The table is evaluated when
 * the gather is recorded, so kernels only ever read it as an input.
 */
#include <cstring>

#include "memory_views.h"
#include "recorder.h"
#include "scheduler.h"
#include "types.h"

using namespace zarn;

uint32_t jit_var_gather(uint32_t source, uint32_t index) {
    const char *name = "jit_var_gather";
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    Variable &at = r.checked(index, name);
    Variable &table = r.checked(source, name);
    if (at.type != VarType_UInt32)
        jit_fail("%s(): the index must be of type uint32, not %s", name, type_name(at.type));
    if (table.backend != at.backend)
        jit_fail("%s(): mixed back ends (%s and %s)", name, backend_name(table.backend), backend_name(at.backend));
    const JitBackend backend = at.backend;
    const size_t lanes = at.size;
    evaluate(r, source);
    make_contiguous(r, source); // a table is read at any element
    Variable &values = r[source];
    if (values.size == 0) // every index is past the end
        return record_literal(r, backend, values.type, 0, lanes);
    uint32_t memory = source;
    if (values.op == Op::Literal) {
        memory = record_memory(r, backend, values.type, values.size);
        Variable &copy = r[memory];
        const size_t bytes = element_size(copy.type);
        char *out = static_cast<char *>(copy.buffer.data());
        for (size_t i = 0; i < copy.size; ++i)
            std::memcpy(out + i * bytes, &r[source].literal, bytes);
    } else {
        r.inc_ref(memory);
    }
    uint32_t result = record_node(r, Op::Gather, r[memory].type, backend, lanes, {memory, index});
    r.dec_ref(memory);
    return result;
}
