#include "kelvane/lane_call.h"

#include <optional>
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
};

namespace {

/// The operation in one variant: arrays of all lanes, or a loop over them.
template <typename Float, typename Spectrum> class TypedLaneCall final : public LaneCall::Implementation {
public:
    static constexpr bool is_array = zarn::is_jit_v<Float>;
    using Vector3f = zarn::Array<Float, 3>;
    using Point2f = zarn::Array<Float, 2>;

    TypedLaneCall(Object *bsdf, std::string_view variant, LaneOperation operation, const LaneInputs &in,
                  bool gradients)
        : Implementation(variant, operation, in.size()), m_bsdf(static_cast<const BSDF<Float, Spectrum> *>(bsdf)) {
        if constexpr (is_array) {
            for (int k = 0; k < 3; ++k) {
                m_wi[k] = Float::from_vector(in.wi[k]);
                if (operation == LaneOperation::sample)
                    m_u[k] = Float::from_vector(in.u[k]);
                else
                    m_wo[k] = Float::from_vector(in.wo[k]);
            }
            if (gradients)
                m_parameters.emplace(bsdf);
        } else {
            m_in = in;
            m_out = empty_outputs(operation, in.size());
        }
    }

    void run() override {
        if constexpr (is_array)
            run_arrays();
        else
            run_lanes();
    }

    LaneOutputs outputs() const override {
        if constexpr (is_array) {
            LaneOutputs out;
            auto read = [&](const Float &x) {
                std::vector<float> v = x.to_vector();
                if (v.size() == 1)
                    v.resize(lanes, v[0]);
                return v;
            };
            for (size_t c = 0; c < Spectrum::Size; ++c)
                if (operation != LaneOperation::pdf)
                    out.value.push_back(read(m_value[c]));
            if (operation != LaneOperation::eval)
                out.pdf = read(m_pdf);
            if (operation == LaneOperation::sample) {
                for (int k = 0; k < 3; ++k)
                    out.wo[k] = read(m_sampled_wo[k]);
                out.lobe = m_lobe.to_vector();
                if (out.lobe.size() == 1)
                    out.lobe.resize(lanes, out.lobe[0]);
            }
            return out;
        } else {
            return m_out;
        }
    }

private:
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
        }
        return out;
    }

    void run_arrays() {
        SurfaceInteraction<Float, Spectrum> si;
        si.wi = m_wi;
        BSDFContext ctx;
        zarn::mask_t<Float> active(true);
        std::vector<Float> results;
        switch (operation) {
        case LaneOperation::eval:
            m_value = m_bsdf->eval(ctx, si, m_wo, active);
            for (size_t c = 0; c < Spectrum::Size; ++c)
                results.push_back(m_value[c]);
            break;
        case LaneOperation::pdf:
            m_pdf = m_bsdf->pdf(ctx, si, m_wo, active);
            results.push_back(m_pdf);
            break;
        case LaneOperation::sample: {
            auto [bs, weight] = m_bsdf->sample(ctx, si, m_u[0], Point2f(m_u[1], m_u[2]), active);
            m_sampled_wo = bs.wo, m_pdf = bs.pdf, m_lobe = bs.sampled_lobe, m_value = weight;
            results = {bs.wo.x(), bs.wo.y(), bs.wo.z(), bs.pdf};
            for (size_t c = 0; c < Spectrum::Size; ++c)
                results.push_back(weight[c]);
            jit_var_schedule(m_lobe.index());
            break;
        }
        }
        if (m_parameters) {
            // The mean of the results, differentiated.
            Float total(0.f);
            for (const Float &r : results)
                total = total + zarn::sum(r);
            ad_backward((total * Float(1.f / float(results.size() * lanes))).index());
            std::vector<float> values = m_parameters->gradients();
            gradients.clear();
            for (size_t p = 0; p < values.size(); ++p)
                gradients.push_back({m_parameters->parameters()[p].name, values[p]});
            m_parameters->clear();
            return;
        }
        for (const Float &r : results)
            jit_var_schedule(r.jit_index());
        jit_eval();
    }

    /// One loop per operation, over pointers read once: the model's call
    /// is virtual, so members read inside the loop would be read again on
    /// every lane.
    void run_lanes() {
        const BSDFContext ctx;
        const BSDF<Float, Spectrum> *bsdf = m_bsdf;
        const float *wi[3] = {m_in.wi[0].data(), m_in.wi[1].data(), m_in.wi[2].data()};
        auto incident = [&](size_t i) {
            SurfaceInteraction<float, Spectrum> si;
            si.wi = zarn::Array<float, 3>(wi[0][i], wi[1][i], wi[2][i]);
            return si;
        };
        const size_t n = lanes;
        if (operation == LaneOperation::sample) {
            const float *u[3] = {m_in.u[0].data(), m_in.u[1].data(), m_in.u[2].data()};
            for (size_t i = 0; i < n; ++i) {
                auto [bs, weight] = bsdf->sample(ctx, incident(i), u[0][i], {u[1][i], u[2][i]}, true);
                m_out.wo[0][i] = bs.wo.x(), m_out.wo[1][i] = bs.wo.y(), m_out.wo[2][i] = bs.wo.z();
                m_out.pdf[i] = bs.pdf, m_out.lobe[i] = bs.sampled_lobe;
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
                pdf[i] = bsdf->pdf(ctx, incident(i), outgoing(i), true);
            return;
        }
        float *value[Spectrum::Size];
        for (size_t c = 0; c < Spectrum::Size; ++c)
            value[c] = m_out.value[c].data();
        for (size_t i = 0; i < n; ++i) {
            Spectrum v = bsdf->eval(ctx, incident(i), outgoing(i), true);
            for (size_t c = 0; c < Spectrum::Size; ++c)
                value[c][i] = v[c];
        }
    }

    const BSDF<Float, Spectrum> *m_bsdf;
    // Array variants: the inputs as arrays, and the last results.
    Vector3f m_wi, m_wo;
    Float m_u[3];
    std::optional<ParameterGradients<Float>> m_parameters;
    Spectrum m_value;
    Float m_pdf;
    Vector3f m_sampled_wo;
    zarn::uint32_array_t<Float> m_lobe;
    // Scalar variants: the inputs, and the outputs written lane by lane.
    LaneInputs m_in;
    LaneOutputs m_out;
};

