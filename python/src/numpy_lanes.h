/*
 * NumPy arrays as the lanes of a many-lane call and back. An argument is
 * rows of `width` numbers, shape (N, width), or one row, shape (width,),
 * that every lane shares (width 1: shape (N,) or a plain number). Arrays
 * that are float32 and C-contiguous are used as they are; anything else is
 * converted once.
 */
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <vector>

namespace binding {

namespace py = pybind11;

using FloatArray = py::array_t<float, py::array::c_style | py::array::forcecast>;

struct LaneArgument {
    const char *name;
    FloatArray array;
    size_t width;
    size_t rows;  ///< 1 when one row is shared
    bool single;  ///< given without a lane axis
};

/// `value` as rows of `width`; TypeError when it is no array of numbers,
/// ValueError when its shape is wrong.
LaneArgument lane_argument(py::handle value, const char *name, size_t width);

/// The number of lanes of a call: the rows of its arguments, which agree or are shared.
size_t common_lanes(const std::vector<LaneArgument> &arguments);

/// Column k of the argument's rows spread over `lanes` lanes, into coordinates[k].
/// Runs without the interpreter's lock.
void split_columns(const LaneArgument &argument, size_t lanes, std::vector<float> *coordinates);

/// A new float32 array of `lanes` rows of `width` (width 1: shape (lanes,));
/// without the lane axis when `single`.
FloatArray new_rows(size_t lanes, size_t width, bool single);

/// columns[k][lane] into the rows of `out`. Runs without the interpreter's lock.
void join_columns(const std::vector<float> *columns, size_t width, float *out, size_t lanes);

} // namespace binding
