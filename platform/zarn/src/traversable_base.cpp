#include "zarn/traversable_base.h"

namespace zarn {

TraversableBase::TraversableBase() = default;
TraversableBase::~TraversableBase() = default;

void TraversableBase::visit_variables(void *, VariableVisitor) {}
void TraversableBase::update_variables(void *, VariableUpdater) {}

} // namespace zarn