void check_inputs(const Object *bsdf, LaneOperation operation, const LaneInputs &in, bool gradients) {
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
    if (gradients && operation == LaneOperation::sample)
        throw std::invalid_argument("lane call: gradients are of eval or pdf, not sample");
}

} // namespace

LaneCall::LaneCall(Object *bsdf, LaneOperation operation, const LaneInputs &inputs, bool gradients) {
    check_inputs(bsdf, operation, inputs, gradients);
    std::string_view variant = bsdf->variant_name();
    m_implementation = visit_variant(variant, [&]<typename Float, typename Spectrum>() {
        if (gradients && !zarn::is_jit_v<Float>)
            throw std::invalid_argument("lane call: gradients need a differentiable variant, not \"" +
                                        std::string(variant) + "\"");
        return std::unique_ptr<Implementation>(
            new TypedLaneCall<Float, Spectrum>(bsdf, variant, operation, inputs, gradients));
    });
}

LaneCall::~LaneCall() = default;

void LaneCall::run() { m_implementation->run(); }
LaneOutputs LaneCall::outputs() const { return m_implementation->outputs(); }
const std::vector<ParameterGradient> &LaneCall::gradients() const { return m_implementation->gradients; }
size_t LaneCall::lanes() const { return m_implementation->lanes; }
const std::string &LaneCall::variant() const { return m_implementation->variant; }

} // namespace kelvane
