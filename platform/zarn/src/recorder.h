/*
 * Recording: adding variables to the registry. The checks that an
 * operation's operands fit together live with the operations; these
 * helpers only build entries.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "registry.h"

namespace zarn {

/// A computed variable holding a new reference to each operand.
uint32_t record_node(Registry &r, Op op, VarType type, JitBackend backend, size_t size,
                     std::initializer_list<uint32_t> operands);
/// A literal whose lanes all hold `bits` (booleans as 0 or 1).
uint32_t record_literal(Registry &r, JitBackend backend, VarType type, uint32_t bits, size_t size);
/// An evaluated variable with an uninitialised buffer of `size` elements.
uint32_t record_memory(Registry &r, JitBackend backend, VarType type, size_t size);

} // namespace zarn
