/*
 * Recording of arithmetic, comparisons, logic, select and casts. Each entry
 * point checks that its operands fit together (live variables, one back
 * end, sizes equal or 1, admitted types) before anything is recorded.
 */
#include "recorder.h"
#include "types.h"

namespace zarn {
namespace {

/// Which operand types an operation admits.
enum class Admits { Numeric, Float, Any, Logic, Unsigned };

// Admits::Any has no case of its own and takes the default, so a new enumerator without a case
// would admit every type.
bool admitted(Admits admits, VarType type) {
    switch (admits) {
    case Admits::Numeric: return type == VarType_Float32 || type == VarType_UInt32;
    case Admits::Float: return type == VarType_Float32;
    case Admits::Logic: return type == VarType_Bool || type == VarType_UInt32;
    case Admits::Unsigned: return type == VarType_UInt32;
    default: return true;
    }
}

/// Operands of size 1 broadcast; any other mismatch fails.
size_t common_size(Variable *const *vars, size_t count, const char *name) {
    size_t size = vars[0]->size;
    for (size_t k = 1; k < count; ++k) {
        size_t other = vars[k]->size;
        if (other == size || other == 1)
            continue;
        // Only a running size of 1 may still be replaced. Sizes 1, 8, 1 give 8, while 8 and 4
        // fail. An empty operand beside one of size 1 gives 0, in either order.
        if (size != 1)
            jit_fail("%s(): incompatible sizes (%zu and %zu)", name, size, other);
        size = other;
    }
    return size;
}

// Comparing with the first operand is enough to prove that all agree. At least one operand is
// required, since vars[0] is read unconditionally.
JitBackend common_backend(Variable *const *vars, size_t count, const char *name) {
    for (size_t k = 1; k < count; ++k)
        if (vars[k]->backend != vars[0]->backend)
            jit_fail("%s(): mixed back ends (%s and %s)", name, backend_name(vars[0]->backend),
                     backend_name(vars[k]->backend));
    return vars[0]->backend;
}

/// `first` is the first operand whose type must agree with the others.
VarType common_type(Variable *const *vars, size_t first, size_t count, Admits admits,
                    const char *name) {
    VarType type = vars[first]->type;
    for (size_t k = first + 1; k < count; ++k)
        if (vars[k]->type != type)
            jit_fail("%s(): operand types differ (%s and %s)", name, type_name(type),
                     type_name(vars[k]->type));
    // All types are equal by now, so checking one covers every operand from `first` on.
    if (!admitted(admits, type))
        jit_fail("%s(): operands of type %s are not supported", name, type_name(type));
    return type;
}

// The pointers lead into the registry's own table, so they may be used only while its mutex is
// held. There is room for three operands, and gather does not check the count.
struct Operands {
    Variable *vars[3];
    size_t count;
    size_t size;
    JitBackend backend;
};

// Turns indices into variables in argument order, which callers rely on when they treat operand 0
// specially. Each index is checked for being live before any back ends or sizes are compared. The
// same index may appear twice.
Operands gather(Registry &r, std::initializer_list<uint32_t> indices, const char *name) {
    Operands ops{{nullptr, nullptr, nullptr}, 0, 0, JitBackend_None};
    for (uint32_t index : indices)
        ops.vars[ops.count++] = &r.checked(index, name);
    ops.backend = common_backend(ops.vars, ops.count, name);
    ops.size = common_size(ops.vars, ops.count, name);
    return ops;
}

/// Operations whose result has the operands' common type (or bool).
uint32_t apply(const char *name, Op op, Admits admits, bool gives_bool,
               std::initializer_list<uint32_t> indices) {
    Registry &r = registry();
    // Held from the checks through the recording, so no other thread can release an operand in
    // between.
    std::lock_guard guard(r.mutex);
    Operands ops = gather(r, indices, name);
    VarType type = common_type(ops.vars, 0, ops.count, admits, name);
    // The admitted type is that of the operands, not of the result: lt on two floats passes as
    // Numeric and records a bool.
    return record_node(r, op, gives_bool ? VarType_Bool : type, ops.backend, ops.size, indices);
}

} // namespace
} // namespace zarn

using namespace zarn;

// The name forms both the function and the text in its error messages, so `add` defines
// jit_var_add and reports as "jit_var_add".
#define ZARN_BINARY(name, op, admits, gives_bool)                                                  \
    uint32_t jit_var_##name(uint32_t a, uint32_t b) {                                              \
        return apply("jit_var_" #name, Op::op, Admits::admits, gives_bool, {a, b});                \
    }
