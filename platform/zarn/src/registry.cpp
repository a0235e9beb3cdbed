#include "registry.h"

#include <utility>

namespace zarn {

// Never destroyed: whatever releases a variable during exit (a static
// handle, a variable still alive) finds the registry, and the buffer cache
// behind it, intact. Live buffers stay reachable for leak checkers.
Registry &registry() {
    static Registry *instance = new Registry;
    return *instance;
}

Variable &Registry::checked(uint32_t index, const char *caller) {
    if (index == 0 || index >= m_variables.size() || m_variables[index].ref_count == 0)
        jit_fail("%s(): %u is not a live variable", caller, index);
    return m_variables[index];
}

uint32_t Registry::allocate() {
    uint32_t index;
    if (m_free.empty()) {
        index = static_cast<uint32_t>(m_variables.size());
        m_variables.emplace_back();
    } else {
        index = m_free.back();
        m_free.pop_back();
    }
    m_variables[index].ref_count = 1;
    ++m_live;
    return index;
}

void Registry::inc_ref(uint32_t index) {
    if (index)
        ++checked(index, "jit_var_inc_ref").ref_count;
}

// Freeing goes through a work list, so releasing a chain of a million
// operations does not recurse a million deep.
void Registry::dec_ref(uint32_t index) {
    if (!index)
        return;
    Variable &v = checked(index, "jit_var_dec_ref");
    if (--v.ref_count)
        return;
    std::vector<uint32_t> dead{index};
    while (!dead.empty()) {
        uint32_t next = dead.back();
        dead.pop_back();
        release(next, dead);
    }
}

void Registry::release(uint32_t index, std::vector<uint32_t> &dead) {
    Variable &v = m_variables[index];
    for (uint32_t operand : v.operands)
        if (operand && --m_variables[operand].ref_count == 0)
            dead.push_back(operand);
    v = Variable();
    m_free.push_back(index);
    --m_live;
}

} // namespace zarn
