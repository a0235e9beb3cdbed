#include "model_binding.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kelvane/bsdf_context.h"
#include "kelvane/host_textures.h"
#include "kelvane/lane_call.h"
#include "kelvane/random_lanes.h"
#include "kelvane/variants.h"
#include "model/parameters/parameter_ranges.h"
#include "model/parameters/parameters.h"
#include "numpy_lanes.h"
#include "plugin_host.h"
#include "zarn/traits.h"

namespace binding {

namespace {

namespace py = pybind11;
using kelvane::LaneOperation;

std::string type_name(py::handle value) { return py::str(py::type::handle_of(value).attr("__name__")); }

/// Channels of a per-lane value: shape (N,) for every channel alike, or (N, C).
std::vector<std::vector<float>> lane_channels(const std::string &key, py::handle value, size_t channels) {
    auto a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(value);
    if (!a) {
        PyErr_Clear();
        throw py::type_error(key + ": expected an array of numbers, got " + type_name(value));
    }
    if (a.ndim() != 1 && a.ndim() != 2)
        throw py::value_error(key + ": expected an array of one value per lane, shape (N,) or (N, " +
                              std::to_string(channels) + "), got " + std::to_string(a.ndim()) + " dimensions");
    size_t lanes = size_t(a.shape(0)), width = a.ndim() == 2 ? size_t(a.shape(1)) : 1;
    std::vector<std::vector<float>> out(a.ndim() == 2 ? width : channels, std::vector<float>(lanes));
    for (size_t c = 0; c < out.size(); ++c)
        for (size_t i = 0; i < lanes; ++i)
            out[c][i] = a.data()[i * width + (a.ndim() == 2 ? c : 0)];
    return out;
}

class Model {
public:
    /// With `checked`, the parameters must make a physical surface, as the tool's must; without, the plugin
    /// takes what it is given, as it takes what any host gives it.
    Model(const std::string &variant, const py::dict &parameters, bool checked)
        : m_variant(variant), m_checked(checked) {
        kelvane::PluginManager &host = manager();
        kelvane::Properties props(model::plugin_name);
        std::vector<std::string> known = host.variants(model::plugin_name);
        if (std::find(known.begin(), known.end(), variant) == known.end())
            host.create(model::plugin_name, variant, props); // throws the host's error
        kelvane::visit_variant(variant, [&]<typename Float, typename Spectrum>() {
            m_channels = Spectrum::Size;
            m_array = zarn::is_jit_v<Float>;
        });
        for (auto [key, value] : parameters)
            set_parameter(props, py::str(key), value);
        m_bsdf = host.create(model::plugin_name, variant, props);
    }

    const std::string &variant() const { return m_variant; }
    std::string text() const { return m_bsdf->to_string(); }

    py::object eval(py::handle wi, py::handle wo, int64_t component, py::handle flags) {
        Call call = prepare(LaneOperation::eval, {wi, wo}, component, flags);
        run(call);
        return call.value;
    }

    py::object pdf(py::handle wi, py::handle wo, int64_t component, py::handle flags) {
        Call call = prepare(LaneOperation::pdf, {wi, wo}, component, flags);
        run(call);
        return call.pdf;
    }

    py::dict sample(py::handle wi, py::handle sample1, py::handle sample2, int64_t component, py::handle flags) {
        Call call = prepare(LaneOperation::sample, {wi, sample1, sample2}, component, flags);
        run(call);
        return sample_record(call);
    }

    py::tuple eval_and_grad(py::handle wi, py::handle wo, py::handle weights, int64_t component, py::handle flags) {
        Call call = prepare(LaneOperation::eval, {wi, wo}, component, flags, weights);
        run(call);
        return py::make_tuple(call.value, gradient_dict(call));
    }

    py::tuple pdf_and_grad(py::handle wi, py::handle wo, py::handle weights, int64_t component, py::handle flags) {
        Call call = prepare(LaneOperation::pdf, {wi, wo}, component, flags, weights);
        run(call);
        return py::make_tuple(call.pdf, gradient_dict(call));
    }

    py::tuple sample_and_grad(py::handle wi, py::handle sample1, py::handle sample2, py::handle weights,
                              int64_t component, py::handle flags) {
        Call call = prepare(LaneOperation::sample, {wi, sample1, sample2}, component, flags, weights);
        run(call);
        return py::make_tuple(sample_record(call), gradient_dict(call));
    }

