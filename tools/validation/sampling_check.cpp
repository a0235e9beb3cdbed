#include "sampling_check.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>

#include "direction_grids.h"
#include "kelvane/lane_rows.h"
#include "kelvane/variant_dispatch.h"
#include "model/microfacet/microfacet_distribution.h"
#include "quadrature.h"

namespace validation {
namespace {

using kelvane::Direction;
/// The model's distribution, for its constants: the lowest roughness it takes and its pi.
using Distribution = microfacet::MicrofacetDistribution<float, kelvane::Spectrum<float, 1>>;

/// The roughness the model takes for a lobe width.
float model_roughness(double width) { return std::max(float(width), Distribution::min_roughness); }
/// The roughness the half-vector bins follow: the lobe width, at least the model's lowest.
double grid_roughness(double width) { return std::max(width, double(Distribution::min_roughness)); }

constexpr int outgoing_rows = 10, outgoing_cols = 20, half_vector_rows = 20, half_vector_cols = 20;
/// Relative accuracy of a quadrature of the model: the cubature's tolerance
/// and the single-precision evaluation of the model.
constexpr double quadrature_accuracy = 1e-5;

struct Draws {
    std::vector<Direction> wi;
    std::vector<float> sample1;
    std::vector<std::array<float, 2>> sample2;
};

/// A uniform float in [0, 1) from the top 24 bits.
float uniform(std::mt19937_64 &rng) { return float(rng() >> 40) * 0x1p-24f; }

Draws draw(const Configuration &c) {
    std::mt19937_64 rng(c.seed());
    auto wi = c.incident();
    Draws d;
    d.wi.assign(c.samples, Direction{float(wi[0]), float(wi[1]), float(wi[2])});
    d.sample1.resize(c.samples);
    d.sample2.resize(c.samples);
    for (uint64_t i = 0; i < c.samples; ++i) {
        d.sample1[i] = uniform(rng);
        d.sample2[i] = {uniform(rng), uniform(rng)};
    }
    return d;
}

/// A function of the outgoing directions of a grid as a function of the
/// grid's unit square, Jacobian included. `f` maps directions above the
/// surface to values.
using DirectionFunction = std::function<std::vector<double>(const std::vector<Direction> &)>;

BatchIntegrand grid_integrand(const DirectionGrid &grid, DirectionFunction f) {
    return [grid, f = std::move(f)](const std::vector<Point> &points) {
        std::vector<double> result(points.size(), 0.0), jacobian;
        std::vector<size_t> where;
        std::vector<Direction> wo;
        for (size_t i = 0; i < points.size(); ++i) {
            GridPoint p = grid.point(points[i][0], points[i][1]);
            if (p.jacobian > 0) {
                where.push_back(i);
                jacobian.push_back(p.jacobian);
                wo.push_back({float(p.wo[0]), float(p.wo[1]), float(p.wo[2])});
            }
        }
        if (wo.empty())
            return result;
        std::vector<double> values = f(wo);
        for (size_t k = 0; k < where.size(); ++k)
            result[where[k]] = values[k] * jacobian[k];
        return result;
    };
}

std::vector<Direction> incident_lanes(const Configuration &c, size_t n) {
    auto wi = c.incident();
    return std::vector<Direction>(n, Direction{float(wi[0]), float(wi[1]), float(wi[2])});
}

/// The model's density in the context `ctx`.
DirectionFunction model_density(const kelvane::Object *bsdf, const Configuration &c, const kelvane::BSDFContext &ctx) {
    return [=, &c](const std::vector<Direction> &wo) {
        kelvane::EvalResult r = kelvane::eval_lanes(bsdf, ctx, incident_lanes(c, wo.size()), wo);
        return std::vector<double>(r.pdf.begin(), r.pdf.end());
    };
}

/// The model's first value channel in the context `ctx`.
DirectionFunction model_value(const kelvane::Object *bsdf, const Configuration &c, const kelvane::BSDFContext &ctx) {
    return [=, &c](const std::vector<Direction> &wo) {
        kelvane::EvalResult r = kelvane::eval_lanes(bsdf, ctx, incident_lanes(c, wo.size()), wo);
        std::vector<double> v(wo.size());
        for (size_t i = 0; i < wo.size(); ++i)
            v[i] = r.value[i][0];
        return v;
    };
}

kelvane::BSDFContext only_lobe(int component) {
    kelvane::BSDFContext ctx;
    ctx.component = uint32_t(component);
    return ctx;
}

bool specular_drawn(const Configuration &c) { return c.component == 0 || (c.component == -1 && c.scattering < 1); }
bool specular_enabled(const Configuration &c) { return c.component != 1; }
bool diffuse_enabled(const Configuration &c) { return c.component != 0; }

/// Probability with which the sampler takes the specular lobe: 1 - s with
/// both lobes, s the scattering value clamped as sample clamps it.
double specular_share(const Configuration &c) {
    if (c.component == 0)
        return 1;
    if (c.component == 1)
        return 0;
    return 1 - std::clamp(double(float(c.scattering)), 0.0, 1.0);
}

/// The model's masking term G1(wi), read off its specular density at the
/// mirror direction of wi: there the half vector is the normal, where
/// D = 1 / (pi alpha^2), and the density is D G1(wi) / (4 cos theta_i).
double model_masking(const kelvane::Object *bsdf, const Configuration &c) {
    std::vector<Direction> wi = incident_lanes(c, 1);
    std::vector<Direction> mirror{{-wi[0][0], -wi[0][1], wi[0][2]}};
    kelvane::EvalResult r = kelvane::eval_lanes(bsdf, only_lobe(0), wi, mirror);
    double alpha = model_roughness(c.width);
    double normal_density = 1 / (double(Distribution::pi) * alpha * alpha);
    return double(r.pdf[0]) * 4 * double(wi[0][2]) / normal_density;
}

/// The value of the lobe in `lobe` times f = specular_share * pdf_specular / pdf,
/// the part of the density at wo that the specular lobe draws; 0 where the
/// density is 0, since such directions are never drawn.
DirectionFunction value_drawn_specular(const kelvane::Object *bsdf, const Configuration &c,
                                       const kelvane::BSDFContext &lobe, double specular_share) {
    return [=, &c](const std::vector<Direction> &wo) {
        std::vector<Direction> wi = incident_lanes(c, wo.size());
        kelvane::EvalResult value = kelvane::eval_lanes(bsdf, lobe, wi, wo);
        kelvane::EvalResult full = kelvane::eval_lanes(bsdf, c.context(), wi, wo);
        kelvane::EvalResult own;
        if (lobe.component != 0)
            own = kelvane::eval_lanes(bsdf, only_lobe(0), wi, wo);
        const kelvane::EvalResult &specular = lobe.component == 0 ? value : own;
        std::vector<double> v(wo.size(), 0.0);
        for (size_t i = 0; i < wo.size(); ++i)
            if (full.pdf[i] > 0)
                v[i] = double(value.value[i][0]) * specular_share * double(specular.pdf[i]) / double(full.pdf[i]);
        return v;
    };
}

Vec3 unit(const Direction &d) {
    double length = std::sqrt(double(d[0]) * d[0] + double(d[1]) * d[1] + double(d[2]) * d[2]);
    return {d[0] / length, d[1] / length, d[2] / length};
}

ChiSquare shape_test(const DirectionGrid &grid, const std::vector<double> &integral,
                     const std::vector<Direction> &wo, const std::vector<bool> &counted) {
    std::vector<uint64_t> observed(size_t(grid.cells()), 0);
    uint64_t total = 0;
    for (size_t i = 0; i < wo.size(); ++i)
        if (counted[i])
            if (auto cell = grid.cell_of(unit(wo[i])))
                ++observed[size_t(*cell)], ++total;
    // The shape over the upper hemisphere: expected counts carry the observed total
    double mass = 0;
    for (double v : integral)
        mass += v;
    std::vector<double> expected(integral.size());
    for (size_t i = 0; i < integral.size(); ++i)
        expected[i] = mass > 0 ? integral[i] * double(total) / mass : 0;
    return pearson(observed, expected);
}

double sum(const std::vector<double> &v) {
    double s = 0;
    for (double x : v)
        s += x;
    return s;
}

void check_weights(const kelvane::Object *bsdf, const Configuration &c, const Draws &d,
                   const kelvane::SampleResult &s, CheckResult &r) {
    kelvane::EvalResult e = kelvane::eval_lanes(bsdf, c.context(), d.wi, s.wo);
    for (size_t i = 0; i < s.wo.size(); ++i) {
        if (!(s.pdf[i] > 0))
            continue;
        ++r.weights_checked;
        for (size_t k = 0; k < s.weight[i].size(); ++k) {
            double expected = double(e.value[i][k]) / double(s.pdf[i]);
            double error = std::fabs(s.weight[i][k] - expected) / std::max(std::fabs(expected), 1e-30);
            if (!(error <= r.weight_error)) // NaN counts as the largest
                r.weight_error = std::isnan(error) ? INFINITY : std::max(error, r.weight_error);
        }
    }
}

void check_albedo(const AlbedoQuadrature &albedo, const kelvane::SampleResult &s, double z, CheckResult &r) {
    double mean = 0, square = 0;
    for (const auto &w : s.weight)
        mean += w[0], square += double(w[0]) * w[0];
    double n = double(s.weight.size());
    mean /= n;
    double variance = std::max(0.0, square / n - mean * mean);
    r.albedo_mc = mean;
    r.albedo_expected = albedo.expected;
    r.albedo_plain = albedo.plain;
    r.albedo_error = z * std::sqrt(variance / n) + quadrature_accuracy * std::fabs(albedo.expected);
}

void check_shapes_and_mass(const kelvane::Object *bsdf, const Configuration &c, const kelvane::SampleResult &s,
                           double z, CheckResult &r) {
    std::vector<bool> all(s.wo.size(), true), specular(s.wo.size());
    uint64_t above = 0;
    for (size_t i = 0; i < s.wo.size(); ++i) {
        specular[i] = s.lobe[i] == 0 && s.flags[i] == 8;
        above += s.wo[i][2] > 0 && unit(s.wo[i])[2] > 0;
    }

    auto outgoing = DirectionGrid::outgoing(outgoing_rows, outgoing_cols);
    std::vector<double> density = integrate_cells(outgoing.rows(), outgoing.cols(),
                                                  grid_integrand(outgoing, model_density(bsdf, c, c.context())));
    r.shapes.push_back({outgoing.name(), shape_test(outgoing, density, s.wo, all)});

    if (specular_drawn(c)) {
        auto half = DirectionGrid::half_vector(half_vector_rows, half_vector_cols, c.incident(), grid_roughness(c.width));
        std::vector<double> lobe =
            integrate_cells(half.rows(), half.cols(), grid_integrand(half, model_density(bsdf, c, only_lobe(0))));
        r.shapes.push_back({half.name(), shape_test(half, lobe, s.wo, specular)});
    }

    double n = double(s.wo.size());
    r.below_observed = 1 - double(above) / n;
    r.below_expected = 1 - sum(density);
    double p = std::clamp(r.below_expected, 0.0, 1.0);
    r.below_allowed = Thresholds{}.mass_absolute + z * std::sqrt(p * (1 - p) / n);
}

} // namespace

double smith_masking(double alpha, double theta) {
    if (theta == 0)
        return 1;
    double a = 1 / (alpha * std::tan(theta));
    return 2 / (1 + std::erf(a) + std::exp(-a * a) / (a * std::sqrt(std::numbers::pi)));
}

AlbedoQuadrature albedo_quadrature(const kelvane::Object *bsdf, const Configuration &c) {
    AlbedoQuadrature q;
    double share = specular_share(c);
    if (share > 0) {
        // theta of the incident direction as the model sees it, in single precision
        Direction wi = incident_lanes(c, 1)[0];
        double theta = std::atan2(std::hypot(double(wi[0]), double(wi[1])), double(wi[2]));
        q.masking_ratio = smith_masking(model_roughness(c.width), theta) / model_masking(bsdf, c);
    }
    // p_true / pdf = 1 + (ratio - 1) f, f the specular part of the density
    // (value_drawn_specular), so expected = plain + (ratio - 1) * integral of
    // eval * f. That integral is at most the plain albedo and |ratio - 1| at
    // most 0.31%, so a relative accuracy of 1e-4 keeps its error 30 times
    // below the cubature's; a ratio within the precision of the model's
    // single-precision density is 1.
    double excess = q.masking_ratio - 1;
    bool corrected = share > 0 && std::fabs(excess) > 1e-6;
    QuadratureTolerance correction_tolerance;
    correction_tolerance.relative = 1e-4;
    // Each lobe on the grid that follows it; eval is the sum of the two
    auto add = [&](const DirectionGrid &grid, const kelvane::BSDFContext &lobe) {
        double plain = sum(integrate_cells(grid.rows(), grid.cols(), grid_integrand(grid, model_value(bsdf, c, lobe))));
        double drawn_specular = 0;
        if (corrected && share == 1)
            drawn_specular = plain; // f = 1 wherever the density is positive
        else if (corrected)
            drawn_specular = sum(integrate_cells(grid.rows(), grid.cols(),
                                                 grid_integrand(grid, value_drawn_specular(bsdf, c, lobe, share)),
                                                 correction_tolerance));
        q.plain += plain;
        q.expected += plain + excess * drawn_specular;
    };
    if (specular_enabled(c))
        add(DirectionGrid::half_vector(half_vector_rows, half_vector_cols, c.incident(), grid_roughness(c.width)),
            only_lobe(0));
    if (diffuse_enabled(c))
        add(DirectionGrid::outgoing(outgoing_rows, outgoing_cols), only_lobe(1));
    return q;
}

bool CheckResult::shape_passed() const {
    for (const ShapeTest &t : shapes)
        if (!(t.result.p_value > level))
            return false;
    return true;
}

bool CheckResult::mass_passed() const {
    return !config.chi_square || std::fabs(below_observed - below_expected) <= below_allowed;
}

bool CheckResult::weight_passed(const Thresholds &t) const { return weight_error <= t.weight_relative; }

bool CheckResult::albedo_passed() const { return std::fabs(albedo_mc - albedo_expected) <= albedo_error; }

bool CheckResult::passed(const Thresholds &t) const {
    return shape_passed() && mass_passed() && weight_passed(t) && albedo_passed();
}

const ShapeTest *CheckResult::worst_shape() const {
    const ShapeTest *worst = nullptr;
    for (const ShapeTest &t : shapes)
        if (!worst || t.result.p_value < worst->result.p_value)
            worst = &t;
    return worst;
}

int statistical_tests(const Configuration &c) {
    if (!c.chi_square)
        return 1; // albedo
    return 3 + (specular_drawn(c) ? 1 : 0); // shapes, mass, albedo
}

CheckResult check_configuration(const kelvane::Object *bsdf, const Configuration &c, double level) {
    CheckResult r;
    r.config = c;
    r.level = level;
    double z = two_sided_normal_quantile(level);

    Draws d = draw(c);
    kelvane::SampleResult s = kelvane::sample_lanes(bsdf, c.context(), d.wi, d.sample1, d.sample2);
    check_weights(bsdf, c, d, s, r);
    check_albedo(albedo_quadrature(bsdf, c), s, z, r);
    if (c.chi_square)
        check_shapes_and_mass(bsdf, c, s, z, r);
    return r;
}

} // namespace validation
