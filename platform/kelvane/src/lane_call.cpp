#include "kelvane/lane_call.h"

#include <cstring>
#include <optional>
#include <string>
#include <stdexcept>

#include "kelvane/bsdf.h"
#include "kelvane/parameter_gradients.h"
#include "kelvane/variants.h"
#include "zarn/math.h"

namespace kelvane {

LaneOperation lane_operation(std::string_view name) {
    if (name == "eval")
        return LaneOperation::eval;
    if (name == "pdf")
        return LaneOperation::pdf;
    if (name == "sample")
        return LaneOperation::sample;
    throw std::invalid_argument("operation: expected eval, pdf or sample, got \"" + std::string(name) + "\"");
}

struct LaneCall::Implementation {
    std::string variant;
    LaneOperation operation;
    size_t lanes;
    std::vector<ParameterGradient> gradients;

    Implementation(std::string_view variant, LaneOperation operation, size_t lanes)
        : variant(variant), operation(operation), lanes(lanes) {}
    virtual ~Implementation() = default;
    virtual void run() = 0;
    virtual LaneOutputs outputs() const = 0;
    virtual void read(const std::vector<LaneTarget> &targets) const = 0;
};

namespace {

/// The operation in one variant: arrays of all lanes, or a loop over them.
template <typename Float, typename Spectrum> class TypedLaneCall final : public LaneCall::Implementation {
public:
    static constexpr bool is_array = zarn::is_jit_v<Float>;
    using Vector3f = zarn::Array<Float, 3>;
    using Point2f = zarn::Array<Float, 2>;

    TypedLaneCall(Object *bsdf, std::string_view variant, LaneOperation operation, const LaneViews &in,
                  const LaneOptions &options)
        : Implementation(variant, operation, in.lanes), m_bsdf(static_cast<const BSDF<Float, Spectrum> *>(bsdf)),
          m_options(options) {
        bool sample = operation == LaneOperation::sample;
        if constexpr (is_array) {
            arrays_of(in.wi, 3, &m_wi[0]);
            if (sample) {
                m_u[0] = array_of(in.u[0]);
                arrays_of(in.u + 1, 2, m_u + 1);
            } else {
                arrays_of(in.wo, 3, &m_wo[0]);
            }
            m_weights.resize(in.weights.size());
            arrays_of(in.weights.data(), in.weights.size(), m_weights.data());
            m_active = in.active ? zarn::mask_t<Float>::from_bytes(std::vector<uint8_t>(in.active, in.active + lanes))
                                 : zarn::mask_t<Float>(true);
            if (options.gradients)
                m_parameters.emplace(bsdf);
        } else {
            auto gather = [&](const FloatView &v, std::vector<float> &out) {
                out.resize(lanes);
                for (size_t i = 0; i < lanes; ++i)
                    out[i] = v[i];
            };
            for (int k = 0; k < 3; ++k) {
                gather(in.wi[k], m_in.wi[k]);
                gather(sample ? in.u[k] : in.wo[k], sample ? m_in.u[k] : m_in.wo[k]);
            }
            if (in.active)
                m_in.active.assign(in.active, in.active + lanes);
            m_out = empty_outputs(operation, lanes);
        }
    }

    void run() override {
        if constexpr (is_array) {
            run_arrays();
        } else if (m_in.active.empty()) {
            run_lanes([](size_t) { return true; });
        } else {
            const uint8_t *active = m_in.active.data();
            run_lanes([active](size_t i) { return active[i] != 0; });
        }
    }

    LaneOutputs outputs() const override {
        if constexpr (is_array) {
            LaneOutputs out;
            for (size_t c = 0; c < Spectrum::Size; ++c)
                if (operation != LaneOperation::pdf)
                    out.value.push_back(read(m_value[c]));
            if (operation != LaneOperation::eval)
                out.pdf = read(m_pdf);
            if (operation == LaneOperation::sample) {
                for (int k = 0; k < 3; ++k)
                    out.wo[k] = read(m_sampled_wo[k]);
                out.eta = read(m_eta);
                out.lobe = read(m_lobe);
                out.flags = read(m_flags);
            }
            if (m_options.direction_gradients) {
                for (int k = 0; k < 3; ++k) {
                    out.d_wi[k] = read(m_d_wi[k]);
                    if (operation != LaneOperation::sample)
                        out.d_wo[k] = read(m_d_wo[k]);
                }
            }
            return out;
        } else {
            return m_out;
        }
    }

    void read(const std::vector<LaneTarget> &targets) const override {
        for (const LaneTarget &t : targets) {
            if constexpr (is_array) {
                uint32_t index = result_index(t);
                if (jit_var_size(index) == lanes) {
                    jit_var_copy_out_strided(index, t.data, t.stride);
                    continue;
                }
                uint32_t one; // one lane for all: spread it
                jit_var_read(index, 0, &one);
                fill(t, &one);
            } else {
                const char *from = static_cast<const char *>(lane_vector(t));
                for (size_t i = 0; i < lanes; ++i)
                    std::memcpy(static_cast<char *>(t.data) + ptrdiff_t(i) * t.stride * 4, from + i * 4, 4);
            }
        }
    }

private:
    /// An array of the view's lanes; one literal when every lane reads the same.
    Float array_of(const FloatView &v) const {
        if (!v.data)
            return Float();
        if (v.stride == 0)
            return Float::full(v.data[0], lanes);
        uint32_t index = jit_var_mem_copy_strided(Float::backend, VarType_Float32, v.data, lanes, v.stride);
        Float array = Float::from_jit(index);
        jit_var_dec_ref_impl(index);
        return array;
    }

    /// Arrays of `count` views; columns of one table of rows are copied in one pass.
    void arrays_of(const FloatView *views, size_t count, Float *out) const {
        bool table = count > 1 && views[0].data && views[0].stride != 0;
        for (size_t k = 1; table && k < count; ++k)
            table = views[k].data && views[k].stride == views[0].stride &&
                    views[k].data - views[0].data == ptrdiff_t(k) * (views[1].data - views[0].data);
        if (!table) {
            for (size_t k = 0; k < count; ++k)
                out[k] = array_of(views[k]);
            return;
        }
        std::vector<uint32_t> indices(count);
        jit_var_mem_copy_columns(Float::backend, VarType_Float32, views[0].data, lanes, views[0].stride, count,
                                 views[1].data - views[0].data, indices.data());
        for (size_t k = 0; k < count; ++k) {
            out[k] = Float::from_jit(indices[k]);
            jit_var_dec_ref_impl(indices[k]);
        }
    }

    void fill(const LaneTarget &t, const uint32_t *value) const {
        for (size_t i = 0; i < lanes; ++i)
            std::memcpy(static_cast<char *>(t.data) + ptrdiff_t(i) * t.stride * 4, value, 4);
    }

    [[noreturn]] static void no_result(const LaneTarget &t) {
        static const char *names[] = {"value", "pdf", "wo", "eta", "lobe", "flags", "d_wi", "d_wo"};
        throw std::invalid_argument(std::string("lane call: no ") + names[int(t.result)] + "[" +
                                    std::to_string(t.component) + "] in this call");
    }

    /// The array variable of a result.
    uint32_t result_index(const LaneTarget &t) const {
        size_t k = t.component;
        uint32_t index = 0;
        switch (t.result) {
        case LaneResult::value: index = k < Spectrum::Size ? m_value[k].jit_index() : 0; break;
        case LaneResult::pdf: index = m_pdf.jit_index(); break;
        case LaneResult::wo: index = k < 3 ? m_sampled_wo[k].jit_index() : 0; break;
        case LaneResult::eta: index = m_eta.jit_index(); break;
        case LaneResult::lobe: index = m_lobe.index(); break;
        case LaneResult::flags: index = m_flags.index(); break;
        case LaneResult::d_wi: index = k < 3 ? m_d_wi[k].jit_index() : 0; break;
        case LaneResult::d_wo: index = k < 3 ? m_d_wo[k].jit_index() : 0; break;
        }
        if (!index)
            no_result(t);
        return index;
    }

    /// Where a scalar variant's run wrote a result.
    const void *lane_vector(const LaneTarget &t) const {
        auto checked = [&](const auto &v) -> const void * {
            if (v.empty())
                no_result(t);
            return v.data();
        };
        size_t k = t.component;
        switch (t.result) {
        case LaneResult::value:
            if (k >= m_out.value.size())
                no_result(t);
            return checked(m_out.value[k]);
        case LaneResult::pdf: return checked(m_out.pdf);
        case LaneResult::wo:
            if (k >= 3)
                no_result(t);
            return checked(m_out.wo[k]);
        case LaneResult::eta: return checked(m_out.eta);
        case LaneResult::lobe: return checked(m_out.lobe);
        case LaneResult::flags: return checked(m_out.flags);
        default: no_result(t);
        }
    }

    /// Every lane of an array; a literal of one lane is spread over all.
    template <typename Array> auto read(const Array &x) const {
        auto v = x.to_vector();
        if (v.size() == 1)
            v.resize(lanes, v[0]);
        return v;
    }

    static LaneOutputs empty_outputs(LaneOperation operation, size_t lanes) {
        LaneOutputs out;
        if (operation != LaneOperation::pdf)
            out.value.assign(Spectrum::Size, std::vector<float>(lanes));
        if (operation != LaneOperation::eval)
            out.pdf.resize(lanes);
        if (operation == LaneOperation::sample) {
            for (auto &w : out.wo)
                w.resize(lanes);
            out.lobe.resize(lanes);
            out.eta.resize(lanes);
            out.flags.resize(lanes);
        }
        return out;
    }

    /// The results a run computes, and among them those it differentiates.
    struct Results {
        std::vector<Float> all, differentiated;
    };

    Results compute(const Vector3f &wi, const Vector3f &wo) {
        SurfaceInteraction<Float, Spectrum> si;
        si.wi = wi;
        const BSDFContext &ctx = m_options.context;
        const zarn::mask_t<Float> &active = m_active;
        Results r;
        switch (operation) {
        case LaneOperation::eval:
            m_value = m_bsdf->eval(ctx, si, wo, active);
            for (size_t c = 0; c < Spectrum::Size; ++c)
                r.all.push_back(m_value[c]);
            r.differentiated = r.all;
            break;
        case LaneOperation::pdf:
            m_pdf = m_bsdf->pdf(ctx, si, wo, active);
            r.all = r.differentiated = {m_pdf};
            break;
        case LaneOperation::sample: {
            auto [bs, weight] = m_bsdf->sample(ctx, si, m_u[0], Point2f(m_u[1], m_u[2]), active);
            m_sampled_wo = bs.wo, m_pdf = bs.pdf, m_eta = bs.eta, m_lobe = bs.sampled_lobe,
            m_flags = bs.sampled_flags, m_value = weight;
            r.all = {bs.wo.x(), bs.wo.y(), bs.wo.z(), bs.pdf, bs.eta};
            for (size_t c = 0; c < Spectrum::Size; ++c)
                r.differentiated.push_back(weight[c]);
            r.all.insert(r.all.end(), r.differentiated.begin(), r.differentiated.end());
            jit_var_schedule(m_lobe.index());
            jit_var_schedule(m_flags.index());
            break;
        }
        }
        return r;
    }

    void run_arrays() {
        if (!m_parameters) {
            for (const Float &r : compute(m_wi, m_wo).all)
                jit_var_schedule(r.jit_index());
            jit_eval();
            return;
        }
        // Fresh leaves for the directions, so that their adjoints start at zero.
        Vector3f wi = m_wi, wo = m_wo;
        if (m_options.direction_gradients) {
            for (int k = 0; k < 3; ++k) {
                wi[k].enable_grad();
                if (operation != LaneOperation::sample)
                    wo[k].enable_grad();
            }
        }
        Results results = compute(wi, wo);
        seed_adjoints(results.differentiated);

        std::vector<Float> adjoints;
        for (const auto &parameter : m_parameters->parameters())
            for (const Float &v : parameter.variables)
                adjoints.push_back(v.grad());
        if (m_options.direction_gradients) {
            for (int k = 0; k < 3; ++k) {
                m_d_wi[k] = wi[k].grad();
                if (operation != LaneOperation::sample)
                    m_d_wo[k] = wo[k].grad();
            }
        }
        // One evaluation for the results and every adjoint, so that they fuse.
        for (const Float &r : results.all)
            jit_var_schedule(r.jit_index());
        for (const Float &a : adjoints)
            jit_var_schedule(a.jit_index());
        for (int k = 0; k < 3; ++k)
            for (const Float &d : {m_d_wi[k], m_d_wo[k]})
                if (d.index())
                    jit_var_schedule(d.jit_index());
        jit_eval();
        read_parameter_gradients(adjoints);
        m_parameters->clear();
    }

    /// d(mean of the results), or d(sum of weight times result), flows back from here.
    void seed_adjoints(const std::vector<Float> &differentiated) {
        if (m_weights.empty()) {
            Float total(0.f);
            for (const Float &r : differentiated)
                total = total + zarn::sum(r);
            ad_backward((total * Float(1.f / float(differentiated.size() * lanes))).index());
            return;
        }
        for (size_t c = 0; c < differentiated.size(); ++c)
            ad_accum_grad(differentiated[c].index(), m_weights[c].jit_index());
        ad_traverse();
    }

    void read_parameter_gradients(const std::vector<Float> &adjoints) {
        gradients.clear();
        size_t next = 0;
        for (const auto &parameter : m_parameters->parameters()) {
            ParameterGradient g{parameter.name, 0.f, {}};
            for (size_t v = 0; v < parameter.variables.size(); ++v) {
                g.variables.push_back(adjoints[next++].to_vector());
                for (float x : g.variables.back())
                    g.value += x;
            }
            gradients.push_back(std::move(g));
        }
    }

    /// One loop per operation, over pointers read once: the model's call
    /// is virtual, so members read inside the loop would be read again on
    /// every lane. `active(i)`: whether lane i runs.
    template <typename Active> void run_lanes(Active active) {
        const BSDFContext ctx = m_options.context;
        const BSDF<Float, Spectrum> *bsdf = m_bsdf;
        const float *wi[3] = {m_in.wi[0].data(), m_in.wi[1].data(), m_in.wi[2].data()};
        auto incident = [&](size_t i) {
            SurfaceInteraction<float, Spectrum> si;
            si.wi = zarn::Array<float, 3>(wi[0][i], wi[1][i], wi[2][i]);
            si.uv = zarn::Array<float, 2>(float(i), 0.f); // the lane a per-lane texture reads
            return si;
        };
        const size_t n = lanes;
        if (operation == LaneOperation::sample) {
            const float *u[3] = {m_in.u[0].data(), m_in.u[1].data(), m_in.u[2].data()};
            for (size_t i = 0; i < n; ++i) {
                auto [bs, weight] = bsdf->sample(ctx, incident(i), u[0][i], {u[1][i], u[2][i]}, active(i));
                m_out.wo[0][i] = bs.wo.x(), m_out.wo[1][i] = bs.wo.y(), m_out.wo[2][i] = bs.wo.z();
                m_out.pdf[i] = bs.pdf, m_out.eta[i] = bs.eta, m_out.lobe[i] = bs.sampled_lobe,
                m_out.flags[i] = bs.sampled_flags;
                for (size_t c = 0; c < Spectrum::Size; ++c)
                    m_out.value[c][i] = weight[c];
            }
            return;
        }
        const float *wo[3] = {m_in.wo[0].data(), m_in.wo[1].data(), m_in.wo[2].data()};
        auto outgoing = [&](size_t i) { return zarn::Array<float, 3>(wo[0][i], wo[1][i], wo[2][i]); };
        if (operation == LaneOperation::pdf) {
            float *pdf = m_out.pdf.data();
            for (size_t i = 0; i < n; ++i)
                pdf[i] = bsdf->pdf(ctx, incident(i), outgoing(i), active(i));
            return;
        }
        float *value[Spectrum::Size];
        for (size_t c = 0; c < Spectrum::Size; ++c)
            value[c] = m_out.value[c].data();
        for (size_t i = 0; i < n; ++i) {
            Spectrum v = bsdf->eval(ctx, incident(i), outgoing(i), active(i));
            for (size_t c = 0; c < Spectrum::Size; ++c)
                value[c][i] = v[c];
        }
    }

    const BSDF<Float, Spectrum> *m_bsdf;
    LaneOptions m_options;
    // Array variants: the inputs as arrays, and the last results.
    Vector3f m_wi, m_wo;
    Float m_u[3];
    std::vector<Float> m_weights;
    zarn::mask_t<Float> m_active;
    std::optional<ParameterGradients<Float>> m_parameters;
    Spectrum m_value;
    Float m_pdf, m_eta;
    Vector3f m_sampled_wo, m_d_wi, m_d_wo;
    zarn::uint32_array_t<Float> m_lobe, m_flags;
    // Scalar variants: the inputs, and the outputs written lane by lane.
    LaneInputs m_in;
    LaneOutputs m_out;
};

void check_inputs(const Object *bsdf, LaneOperation operation, const LaneInputs &in, const LaneOptions &options) {
    if (!bsdf || bsdf->type() != ObjectType::BSDF)
        throw std::invalid_argument("lane call: expected a BSDF");
    size_t n = in.size();
    if (n == 0)
        throw std::invalid_argument("lane call: expected at least one lane");
    for (int k = 0; k < 3; ++k) {
        bool short_wo = operation != LaneOperation::sample && in.wo[k].size() != n;
        bool short_u = operation == LaneOperation::sample && in.u[k].size() != n;
        if (in.wi[k].size() != n || short_wo || short_u)
            throw std::invalid_argument("lane call: expected every input array of " + std::to_string(n) + " lanes");
    }
    if (!in.active.empty() && in.active.size() != n)
        throw std::invalid_argument("lane call: expected the active lanes of " + std::to_string(n) + " lanes, got " +
                                    std::to_string(in.active.size()));
    if (!options.gradients)
        return;
    if (operation == LaneOperation::sample && in.weights.empty())
        throw std::invalid_argument("lane call: gradients of sample are of its weight, and need the weights of its "
                                    "channels");
    for (const std::vector<float> &w : in.weights)
        if (w.size() != n)
            throw std::invalid_argument("lane call: expected weights of " + std::to_string(n) + " lanes, got " +
                                        std::to_string(w.size()));
}

/// How many arrays the differentiated result has: the spectrum's channels, or one density.
size_t differentiated_channels(LaneOperation operation, size_t spectrum_channels) {
    return operation == LaneOperation::pdf ? 1 : spectrum_channels;
}

/// The caller's vectors as views.
LaneViews views_of(const LaneInputs &in) {
    LaneViews views;
    views.lanes = in.size();
    auto view = [](const std::vector<float> &v) { return FloatView{v.empty() ? nullptr : v.data(), 1}; };
    for (int k = 0; k < 3; ++k)
        views.wi[k] = view(in.wi[k]), views.wo[k] = view(in.wo[k]), views.u[k] = view(in.u[k]);
    for (const std::vector<float> &w : in.weights)
        views.weights.push_back(view(w));
    views.active = in.active.empty() ? nullptr : in.active.data();
    return views;
}

void check_views(const Object *bsdf, LaneOperation operation, const LaneViews &in, const LaneOptions &options) {
    if (!bsdf || bsdf->type() != ObjectType::BSDF)
        throw std::invalid_argument("lane call: expected a BSDF");
    if (in.lanes == 0)
        throw std::invalid_argument("lane call: expected at least one lane");
    bool sample = operation == LaneOperation::sample;
    for (int k = 0; k < 3; ++k)
        if (!in.wi[k].data || !(sample ? in.u[k] : in.wo[k]).data)
            throw std::invalid_argument(std::string("lane call: no data for ") + (!in.wi[k].data ? "wi" : sample ? "u" : "wo"));
    for (const FloatView &w : in.weights)
        if (!w.data)
            throw std::invalid_argument("lane call: no data for weights");
    if (options.gradients && operation == LaneOperation::sample && in.weights.empty())
        throw std::invalid_argument("lane call: gradients of sample are of its weight, and need the weights of its "
                                    "channels");
}

} // namespace

LaneCall::LaneCall(Object *bsdf, LaneOperation operation, const LaneViews &inputs, const LaneOptions &options) {
    check_views(bsdf, operation, inputs, options);
    std::string_view variant = bsdf->variant_name();
    m_implementation = visit_variant(variant, [&]<typename Float, typename Spectrum>() {
        if (options.gradients && !zarn::is_jit_v<Float>)
            throw std::invalid_argument("lane call: gradients need a differentiable variant, not \"" +
                                        std::string(variant) + "\"");
        size_t channels = differentiated_channels(operation, Spectrum::Size);
        if (options.gradients && !inputs.weights.empty() && inputs.weights.size() != channels)
            throw std::invalid_argument("lane call: expected weights of " + std::to_string(channels) +
                                        " channel(s), got " + std::to_string(inputs.weights.size()));
        return std::unique_ptr<Implementation>(
            new TypedLaneCall<Float, Spectrum>(bsdf, variant, operation, inputs, options));
    });
}

LaneCall::LaneCall(Object *bsdf, LaneOperation operation, LaneInputs inputs, const LaneOptions &options)
    : LaneCall(bsdf, operation, (check_inputs(bsdf, operation, inputs, options), views_of(inputs)), options) {}

LaneCall::LaneCall(Object *bsdf, LaneOperation operation, const LaneInputs &inputs, bool gradients)
    : LaneCall(bsdf, operation, LaneInputs(inputs), LaneOptions{BSDFContext{}, gradients, false}) {}

LaneCall::~LaneCall() = default;

void LaneCall::run() { m_implementation->run(); }
LaneOutputs LaneCall::outputs() const { return m_implementation->outputs(); }
void LaneCall::read(const std::vector<LaneTarget> &targets) const { m_implementation->read(targets); }
const std::vector<ParameterGradient> &LaneCall::gradients() const { return m_implementation->gradients; }
size_t LaneCall::lanes() const { return m_implementation->lanes; }
const std::string &LaneCall::variant() const { return m_implementation->variant; }

} // namespace kelvane