    /// The many-lane call of an operation (with `gradients`, of its
    /// *_and_grad form) as a C++ program makes it on the same memory: what
    /// the benchmark measures the package's calls against.
    struct CppCall;
    std::unique_ptr<CppCall> cpp_call(const std::string &operation, py::handle wi, py::handle second,
                                      py::handle third, bool gradients);

private:
    /// One call: its arguments, and the arrays its results go to.
    struct Call {
        LaneOperation operation;
        std::vector<LaneArgument> arguments;
        kelvane::LaneOptions options;
        size_t lanes = 0;
        bool single = true;
        py::array value, pdf, wo, eta, flags, lobe, d_wi, d_wo;
        std::vector<std::unique_ptr<ArrayLoan>> output_loans;
        std::vector<kelvane::LaneTarget> targets;
        std::vector<kelvane::ParameterGradient> gradients;
    };

    /// The tool's check of a parameter's value (model/parameters/parameter_ranges.h), when this model checks.
    void check(const std::string &name, const std::string &key, double value) const {
        if (m_checked)
            model::check_parameter(name, key, value);
    }

    void set_parameter(kelvane::Properties &props, const std::string &key, py::handle value) {
        if (PyBool_Check(value.ptr()))
            props.set_bool(key, value.cast<bool>());
        else if (PyLong_Check(value.ptr()) || (PyIndex_Check(value.ptr()) && !py::isinstance<py::array>(value))) {
            int64_t integer = py::int_(py::reinterpret_borrow<py::object>(value)).cast<int64_t>();
            check(key, key, double(integer));
            props.set_int(key, integer);
        } else if (py::isinstance<py::str>(value))
            props.set_string(key, value.cast<std::string>());
        else if (py::isinstance<py::array>(value) && py::array(py::reinterpret_borrow<py::object>(value)).ndim() > 0)
            set_per_lane(props, key, value);
        else if (PyFloat_Check(value.ptr()) || py::hasattr(value, "__float__")) {
            double number = py::float_(py::reinterpret_borrow<py::object>(value)).cast<double>();
            check(key, key, number);
            props.set_float(key, number);
        } else if (py::isinstance<py::sequence>(value)) {
            kelvane::Properties::Color3d rgb = color(key, value);
            for (double channel : rgb)
                check(key, key, channel);
            props.set_color(key, rgb);
        } else
            throw py::type_error(key + ": expected a number, three numbers, a string or an array of one value "
                                 "per lane, got " + type_name(value));
    }

    static kelvane::Properties::Color3d color(const std::string &key, py::handle value) {
        py::sequence items = py::reinterpret_borrow<py::sequence>(value);
        if (items.size() != 3)
            throw py::value_error(key + ": expected three numbers (r, g, b), got " + std::to_string(items.size()));
        kelvane::Properties::Color3d rgb;
        for (size_t c = 0; c < 3; ++c) {
            py::handle item = items[c];
            if (!PyNumber_Check(item.ptr()) || py::isinstance<py::str>(item))
                throw py::type_error(key + ": expected three numbers (r, g, b), got a " + type_name(item));
            rgb[c] = py::float_(py::reinterpret_borrow<py::object>(item)).cast<double>();
        }
        return rgb;
    }

    void set_per_lane(kelvane::Properties &props, const std::string &key, py::handle value) {
        std::vector<std::vector<float>> channels = lane_channels(key, value, m_channels);
        size_t lanes = channels.empty() ? 0 : channels[0].size();
        for (const std::vector<float> &channel : channels)
            for (size_t i = 0; i < lanes; ++i)
                check(key + "[" + std::to_string(i) + "]", key, channel[i]);
        if (m_texture_lanes && lanes != m_texture_lanes)
            throw py::value_error(key + ": expected one value per lane for " + std::to_string(m_texture_lanes) +
                                  " lanes, as " + m_lane_keys.front() + " has, got " + std::to_string(lanes));
        props.set_object(key, kelvane::make_per_lane_texture(m_variant, channels));
        m_texture_lanes = lanes;
        m_lane_keys.push_back(key);
    }

