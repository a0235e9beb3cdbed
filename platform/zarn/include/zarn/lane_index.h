/*
 * Integer indices of lanes: the lane counter, conversions between floats
 * and indices, gathers from tables, scatter-adds into them, and the indices
 * of a mask's true lanes. Gathers and scatters move values, not
 * derivatives: a table with a gradient is refused, and what they return is
 * a constant to differentiation.
 */
#pragma once

#include <cstddef>

#include "zarn/diff_array.h"
#include "zarn/jit_array.h"

namespace zarn {

template <JitBackend B> JitUInt32<B> lane_counter(size_t lanes) {
    return JitUInt32<B>::steal(jit_var_counter(B, lanes));
}

/// Truncates towards zero; NaN and negatives give 0, values past 2^32 − 1 saturate.
template <JitBackend B> JitUInt32<B> to_index(const DiffArray<B> &x) {
    return JitUInt32<B>::steal(jit_var_cast(x.jit_index(), VarType_UInt32, 0));
}

template <JitBackend B> DiffArray<B> to_float(const JitUInt32<B> &i) {
    uint32_t value = jit_var_cast(i.index(), VarType_Float32, 0);
    DiffArray<B> result = DiffArray<B>::from_jit(value);
    jit_var_dec_ref_impl(value);
    return result;
}

/// Lane i gets table[index[i]], or 0 past the table's end.
template <JitBackend B> DiffArray<B> gather(const DiffArray<B> &table, const JitUInt32<B> &index) {
    if (table.grad_enabled())
        jit_fail("gather(): the table has a gradient, which a gather would lose");
    uint32_t value = jit_var_gather(table.jit_index(), index.index());
    DiffArray<B> result = DiffArray<B>::from_jit(value);
    jit_var_dec_ref_impl(value);
    return result;
}
template <JitBackend B, VarType T> JitArray<B, T> gather(const JitArray<B, T> &table, const JitUInt32<B> &index) {
    return JitArray<B, T>::steal(jit_var_gather(table.index(), index.index()));
}

/// `size` sums: element j adds the values of the lanes whose index is j.
template <JitBackend B> DiffArray<B> scatter_add(const DiffArray<B> &values, const JitUInt32<B> &index, size_t size) {
    if (values.grad_enabled())
        jit_fail("scatter_add(): the values have a gradient, which a scatter would lose");
    uint32_t value = jit_var_scatter_add(values.jit_index(), index.index(), size);
    DiffArray<B> result = DiffArray<B>::from_jit(value);
    jit_var_dec_ref_impl(value);
    return result;
}

template <JitBackend B> JitUInt32<B> scatter_add(const JitUInt32<B> &values, const JitUInt32<B> &index, size_t size) {
    return JitUInt32<B>::steal(jit_var_scatter_add(values.index(), index.index(), size));
}

/// The indices of the true lanes of `mask`, in order.
template <JitBackend B> JitUInt32<B> compress(const JitMask<B> &mask) {
    return JitUInt32<B>::steal(jit_var_compress(mask.index()));
}

} // namespace zarn