// Passes false for gives_bool, so a unary result keeps its operand's type.
#define ZARN_UNARY(name, op, admits)                                                               \
    uint32_t jit_var_##name(uint32_t a) { return apply("jit_var_" #name, Op::op, Admits::admits, false, {a}); }

// The third column decides which types fail: eq and neq also take bools, the ordered comparisons
// do not, and shifts take only unsigned integers. The names and, or, xor and not are operator
// tokens in C++, but pasting uses their spelling, so they still form ordinary function names.
ZARN_BINARY(add, Add, Numeric, false)
ZARN_BINARY(sub, Sub, Numeric, false)
ZARN_BINARY(mul, Mul, Numeric, false)
ZARN_BINARY(div, Div, Float, false)
ZARN_BINARY(min, Min, Numeric, false)
ZARN_BINARY(max, Max, Numeric, false)
ZARN_BINARY(mul_or_zero, MulOrZero, Float, false)
ZARN_BINARY(eq, Eq, Any, true)
ZARN_BINARY(neq, Neq, Any, true)
ZARN_BINARY(lt, Lt, Numeric, true)
ZARN_BINARY(le, Le, Numeric, true)
ZARN_BINARY(gt, Gt, Numeric, true)
ZARN_BINARY(ge, Ge, Numeric, true)
ZARN_BINARY(and, And, Logic, false)
ZARN_BINARY(or, Or, Logic, false)
ZARN_BINARY(xor, Xor, Logic, false)
ZARN_BINARY(shl, Shl, Unsigned, false)
ZARN_BINARY(shr, Shr, Unsigned, false)

ZARN_UNARY(neg, Neg, Numeric)
ZARN_UNARY(abs, Abs, Numeric)
ZARN_UNARY(rcp, Rcp, Float)
ZARN_UNARY(sqrt, Sqrt, Float)
ZARN_UNARY(rsqrt, Rsqrt, Float)
ZARN_UNARY(exp, Exp, Float)
ZARN_UNARY(log, Log, Float)
ZARN_UNARY(erf, Erf, Float)
ZARN_UNARY(sin, Sin, Float)
ZARN_UNARY(cos, Cos, Float)
ZARN_UNARY(not, Not, Logic)

#undef ZARN_BINARY
#undef ZARN_UNARY

uint32_t jit_var_fma(uint32_t a, uint32_t b, uint32_t c) {
    // Admitted as Numeric, so unsigned integers work as well as floats, provided all three types
    // match.
    return apply("jit_var_fma", Op::Fma, Admits::Numeric, false, {a, b, c});
}

uint32_t jit_var_select(uint32_t mask, uint32_t t, uint32_t f) {
    const char *name = "jit_var_select";
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    Operands ops = gather(r, {mask, t, f}, name);
    if (ops.vars[0]->type != VarType_Bool)
        jit_fail("%s(): the mask must be of type bool, not %s", name, type_name(ops.vars[0]->type));
    // Starts at operand 1 because the bool mask need not match the values. The mask does take part
    // in the size check, so a mask of size 1 broadcasts over larger values.
    VarType type = common_type(ops.vars, 1, 3, Admits::Any, name);
    return record_node(r, Op::Select, type, ops.backend, ops.size, {mask, t, f});
}

uint32_t jit_var_cast(uint32_t index, VarType type, int reinterpret) {
    const char *name = "jit_var_cast";
    Registry &r = registry();
    std::lock_guard guard(r.mutex);
    Variable &v = r.checked(index, name);
    if (!is_valid_type(type))
        jit_fail("%s(): unsupported target type %d", name, int(type));
    // Nothing needs converting, so the same variable is returned with one more reference. The
    // caller thus owns a reference to release on this path just as on the recording one.
    if (v.type == type) {
        ++v.ref_count;
        return index;
    }
    // Bool to bool never gets here, having returned above. Plain casts to or from bool are still
    // allowed.
    if (reinterpret && (type == VarType_Bool || v.type == VarType_Bool))
        jit_fail("%s(): cannot reinterpret %s as %s", name, type_name(v.type), type_name(type));
    return record_node(r, reinterpret ? Op::Bitcast : Op::Cast, type, v.backend, v.size, {index});
}