    Call prepare(LaneOperation operation, std::initializer_list<py::handle> inputs, int64_t component,
                 py::handle flags, py::handle weights = py::handle()) {
        static const char *names[2][3] = {{"wi", "wo", ""}, {"wi", "sample1", "sample2"}};
        static const size_t widths[2][3] = {{3, 3, 0}, {3, 1, 2}};
        int kind = operation == LaneOperation::sample ? 1 : 0;
        Call call;
        call.operation = operation;
        size_t k = 0;
        for (py::handle input : inputs) {
            call.arguments.push_back(lane_argument(input, names[kind][k], widths[kind][k]));
            ++k;
        }
        bool gradients = weights.ptr() != nullptr;
        if (gradients) {
            size_t channels = operation == LaneOperation::pdf ? 1 : m_channels;
            // No weights: the plain sum, one row of ones that every lane shares.
            py::object ones = channels == 1 ? py::object(py::float_(1.0)) : py::object(py::array_t<float>(channels));
            if (channels > 1)
                std::fill_n(ones.cast<py::array_t<float>>().mutable_data(), channels, 1.f);
            call.arguments.push_back(lane_argument(weights.is_none() ? ones : weights, "weights", channels));
        }
        for (const LaneArgument &a : call.arguments)
            call.single = call.single && a.single;
        call.lanes = common_lanes(call.arguments);
        if (m_texture_lanes && call.lanes != m_texture_lanes)
            throw py::value_error(m_lane_keys.front() + ": has one value per lane for " +
                                  std::to_string(m_texture_lanes) + " lanes, but the call has " +
                                  std::to_string(call.lanes));
        if (gradients && !m_array)
            throw py::value_error("gradients need a differentiable variant, not \"" + m_variant + "\"");
        if (!flags.is_none() && (!PyIndex_Check(flags.ptr()) || PyBool_Check(flags.ptr())))
            throw py::type_error("flags: expected an integer mask such as 0x8, or None, got " + type_name(flags));
        int64_t mask = flags.is_none() ? int64_t(0xFFFFFFFFu) : py::int_(py::reinterpret_borrow<py::object>(flags)).cast<int64_t>();
        model::check_component("component", component);
        call.options.context = kelvane::lobe_context(int32_t(component), mask);
        call.options.gradients = gradients;
        call.options.direction_gradients = gradients;
        add_outputs(call);
        return call;
    }

    /// New arrays for the call's results, and the targets that fill them.
    void add_outputs(Call &call) const {
        using kelvane::LaneResult;
        auto lent = [&](py::array &out) -> const ArrayLoan & {
            call.output_loans.push_back(std::make_unique<ArrayLoan>(out));
            return *call.output_loans.back();
        };
        auto rows = [&](py::array &out, LaneResult result, size_t width) {
            out = new_rows(call.lanes, width, call.single);
            add_targets(call.targets, result, out, width, lent(out));
        };
        auto integers = [&](py::array &out, LaneResult result) {
            out = new_array<uint32_t>(call.single ? std::vector<py::ssize_t>{}
                                                  : std::vector<py::ssize_t>{py::ssize_t(call.lanes)});
            add_targets(call.targets, result, out, 1, lent(out));
        };
        if (call.operation != LaneOperation::pdf)
            rows(call.value, LaneResult::value, m_channels);
        if (call.operation != LaneOperation::eval)
            rows(call.pdf, LaneResult::pdf, 1);
        if (call.operation == LaneOperation::sample) {
            rows(call.wo, LaneResult::wo, 3);
            rows(call.eta, LaneResult::eta, 1);
            integers(call.flags, LaneResult::flags);
            integers(call.lobe, LaneResult::lobe);
        }
        if (call.options.direction_gradients) {
            rows(call.d_wi, LaneResult::d_wi, 3);
            if (call.operation != LaneOperation::sample)
                rows(call.d_wo, LaneResult::d_wo, 3);
        }
    }

    /// Lanes per step of a call that Ctrl-C can stop between steps: a step
    /// takes milliseconds in an array variant, up to about 0.1 s in a scalar
    /// one (whose sample costs some 0.5 us a lane). A step's lanes give the
    /// bits they give in one call (a scalar step tells per-lane parameters
    /// its first lane); gradients (summed over every lane) and an array
    /// variant's per-lane parameters (whole arrays) need one call, which
    /// takes tens of ms at 2^22 lanes.
    size_t step_lanes(const Call &call) const {
        if (call.options.gradients || (m_array && m_texture_lanes))
            return call.lanes;
        if (m_array)
            return size_t(1) << 22;
        return call.operation == LaneOperation::sample ? size_t(1) << 18 : size_t(1) << 20;
    }

    /// Runs the call on the arrays where they lie, its kernels writing the
    /// results into the call's arrays, without the interpreter's lock; a
    /// long call in steps, with a check for signals between them.
    void run(Call &call) {
        size_t step = std::max<size_t>(step_lanes(call), 1);
        for (size_t first = 0; first == 0 || first < call.lanes; first += step) { // no lanes: the host's error
            {
                py::gil_scoped_release release;
                std::lock_guard<std::mutex> guard(m_mutex);
                size_t lanes = std::min(step, call.lanes - first);
                kelvane::LaneOptions options = call.options;
                options.first_lane = first;
                kelvane::LaneCall lane_call(m_bsdf.get(), call.operation, views(call, true, first, lanes), options);
                lane_call.run_into(targets_from(call.targets, first));
                call.gradients = lane_call.gradients();
            }
            if (first + step < call.lanes && PyErr_CheckSignals() != 0)
                throw py::error_already_set(); // KeyboardInterrupt, from the handler of Ctrl-C
        }
    }

