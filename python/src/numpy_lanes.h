/*
 * NumPy arrays as the lanes of a many-lane call and back. An argument is
 * rows of `width` numbers, shape (N, width), or one row, shape (width,),
 * that every lane shares (width 1: shape (N,) or a plain number). The
 * host's kernels read float32 arrays where they lie, in any layout of whole
 * floats; other dtypes are converted once. Results are written by the
 * kernels straight into new NumPy arrays. Each array is lent to the array
 * library (ArrayLoan), so that none can be freed while the library uses it.
 */
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "kelvane/lane_call.h"

namespace binding {

namespace py = pybind11;

using FloatArray = py::array_t<float, py::array::forcecast>;

/// An array whose memory the array library may use in place: each of the
/// library's arrays that reads or writes it holds a count, and the array
/// lives until the last of them is gone, though that be after the call (the
/// counts are kept without the interpreter's lock; the reference is dropped
/// with it, here or at a later loan's end).
class ArrayLoan {
public:
    explicit ArrayLoan(py::handle array);
    ~ArrayLoan();
    ArrayLoan(const ArrayLoan &) = delete;
    ArrayLoan &operator=(const ArrayLoan &) = delete;

    const kelvane::MemoryLender *lender() const { return &m_lender; }
    struct Held;

private:
    Held *m_held;
    kelvane::MemoryLender m_lender;
};

struct LaneArgument {
    const char *name;
    FloatArray array;
    size_t width;
    size_t rows;  ///< 1 when one row is shared
    bool single;  ///< given without a lane axis
    std::shared_ptr<ArrayLoan> loan;

    /// Column k of the rows, as the host reads it: every lane the same when
    /// one row is shared; lent when `lend`, else copied in.
    kelvane::FloatView column(size_t k, bool lend = true) const;
};

/// `value` as rows of `width`; TypeError when it is no array of numbers,
/// ValueError when its shape is wrong.
LaneArgument lane_argument(py::handle value, const char *name, size_t width);

/// The number of lanes of a call: the rows of its arguments, which agree or are shared.
size_t common_lanes(const std::vector<LaneArgument> &arguments);

/// Memory of the array library's cache of blocks, and back.
void *cached_block(size_t bytes);
void free_cached_block(void *data);

/// A new C-contiguous array of `shape` whose memory comes from the array
/// library's cache of blocks (mapped already, as the library's own results
/// are) and goes back there when NumPy frees it.
template <typename T> py::array_t<T> new_array(const std::vector<py::ssize_t> &shape) {
    size_t count = 1;
    for (py::ssize_t n : shape)
        count *= size_t(n);
    void *data = cached_block(count * sizeof(T));
    py::capsule owner;
    try {
        owner = py::capsule(data, &free_cached_block);
    } catch (...) {
        free_cached_block(data);
        throw;
    }
    return py::array_t<T>(shape, static_cast<T *>(data), owner);
}

/// A new C-contiguous float32 array of `lanes` rows of `width` (width 1:
/// shape (lanes,)); without the lane axis when `single`.
py::array_t<float> new_rows(size_t lanes, size_t width, bool single);

/// The targets that put a result's `width` components into the rows of `out`, lent by `loan`.
void add_targets(std::vector<kelvane::LaneTarget> &targets, kelvane::LaneResult result, py::array &out,
                 size_t width, const ArrayLoan &loan);

} // namespace binding
