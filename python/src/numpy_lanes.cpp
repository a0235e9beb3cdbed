#include "numpy_lanes.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace binding {

namespace {

std::string shape_text(const py::array &a) {
    std::string text = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d)
        text += (d ? ", " : "") + std::to_string(a.shape(d));
    return text + (a.ndim() == 1 ? ",)" : ")");
}

std::string expected_shapes(size_t width) {
    if (width == 1)
        return "a number or an array of shape (N,)";
    std::string w = std::to_string(width);
    return "an array of shape (N, " + w + ") or (" + w + ",)";
}

} // namespace

LaneArgument lane_argument(py::handle value, const char *name, size_t width) {
    // NumPy would take None for NaN and parse strings: neither is an array of numbers.
    bool no_numbers = value.is_none() || py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value);
    FloatArray array = no_numbers ? FloatArray() : FloatArray::ensure(value);
    if (no_numbers || !array) {
        PyErr_Clear();
        throw py::type_error(std::string(name) + ": expected " + expected_shapes(width) + " of numbers, got " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    LaneArgument argument{name, array, width, 1, true};
    bool one_row = width == 1 ? array.ndim() == 0 : array.ndim() == 1 && size_t(array.shape(0)) == width;
    bool rows = width == 1 ? array.ndim() == 1 : array.ndim() == 2 && size_t(array.shape(1)) == width;
    if (!one_row && !rows)
        throw py::value_error(std::string(name) + ": expected " + expected_shapes(width) + ", got shape " +
                              shape_text(array));
    if (rows) {
        argument.rows = size_t(array.shape(0));
        argument.single = false;
    }
    return argument;
}

size_t common_lanes(const std::vector<LaneArgument> &arguments) {
    const LaneArgument *first = nullptr;
    for (const LaneArgument &argument : arguments) {
        const LaneArgument *a = &argument;
        if (a->single)
            continue;
        if (!first)
            first = a;
        else if (a->rows != first->rows)
            throw py::value_error(std::string(a->name) + ": expected " + std::to_string(first->rows) +
                                  " rows, as " + first->name + " has, got " + std::to_string(a->rows));
    }
    return first ? first->rows : 1;
}

void split_columns(const LaneArgument &argument, size_t lanes, std::vector<float> *coordinates) {
    const float *data = argument.array.data();
    const size_t width = argument.width;
    for (size_t k = 0; k < width; ++k)
        coordinates[k].resize(lanes);
    if (argument.rows == 1 && lanes > 1) {
        for (size_t k = 0; k < width; ++k)
            std::fill(coordinates[k].begin(), coordinates[k].end(), data[k]);
        return;
    }
    if (width == 1) {
        std::memcpy(coordinates[0].data(), data, lanes * sizeof(float));
        return;
    }
    for (size_t k = 0; k < width; ++k) {
        float *column = coordinates[k].data();
        for (size_t i = 0; i < lanes; ++i)
            column[i] = data[i * width + k];
    }
}

FloatArray new_rows(size_t lanes, size_t width, bool single) {
    std::vector<py::ssize_t> shape;
    if (!single)
        shape.push_back(py::ssize_t(lanes));
    if (width > 1)
        shape.push_back(py::ssize_t(width));
    return FloatArray(shape);
}

void join_columns(const std::vector<float> *columns, size_t width, float *out, size_t lanes) {
    if (width == 1) {
        std::memcpy(out, columns[0].data(), lanes * sizeof(float));
        return;
    }
    for (size_t k = 0; k < width; ++k) {
        const float *column = columns[k].data();
        for (size_t i = 0; i < lanes; ++i)
            out[i * width + k] = column[i];
    }
}

} // namespace binding