    /// The targets from lane `first` on.
    static std::vector<kelvane::LaneTarget> targets_from(std::vector<kelvane::LaneTarget> targets, size_t first) {
        for (kelvane::LaneTarget &t : targets)
            t.data = static_cast<char *>(t.data) + ptrdiff_t(first) * t.stride * ptrdiff_t(sizeof(float));
        return targets;
    }

    /// The call's inputs, `lanes` of them from lane `first` on; lent to the
    /// library when `lend` (read in place), else copied in.
    static kelvane::LaneViews views(const Call &call, bool lend, size_t first, size_t lanes) {
        kelvane::LaneViews in;
        in.lanes = lanes;
        bool sample = call.operation == LaneOperation::sample;
        auto column = [&](const LaneArgument &a, size_t k) {
            kelvane::FloatView v = a.column(k, lend);
            v.data += ptrdiff_t(first) * v.stride;
            return v;
        };
        const LaneArgument &wi = call.arguments[0], &second = call.arguments[1];
        for (size_t k = 0; k < 3; ++k) {
            in.wi[k] = column(wi, k);
            if (!sample)
                in.wo[k] = column(second, k);
        }
        if (sample) {
            in.u[0] = column(second, 0);
            in.u[1] = column(call.arguments[2], 0), in.u[2] = column(call.arguments[2], 1);
        }
        if (call.options.gradients) {
            const LaneArgument &weights = call.arguments.back();
            for (size_t c = 0; c < weights.width; ++c)
                in.weights.push_back(column(weights, c));
        }
        return in;
    }

    static py::dict sample_record(const Call &call) {
        py::dict record;
        record["wo"] = call.wo;
        record["pdf"] = call.pdf;
        record["eta"] = call.eta;
        record["sampled_flags"] = call.flags;
        record["sampled_lobe"] = call.lobe;
        record["weight"] = call.value;
        return record;
    }

    /// A uniform parameter's gradient per channel (a number when it has one);
    /// a per-lane one's per lane, shape (N,) or (N, C).
    py::object parameter_gradient(const kelvane::ParameterGradient &g) const {
        bool per_lane = std::find(m_lane_keys.begin(), m_lane_keys.end(), g.name) != m_lane_keys.end();
        size_t channels = g.variables.size();
        if (!per_lane) {
            if (channels == 1)
                return py::float_(g.variables[0].at(0));
            py::array_t<float> out{py::ssize_t(channels)};
            for (size_t c = 0; c < channels; ++c)
                out.mutable_data()[c] = g.variables[c].at(0);
            return out;
        }
        py::array_t<float> out = new_rows(m_texture_lanes, channels, false);
        for (size_t c = 0; c < channels; ++c)
            for (size_t i = 0; i < m_texture_lanes; ++i)
                out.mutable_data()[i * channels + c] = g.variables[c].at(i);
        return out;
    }

    py::dict gradient_dict(const Call &call) const {
        py::dict grads;
        for (const kelvane::ParameterGradient &g : call.gradients)
            grads[py::str(g.name)] = parameter_gradient(g);
        grads["wi"] = call.d_wi;
        if (call.operation != LaneOperation::sample)
            grads["wo"] = call.d_wo;
        return grads;
    }

    std::string m_variant;
    bool m_checked = true;
    size_t m_channels = 1;
    bool m_array = false;
    size_t m_texture_lanes = 0;
    std::vector<std::string> m_lane_keys;
    kelvane::ref<kelvane::Object> m_bsdf;
    std::mutex m_mutex; // one call at a time on an instance: gradients replace its variables
};

struct Model::CppCall {
    Model *model;
    Call call;
    std::vector<std::vector<float>> buffers; ///< a C++ program's own outputs, made once
    std::unique_ptr<kelvane::LaneCall> resident; ///< inputs copied in once

