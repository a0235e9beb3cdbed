#include "room/wavefront/wavefront_tracer.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "kelvane/bsdf.h"
#include "kelvane/parameter_textures.h"
#include "kelvane/spectrum.h"
#include "model/parameters.h"
#include "room/geometry/local_frame.h"
#include "room/geometry/shoebox.h"
#include "room/tracing/random.h"
#include "room/tracing/trace_plan.h"
#include "room/wavefront/wavefront_shoebox.h"

namespace room::wavefront {
namespace {

using Vector3 = Vector<Float>;
using Spectrum = kelvane::Spectrum<Float, 1>;
using ModelBSDF = kelvane::BSDF<Float, Spectrum>;

constexpr double pi = 3.14159265358979323846;

/// The same value without its gradient.
Float detached(const Float &x) { return Float::from_jit(x.jit_index()); }
Vector3 detached(const Vector3 &v) { return {detached(v[0]), detached(v[1]), detached(v[2])}; }

/// The value of the wall that each lane hit.
Float per_lane(const std::vector<Float> &values, const Float &wall) {
    Float value = values.back();
    for (size_t w = values.size() - 1; w-- > 0;)
        value = zarn::select(wall == Float(float(w)), values[w], value);
    return value;
}

/// The model's instance, whose absorption and scattering textures take
/// per-lane arrays at every bounce, as a host updates a scene's parameters.
class Model {
public:
    Model(const kelvane::PluginManager &manager, double lobe_width) {
        model::Parameters parameters;
        parameters.specular_lobe_width = lobe_width;
        m_object = manager.create(model::plugin_name, "llvm_ad_acoustic", parameters.properties());
        m_textures.emplace(m_object.get());
        // Both textures must be there before the first bounce sets them.
        m_textures->texture(model::absorption_key);
        m_textures->texture(model::scattering_key);
    }
    void set(const Float &absorption, const Float &scattering) {
        m_textures->set(model::absorption_key, absorption);
        m_textures->set(model::scattering_key, scattering);
    }
    const ModelBSDF *bsdf() const { return static_cast<const ModelBSDF *>(m_object.get()); }

private:
    kelvane::ref<kelvane::Object> m_object;
    std::optional<kelvane::ParameterTextures<Float>> m_textures;
};

Float lanes(const std::vector<float> &values) { return Float::from_vector(values); }
Float constant(double value, size_t n) { return Float::full(float(value), n); }

void evaluate(std::initializer_list<const Float *> values) {
    for (const Float *v : values)
        jit_var_schedule(v->jit_index());
    jit_eval();
}

/// The one lobe width of every material in `band`: the model's instance is shared by all walls.
double shared_lobe_width(const RoomScene &scene, size_t band) {
    double width = scene.materials.at(0).specular_lobe_width[band];
    for (const Material &material : scene.materials)
        if (material.specular_lobe_width[band] != width)
            throw std::invalid_argument("wavefront: expected one specular_lobe_width for every material at " +
                                        scene.bands.name(band));
    return width;
}

void check_trace(const RoomScene &scene, size_t band, const MaterialVariables &materials,
                 const WavefrontSettings &settings) {
    scene.check();
    if (band >= scene.bands.size())
        throw std::invalid_argument("wavefront: expected a band index below " + std::to_string(scene.bands.size()) +
                                    ", got " + std::to_string(band));
    if (scene.sources.size() != 1 || scene.receivers.size() != 1)
        throw std::invalid_argument("wavefront: expected one source and one receiver");
    if (scene.sources[0].directivity)
        throw std::invalid_argument("wavefront: expected an omnidirectional source");
    if (scene.air)
        throw std::invalid_argument("wavefront: air absorption is not traced; expected a scene without air");
    if (!(settings.max_time >= 0 && std::isfinite(settings.max_time)) || !(settings.bin_width > 0) || settings.rays == 0)
        throw std::invalid_argument("wavefront: maximum time, bin width and rays must be positive and finite");
    double max_time = settings.max_time > 0 ? settings.max_time : automatic_max_time(scene);
    if (!std::isfinite(max_time) || max_time / settings.bin_width > 1e9)
        throw std::invalid_argument("wavefront: expected a maximum time of at most 1e9 bins, got " +
                                    std::to_string(max_time) + " s");
    size_t count = scene.materials.size();
    if (materials.absorption.size() != count || materials.scattering.size() != count)
        throw std::invalid_argument("wavefront: expected " + std::to_string(count) +
                                    " materials (absorption and scattering), got " +
                                    std::to_string(materials.absorption.size()) + " and " +
                                    std::to_string(materials.scattering.size()));
}

/// Where each lane's ray meets the room, from the host's intersection of the
/// read-back wavefront. A ray that finds no surface (it slipped through a
/// crack of the mesh) ends: `alive` is false and its energy is dropped.
struct HostHits {
    WallHit<Float> hit;
    Vector3 point;
    Float alive;
};

HostHits intersect_on_host(const RoomShape &shape, const Vector3 &o, const Vector3 &d, double max_length) {
    const size_t n = o[0].size();
    std::vector<float> ox = o[0].to_vector(), oy = o[1].to_vector(), oz = o[2].to_vector();
    std::vector<float> dx = d[0].to_vector(), dy = d[1].to_vector(), dz = d[2].to_vector();
    std::vector<float> distance(n), wall(n), alive(n), out[6];
    for (auto &v : out)
        v.resize(n);
    auto work = [&](size_t begin, size_t end) {
        for (size_t i = begin; i < end; ++i) {
            std::optional<Hit> h = shape.intersect({ox[i], oy[i], oz[i]}, {dx[i], dy[i], dz[i]});
            Vec3 normal = h ? h->normal : Vec3{0, 0, 1}, point = h ? h->point : Vec3{ox[i], oy[i], oz[i]};
            distance[i] = h ? float(h->distance) : float(2 * max_length);
            wall[i] = h ? float(h->material) : 0.f;
            alive[i] = h ? 1.f : 0.f;
            out[0][i] = float(normal.x), out[1][i] = float(normal.y), out[2][i] = float(normal.z);
            out[3][i] = float(point.x), out[4][i] = float(point.y), out[5][i] = float(point.z);
        }
    };
    size_t threads = std::clamp<size_t>(jit_thread_count(), 1, std::max<size_t>(1, n / 1024));
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(work, n * t / threads, n * (t + 1) / threads);
    work(0, n / threads);
    for (std::thread &t : pool)
        t.join();
    return {{lanes(distance), lanes(wall), Vector3(lanes(out[0]), lanes(out[1]), lanes(out[2]))},
            Vector3(lanes(out[3]), lanes(out[4]), lanes(out[5])),
            lanes(alive)};
}

} // namespace

MaterialVariables band_variables(const RoomScene &scene, size_t band) {
    MaterialVariables variables;
    for (const Material &material : scene.materials) {
        variables.absorption.emplace_back(float(material.absorption.at(band)));
        variables.scattering.emplace_back(float(material.scattering.at(band)));
    }
    return variables;
}

WavefrontTrace trace(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                     const MaterialVariables &materials, const WavefrontSettings &settings) {
    check_trace(scene, band, materials, settings);
    const size_t n = settings.rays;
    const double max_time = settings.max_time > 0 ? settings.max_time : automatic_max_time(scene);
    const double bin_width = settings.bin_width, speed_of_sound = scene.speed_of_sound;
    const double max_length = speed_of_sound * max_time;
    const double radius = scene.receiver_radius(0, settings.rays, bin_width);
    const Vec3 source = scene.sources[0].position, receiver = scene.receivers[0].position;
    const Shoebox *box = dynamic_cast<const Shoebox *>(scene.shape); // intersected in array arithmetic
    Model model(manager, shared_lobe_width(scene, band));

    // Rays leave the source uniformly over the sphere.
    std::vector<float> dx(n), dy(n), dz(n);
    for (size_t i = 0; i < n; ++i) {
        RayRandom random(settings.seed, 0, i);
        Vec3 v = uniform_sphere(random);
        dx[i] = float(v.x), dy[i] = float(v.y), dz[i] = float(v.z);
    }
    Vector3 o(constant(source.x, n), constant(source.y, n), constant(source.z, n));
    Vector3 d(lanes(dx), lanes(dy), lanes(dz));
    Float energy = constant(1, n);
    std::vector<double> length(n, 0.0);

    WavefrontTrace result;
    result.m_lanes = n;
    result.m_scale = 1.0 / (double(n) * pi * radius * radius);
    result.echogram.assign(size_t(std::ceil(max_time / bin_width)), 0.0);
    kelvane::BSDFContext ctx;
    for (uint64_t bounce = 0;; ++bounce) {
        HostHits host; // only the hit itself for a shoebox
        if (box)
            host.hit = nearest_wall(o, d, box->size());
        else
            host = intersect_on_host(*scene.shape, o, d, max_length);
        const WallHit<Float> &hit = host.hit;
        Float entry = sphere_entry(o, d, hit.distance, receiver, radius);
        evaluate({&hit.distance, &entry, &hit.wall});
        std::vector<float> segment = hit.distance.to_vector(), entered = entry.to_vector();

        // Receiver crossings of this segment, binned by their path length.
        WavefrontTrace::Segment crossings{energy, {}, {}};
        std::vector<float> energies;
        for (size_t i = 0; i < n; ++i) {
            double at = length[i] + entered[i];
            if (entered[i] >= 0 && at < max_length) {
                if (energies.empty())
                    energies = energy.to_vector();
                crossings.lanes.push_back(uint32_t(i));
                crossings.bins.push_back(uint32_t(at / speed_of_sound / bin_width));
                result.echogram[crossings.bins.back()] += energies[i] * result.m_scale;
            }
        }
        if (!crossings.lanes.empty())
            result.m_segments.push_back(std::move(crossings));
        double shortest = INFINITY;
        for (size_t i = 0; i < n; ++i)
            shortest = std::min(shortest, length[i] += segment[i]);
        if (settings.progress)
            settings.progress(std::min(1.0, shortest / max_length));
        if (shortest >= max_length)
            break;
        result.bounces += n;

        // Reflect at the wall, through the model with this wall's material.
        // On the wall, kept inside the box against rounding.
        Vector3 p = host.point; // a mesh's hit point, lifted off the surface
        if (box)
            for (int k = 0; k < 3; ++k)
                p[k] = zarn::min(zarn::max(zarn::fmadd(d[k], hit.distance, o[k]), Float(0.f)),
                                 Float(float(box->size()[k])));
        else
            energy = energy * host.alive;
        model.set(per_lane(materials.absorption, hit.wall), per_lane(materials.scattering, hit.wall));
        LocalFrame<Vector3> frames(hit.normal);
        kelvane::SurfaceInteraction<Float, Spectrum> si;
        si.wi = frames.to_local(Vector3(-d[0], -d[1], -d[2]));
        std::vector<float> u1(n), u2(n), u3(n);
        for (size_t i = 0; i < n; ++i) {
            RayRandom random(settings.seed, bounce + 1, i);
            u1[i] = random.next_float(), u2[i] = random.next_float(), u3[i] = random.next_float();
        }
        auto [record, weight] = model.bsdf()->sample(ctx, si, lanes(u1), ModelBSDF::Point2f(lanes(u2), lanes(u3)));
        // Weight times pdf / pdf: 1 in value, and the derivative of the log
        // density, which carries the lobe choice's dependence on scattering.
        auto drawn = record.pdf > Float(0.f);
        Float choice = zarn::select(drawn, record.pdf / detached(record.pdf), Float(1.f));
        energy = energy * weight[0] * choice;
        Vector3 outgoing = detached(frames.to_world(record.wo));
        d = zarn::select(record.wo[2] > Float(0.f), outgoing, hit.normal); // weight 0 below the wall
        o = detached(p);
        evaluate({&o[0], &o[1], &o[2], &d[0], &d[1], &d[2], &energy});
    }
    return result;
}

void WavefrontTrace::backpropagate(const std::vector<double> &d_loss_d_bin) const {
    for (const Segment &segment : m_segments) {
        if (!segment.energy.grad_enabled())
            continue;
        std::vector<float> seed(m_lanes, 0.f);
        bool any = false;
        for (size_t j = 0; j < segment.lanes.size(); ++j) {
            float g = float(d_loss_d_bin.at(segment.bins[j]) * m_scale);
            seed[segment.lanes[j]] += g;
            any |= g != 0;
        }
        if (!any)
            continue;
        Float seeds = Float::from_vector(seed);
        ad_accum_grad(segment.energy.index(), seeds.jit_index());
    }
    ad_traverse();
}

} // namespace room::wavefront
