#include "auralization_binding.h"

#include <cmath>
#include <pybind11/numpy.h>

#include "room/analysis/partitioned_convolution.h"
#include "room/analysis/sound_file.h"

namespace py = pybind11;

namespace binding {
namespace {

using Samples = py::array_t<double, py::array::c_style | py::array::forcecast>;

/// The columns of an (N,) or (N, C) array, each one channel; `name` names the argument in errors.
std::vector<std::vector<double>> channels_of(const Samples &array, const std::string &name, double fs) {
    if (array.ndim() != 1 && array.ndim() != 2)
        throw py::value_error(name + ": expected samples of shape (N,) or (N, channels), got " +
                              std::to_string(array.ndim()) + " dimensions");
    size_t frames = size_t(array.shape(0)), channels = array.ndim() == 2 ? size_t(array.shape(1)) : 1;
    if (frames == 0 || channels == 0)
        throw py::value_error(name + ": expected samples, got an empty array");
    std::vector<std::vector<double>> out(channels, std::vector<double>(frames));
    const double *data = array.data();
    for (size_t n = 0; n < frames; ++n)
        for (size_t c = 0; c < channels; ++c) {
            double x = data[n * channels + c];
            if (!std::isfinite(x))
                throw py::value_error(name + ": " + room::non_finite_sample(x, n, fs, channels > 1 ? c + 1 : 0));
            out[c][n] = x;
        }
    return out;
}

py::array_t<double> auralize(const Samples &dry, const Samples &ir, double fs) {
    if (!(fs > 0 && std::isfinite(fs)))
        throw py::value_error("fs: expected a positive sample rate in Hz");
    std::vector<std::vector<double>> signal = channels_of(dry, "dry", fs), response = channels_of(ir, "ir", fs);
    std::vector<std::vector<double>> wet;
    try {
        room::input_of_outputs(signal.size(), response.size(), "dry", "ir");
    } catch (const std::invalid_argument &e) {
        throw py::value_error(e.what());
    }
    {
        py::gil_scoped_release release;
        wet = room::convolve(signal, response);
    }
    const size_t frames = wet.front().size(), channels = wet.size();
    bool flat = dry.ndim() == 1 && ir.ndim() == 1;
    py::array_t<double> out(flat ? std::vector<py::ssize_t>{py::ssize_t(frames)}
                                 : std::vector<py::ssize_t>{py::ssize_t(frames), py::ssize_t(channels)});
    double *data = out.mutable_data();
    for (size_t n = 0; n < frames; ++n)
        for (size_t c = 0; c < channels; ++c)
            data[n * channels + c] = wet[c][n];
    return out;
}

} // namespace

void bind_auralization(py::module_ &m) {
    m.def("_auralize", &auralize, py::arg("dry"), py::arg("ir"), py::arg("fs"));
}

} // namespace binding