    /// The call's results computed, left in the library: what `acoustic-bsdf bench` times.
    void run() {
        py::gil_scoped_release release;
        resident->run();
    }
    /// The whole call on the rows: copied in, run, read into C++ buffers.
    void call_on_rows() {
        py::gil_scoped_release release;
        kelvane::LaneCall lane_call(model->m_bsdf.get(), call.operation, views(call, false, 0, call.lanes),
                                    call.options);
        lane_call.run();
        lane_call.read(call.targets);
    }
};

std::unique_ptr<Model::CppCall> Model::cpp_call(const std::string &operation, py::handle wi, py::handle second,
                                                py::handle third, bool gradients) {
    py::none ones;
    auto bench = std::make_unique<CppCall>();
    bench->model = this;
    LaneOperation op = kelvane::lane_operation(operation);
    py::handle weights = gradients ? py::handle(ones) : py::handle();
    bench->call = op == LaneOperation::sample ? prepare(op, {wi, second, third}, -1, py::none(), weights)
                                              : prepare(op, {wi, second}, -1, py::none(), weights);
    // The same results into buffers of the program's own instead of new NumPy arrays.
    for (kelvane::LaneTarget &t : bench->call.targets) {
        bench->buffers.emplace_back(bench->call.lanes * size_t(t.stride));
        t.data = bench->buffers.back().data() + t.component;
        t.lender = nullptr;
    }
    bench->resident = std::make_unique<kelvane::LaneCall>(
        m_bsdf.get(), op, views(bench->call, false, 0, bench->call.lanes), bench->call.options);
    return bench;
}

} // namespace

void bind_model(py::module_ &m) {
    m.def(
        "variants", [] { return manager().variants(model::plugin_name); },
        "The variants the plugin registers, in order.\n\n"
        "Returns\n-------\nlist of str\n"
        "    Such as \"scalar_acoustic\" (one lane per call, one band) or \"llvm_ad_rgb\" (many lanes per call,\n"
        "    three channels, differentiable).\n");
    m.def(
        "sample_numbers",
        [](size_t count, uint64_t seed) {
            std::vector<float> u[3];
            kelvane::seeded_sample_numbers(count, seed, u);
            py::array_t<float> sample1 = new_rows(count, 1, false), sample2 = new_rows(count, 2, false);
            for (size_t i = 0; i < count; ++i) {
                sample1.mutable_data()[i] = u[0][i];
                sample2.mutable_data()[2 * i] = u[1][i], sample2.mutable_data()[2 * i + 1] = u[2][i];
            }
            return py::make_tuple(sample1, sample2);
        },
        py::arg("count"), py::arg("seed") = 1,
        "The sample numbers that a seed stands for, as the tool's ``sample --seed`` draws them.\n\n"
        "Parameters\n----------\ncount : int\n    How many lanes.\nseed : int, optional\n"
        "    The seed: the same seed gives the same numbers, and the tool the same directions.\n\n"
        "Returns\n-------\nsample1 : numpy.ndarray\n    float32 in [0, 1), shape (count,).\n"
        "sample2 : numpy.ndarray\n    float32 in [0, 1), shape (count, 2).\n");

    py::class_<Model>(m, "_Model")
        .def(py::init<const std::string &, const py::dict &, bool>(), py::arg("variant"), py::arg("parameters"),
             py::arg("checked") = true)
        .def_property_readonly("variant", &Model::variant)
        .def("__str__", &Model::text)
        .def("eval", &Model::eval, py::arg("wi"), py::arg("wo"), py::arg("component") = -1,
             py::arg("flags") = py::none())
        .def("pdf", &Model::pdf, py::arg("wi"), py::arg("wo"), py::arg("component") = -1,
             py::arg("flags") = py::none())
        .def("sample", &Model::sample, py::arg("wi"), py::arg("sample1"), py::arg("sample2"),
             py::arg("component") = -1, py::arg("flags") = py::none())
        .def("eval_and_grad", &Model::eval_and_grad, py::arg("wi"), py::arg("wo"), py::arg("weights") = py::none(),
             py::arg("component") = -1, py::arg("flags") = py::none())
        .def("pdf_and_grad", &Model::pdf_and_grad, py::arg("wi"), py::arg("wo"), py::arg("weights") = py::none(),
             py::arg("component") = -1, py::arg("flags") = py::none())
        .def("sample_and_grad", &Model::sample_and_grad, py::arg("wi"), py::arg("sample1"), py::arg("sample2"),
             py::arg("weights") = py::none(), py::arg("component") = -1, py::arg("flags") = py::none())
        .def("_cpp_call", &Model::cpp_call, py::arg("operation"), py::arg("wi"), py::arg("second"),
             py::arg("third") = py::none(), py::arg("gradients") = false, py::keep_alive<0, 1>());

    py::class_<Model::CppCall>(m, "_CppCall")
        .def("run", &Model::CppCall::run, "Runs the call on inputs copied in beforehand; results stay in the library.")
        .def("call_on_rows", &Model::CppCall::call_on_rows,
             "Copies the rows in, runs the call and reads its results into C++ buffers.");
}

} // namespace binding
