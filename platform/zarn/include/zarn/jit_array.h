/*
 * JitArray: an owning C++ handle of a JIT variable of one type (masks and
 * 32-bit unsigned arrays). Copy takes a reference, move takes the index and
 * leaves 0, destruction releases it.
 */
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "zarn/jit.h"

namespace zarn {

/// A variable that takes the memory of `values` over, uncopied: the vector
/// lives on inside the library until the variable is freed.
template <typename T> uint32_t adopt_vector(JitBackend backend, VarType type, std::vector<T> &&values) {
    // An empty vector has no memory to keep alive, and its data() may be null, so it becomes a
    // size-0 variable through the copying call.
    if (values.empty())
        return jit_var_mem_copy(backend, type, nullptr, 0);
    // Moving the vector to the heap hands over its buffer without copying elements, and gives the
    // release callback an object that outlives this call.
    auto *owner = new std::vector<T>(std::move(values));
    try {
        // The captureless lambda converts to a plain function pointer. It runs once, when the
        // variable is freed, and only deletes the vector, because a release callback must not call
        // back into the library.
        return jit_var_mem_adopt(backend, type, owner->data(), owner->size(),
                                 [](void *p) { delete static_cast<std::vector<T> *>(p); }, owner);
    } catch (...) {
        // A failed adoption never calls the release callback, so the buffer goes back to the
        // caller here and the heap object is deleted by hand.
        values = std::move(*owner); // not taken over: the caller keeps it
        delete owner;
        throw;
    }
}

// Backend and Type exist only at compile time; steal and borrow do not check that an index really
// has them, so the caller must pass a matching one. The operators lend their operands' indices to
// the library and wrap the new reference they get back with steal.
template <JitBackend Backend, VarType Type> class JitArray {
public:
    static constexpr JitBackend backend = Backend;
    static constexpr VarType type = Type;

    JitArray() = default;
    JitArray(const JitArray &other) : m_index(other.m_index) { jit_var_inc_ref_impl(m_index); }
    JitArray(JitArray &&other) noexcept : m_index(std::exchange(other.m_index, 0)) {}
    ~JitArray() { jit_var_dec_ref_impl(m_index); }

    JitArray &operator=(const JitArray &other) {
        // The new reference is taken before the old one is dropped. In a self-assignment of the
        // last reference, the reverse order would free the variable before it is counted again.
        jit_var_inc_ref_impl(other.m_index);
        jit_var_dec_ref_impl(std::exchange(m_index, other.m_index));
        return *this;
    }
    JitArray &operator=(JitArray &&other) noexcept {
        // The inner exchange runs first: with 5 here and 7 in other, other becomes 0, this handle
        // becomes 7 and 5 is released.
        if (this != &other)
            jit_var_dec_ref_impl(std::exchange(m_index, std::exchange(other.m_index, 0)));
        return *this;
    }

    /// A literal of one lane (broadcasts against any size).
    JitArray(bool value) requires(Type == VarType_Bool) : m_index(jit_var_bool(Backend, value)) {}
    // Being implicit, this constructor lets the operators below take plain numbers: i + 1u records
    // a one-lane literal that broadcasts over i.
    JitArray(uint32_t value) requires(Type == VarType_UInt32)
        : m_index(jit_var_u32(Backend, value)) {}

    /// Takes over an index that the caller owns.
    static JitArray steal(uint32_t index) {
        // The count is left alone, so stealing an index that another handle still owns would
        // release it twice.
        JitArray result;
        result.m_index = index;
        return result;
    }
    /// Takes a new reference to an index that the caller keeps.
    static JitArray borrow(uint32_t index) {
        jit_var_inc_ref_impl(index);
        return steal(index);
    }

    uint32_t index() const { return m_index; }
    /// Gives up ownership of the index without releasing it.
    uint32_t release() { return std::exchange(m_index, 0); }
    // An empty handle reports 0 lanes without asking the library.
    size_t size() const { return m_index ? jit_var_size(m_index) : 0; }

    // Unlike the built-in operator, this one does not short-circuit: both operands are built
    // before the call, and the result is a mask per lane.
    friend JitArray operator&&(const JitArray &a, const JitArray &b) requires(Type == VarType_Bool) {
        return steal(jit_var_and(a.m_index, b.m_index));
    }
    friend JitArray operator||(const JitArray &a, const JitArray &b) requires(Type == VarType_Bool) {
        return steal(jit_var_or(a.m_index, b.m_index));
    }
    friend JitArray operator&(const JitArray &a, const JitArray &b) {
        return steal(jit_var_and(a.m_index, b.m_index));
    }
    friend JitArray operator|(const JitArray &a, const JitArray &b) {
        return steal(jit_var_or(a.m_index, b.m_index));
    }
    friend JitArray operator^(const JitArray &a, const JitArray &b) {
        return steal(jit_var_xor(a.m_index, b.m_index));
    }

    /* Arithmetic and shifts of unsigned integers (modulo 2^32) */
    friend JitArray operator+(const JitArray &a, const JitArray &b) requires(Type == VarType_UInt32) {
        return steal(jit_var_add(a.m_index, b.m_index));
    }
    friend JitArray operator-(const JitArray &a, const JitArray &b) requires(Type == VarType_UInt32) {
        // Differences wrap around: 3 - 5 gives 4294967294.
        return steal(jit_var_sub(a.m_index, b.m_index));
    }
    friend JitArray operator*(const JitArray &a, const JitArray &b) requires(Type == VarType_UInt32) {
        return steal(jit_var_mul(a.m_index, b.m_index));
    }
    // Shift amounts are taken per lane, and 32 or more gives 0, where the built-in C++ shift would
    // be undefined.
    friend JitArray operator<<(const JitArray &a, const JitArray &b) requires(Type == VarType_UInt32) {
        return steal(jit_var_shl(a.m_index, b.m_index));
    }
    friend JitArray operator>>(const JitArray &a, const JitArray &b) requires(Type == VarType_UInt32) {
        return steal(jit_var_shr(a.m_index, b.m_index));
    }
    friend JitArray<Backend, VarType_Bool> operator<(const JitArray &a, const JitArray &b) requires(Type == VarType_UInt32) {
        return JitArray<Backend, VarType_Bool>::steal(jit_var_lt(a.m_index, b.m_index));
    }
    friend JitArray<Backend, VarType_Bool> operator>=(const JitArray &a, const JitArray &b) requires(Type == VarType_UInt32) {
        return JitArray<Backend, VarType_Bool>::steal(jit_var_ge(a.m_index, b.m_index));
    }
    JitArray operator!() const requires(Type == VarType_Bool) { return steal(jit_var_not(m_index)); }
    JitArray operator~() const requires(Type == VarType_Bool) { return steal(jit_var_not(m_index)); }

    // This records a new variable and points this handle at it; other handles that share the old
    // index keep the old value.
    JitArray &operator&=(const JitArray &b) requires(Type == VarType_Bool) { return *this = *this && b; }
    JitArray &operator|=(const JitArray &b) requires(Type == VarType_Bool) { return *this = *this || b; }

    // The result is a mask with one answer per lane, not a single bool that says whether two
    // handles name the same variable.
    friend JitArray<Backend, VarType_Bool> operator==(const JitArray &a, const JitArray &b) {
        return JitArray<Backend, VarType_Bool>::steal(jit_var_eq(a.m_index, b.m_index));
    }
    friend JitArray<Backend, VarType_Bool> operator!=(const JitArray &a, const JitArray &b) {
        return JitArray<Backend, VarType_Bool>::steal(jit_var_neq(a.m_index, b.m_index));
    }

    /// Element i, evaluating the variable first if needed.
    auto read(size_t i) const {
        // The library writes one element of the variable's own width, so the destination must
        // match: one byte for a mask, four for an integer.
        if constexpr (Type == VarType_Bool) {
            bool value = false;
            jit_var_read(m_index, i, &value);
            return value;
        } else {
            uint32_t value = 0;
            jit_var_read(m_index, i, &value);
            return value;
        }
    }
    // Masks come out as uint8_t because std::vector<bool> packs its bits and has no data() to copy
    // into.
    auto to_vector() const {
        using Element = std::conditional_t<Type == VarType_Bool, uint8_t, uint32_t>;
        std::vector<Element> out(size());
        if (!out.empty())
            jit_var_copy_out(m_index, out.data());
        return out;
    }
    static JitArray from_vector(const std::vector<uint32_t> &values) requires(Type == VarType_UInt32) {
        return steal(jit_var_mem_copy(Backend, Type, values.data(), values.size()));
    }
    /// Takes the vector's memory over, uncopied.
    static JitArray from_vector(std::vector<uint32_t> &&values) requires(Type == VarType_UInt32) {
        // The parameter has a name and is therefore an lvalue, so it must be moved again. If
        // adoption throws, the caller's vector has its contents back.
        return steal(adopt_vector(Backend, Type, std::move(values)));
    }
    /// Booleans, one byte each (any non-zero byte is true).
    static JitArray from_bytes(const std::vector<uint8_t> &values) requires(Type == VarType_Bool) {
        // Masks are copied because the library does not adopt memory for booleans.
        return steal(jit_var_mem_copy(Backend, Type, values.data(), values.size()));
    }

private:
    // A non-zero value stands for exactly one reference, which this handle must release or pass
    // on.
    uint32_t m_index = 0;
};

template <JitBackend Backend> using JitMask = JitArray<Backend, VarType_Bool>;
template <JitBackend Backend> using JitUInt32 = JitArray<Backend, VarType_UInt32>;

// Both t and f are recorded whatever the mask holds. Template deduction ignores implicit
// conversions, so a plain number must be wrapped first, as in JitUInt32<B>(1u).
template <JitBackend Backend, VarType Type>
JitArray<Backend, Type> select(const JitMask<Backend> &mask, const JitArray<Backend, Type> &t,
                               const JitArray<Backend, Type> &f) {
    return JitArray<Backend, Type>::steal(jit_var_select(mask.index(), t.index(), f.index()));
}

} // namespace zarn
