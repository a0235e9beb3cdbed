/*
 * TraversableBase: a counted object that can hand its array variables to a
 * visitor (to read them) or to an updater (to replace them).
 */
#pragma once

#include <cstdint>

#include "corda/intrusive_base.h"
#include "zarn/jit.h"

namespace zarn {

using VariableVisitor = void (*)(void *payload, uint64_t index, const char *name, const char *domain);
using VariableUpdater = uint64_t (*)(void *payload, uint64_t index, const char *name, const char *domain);

class ZARN_EXPORT TraversableBase : public corda::intrusive_base {
public:
    TraversableBase();
    virtual ~TraversableBase();

    /// Hands each array variable to `visitor`; by default there are none.
    virtual void visit_variables(void *payload, VariableVisitor visitor);
    /// Replaces each array variable by what `updater` returns.
    virtual void update_variables(void *payload, VariableUpdater updater);
};

} // namespace zarn
