#include "numpy_lanes.h"

#include "zarn/jit.h"

#include <atomic>
#include <cstdint>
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

/// Float elements the host can read one by one: aligned, strides of whole floats.
bool readable_in_place(const py::array &a) {
    if (reinterpret_cast<uintptr_t>(a.data()) % alignof(float) != 0)
        return false;
    // column divides byte strides by 4, so a float field in packed 6-byte records would be read at
    // the wrong step; lane_argument copies such an array first.
    for (py::ssize_t d = 0; d < a.ndim(); ++d)
        if (a.strides(d) % py::ssize_t(sizeof(float)) != 0)
            return false;
    return true;
}

} // namespace

struct ArrayLoan::Held {
    PyObject *array;
    std::atomic<size_t> users{0};
    static void retain(void *held) { static_cast<Held *>(held)->users.fetch_add(1); }
    static void release(void *held) { static_cast<Held *>(held)->users.fetch_sub(1); }
};

namespace {

/// Loans whose memory the library still used when they ended; guarded by the interpreter's lock.
std::vector<ArrayLoan::Held *> &outstanding_loans() {
    static auto *loans = new std::vector<ArrayLoan::Held *>;
    return *loans;
}

} // namespace

ArrayLoan::ArrayLoan(py::handle array) : m_held(new Held{array.inc_ref().ptr()}) {
    m_lender = {m_held, &Held::retain, &Held::release};
}

ArrayLoan::~ArrayLoan() {
    std::vector<Held *> &loans = outstanding_loans();
    loans.push_back(m_held);
    std::erase_if(loans, [](Held *held) {
        if (held->users.load() != 0)
            return false;
        Py_DECREF(held->array);
        delete held;
        return true;
    });
}

kelvane::FloatView LaneArgument::column(size_t k, bool lend) const {
    const float *data = array.data();
    ptrdiff_t element = ptrdiff_t(sizeof(float));
    if (single || rows == 1)
        return {data + (width > 1 ? (array.ndim() == 2 ? array.strides(1) : array.strides(0)) / element * ptrdiff_t(k)
                                  : 0),
                0};
    ptrdiff_t row = array.strides(0) / element;
    ptrdiff_t col = array.ndim() == 2 ? array.strides(1) / element : 0;
    return {data + col * ptrdiff_t(k), row, lend ? loan->lender() : nullptr};
}

LaneArgument lane_argument(py::handle value, const char *name, size_t width) {
    // NumPy would take None for NaN and parse strings: neither is an array of numbers.
    bool no_numbers = value.is_none() || py::isinstance<py::str>(value) || py::isinstance<py::bytes>(value);
    FloatArray array = no_numbers ? FloatArray() : FloatArray::ensure(value);
    if (no_numbers || !array) {
        PyErr_Clear();
        throw py::type_error(std::string(name) + ": expected " + expected_shapes(width) + " of numbers, got " +
                             std::string(py::str(py::type::handle_of(value).attr("__name__"))));
    }
    if (!readable_in_place(array))
        array = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(array);
    LaneArgument argument{name, array, width, 1, true, std::make_shared<ArrayLoan>(array)};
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
    for (const LaneArgument &a : arguments) {
        // Shared rows fit any lane count, but a one-row array with a lane axis does not: (1, 3)
        // beside (5, 3) is refused.
        if (a.single)
            continue;
        if (!first)
            first = &a;
        else if (a.rows != first->rows)
            throw py::value_error(std::string(a.name) + ": expected " + std::to_string(first->rows) +
                                  " rows, as " + first->name + " has, got " + std::to_string(a.rows));
    }
    return first ? first->rows : 1;
}

namespace {

// A block starts with its size; the array's elements follow, aligned as the block is.
constexpr size_t block_header = 64;

} // namespace

void *cached_block(size_t bytes) {
    size_t size = bytes + block_header;
    auto *block = static_cast<char *>(jit_host_alloc(&size));
    std::memcpy(block, &size, sizeof size);
    return block + block_header;
}

void free_cached_block(void *data) {
    char *block = static_cast<char *>(data) - block_header;
    size_t size;
    std::memcpy(&size, block, sizeof size);
    jit_host_free(block, size);
}

py::array_t<float> new_rows(size_t lanes, size_t width, bool single) {
    std::vector<py::ssize_t> shape;
    if (!single)
        shape.push_back(py::ssize_t(lanes));
    if (width > 1)
        shape.push_back(py::ssize_t(width));
    return new_array<float>(shape);
}

void add_targets(std::vector<kelvane::LaneTarget> &targets, kelvane::LaneResult result, py::array &out,
                 size_t width, const ArrayLoan &loan) {
    auto *data = static_cast<char *>(out.mutable_data());
    for (size_t k = 0; k < width; ++k)
        targets.push_back({result, k, data + k * sizeof(float), ptrdiff_t(width), loan.lender()});
}

} // namespace binding
