#include "room/wavefront/path_tracer.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "model/parameters/parameters.h"
#include "room/geometry/local_frame.h"
#include "room/tracing/trace_plan.h"
#include "room/wavefront/lane_random.h"

namespace room::wavefront {
namespace {

Float lanes_of(const std::vector<float> &values) { return Float::from_vector(values); }

/// The one lobe width of every material in `band`: the model's instance is shared by all walls.
double shared_lobe_width(const RoomScene &scene, size_t band) {
    double width = scene.materials.at(0).specular_lobe_width[band];
    for (const Material &material : scene.materials)
        if (material.specular_lobe_width[band] != width)
            throw std::invalid_argument("wavefront: expected one specular_lobe_width for every material at " +
                                        scene.bands.name(band));
    return width;
}

/// The host's intersections of the read-back wavefront, in parallel. A ray
/// that finds no surface (it slipped through a crack of the mesh) ends:
/// alive is 0 and its segment runs past the maximum length.
Segment intersect_on_host(const RoomShape &shape, const Paths &paths, double max_length) {
    const size_t n = paths.length.size();
    std::vector<float> ox = paths.origin[0].to_vector(), oy = paths.origin[1].to_vector(),
                       oz = paths.origin[2].to_vector();
    std::vector<float> dx = paths.direction[0].to_vector(), dy = paths.direction[1].to_vector(),
                       dz = paths.direction[2].to_vector();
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
    Segment segment;
    segment.hit = {lanes_of(distance), lanes_of(wall), Vector3(lanes_of(out[0]), lanes_of(out[1]), lanes_of(out[2]))};
    segment.point = Vector3(lanes_of(out[3]), lanes_of(out[4]), lanes_of(out[5]));
    segment.alive = lanes_of(alive);
    return segment;
}

} // namespace

PathTracer::PathTracer(const kelvane::PluginManager &manager, const RoomScene &scene, size_t band,
                       const TracePlan &plan, const TraceSettings &settings, const Float &air)
    : m_scene(scene), m_box(dynamic_cast<const Shoebox *>(scene.shape)), m_seed(settings.seed),
      m_rays(settings.rays), m_bins(plan.bins), m_materials(scene.materials.size()),
      m_max_length(scene.speed_of_sound * plan.max_time),
      m_echogram{uniform<Float>(scene.speed_of_sound), uniform<Float>(settings.bin_width),
                 uniform_index<Float>(plan.bins)},
      m_emission(scene.sources.at(0), {band}), m_air(air) {
    for (size_t r = 0; r < scene.receivers.size(); ++r) {
        const double radius = plan.receiver_radii.at(r);
        m_receivers.push_back({uniform<Float>(scene.receivers[r].position), uniform<Float>(radius * radius),
                               uniform<Float>(receiver_scale(m_rays, radius))});
    }
    m_max_length_lanes = uniform<Float>(m_max_length);

    model::Parameters parameters;
    parameters.specular_lobe_width = shared_lobe_width(scene, band);
    m_model = manager.create(model::plugin_name, "llvm_ad_acoustic", parameters.properties());
    // The textures are looked up once: every bounce gives them new values.
    m_textures.emplace(m_model.get());
    m_textures->texture(model::absorption_key);
    m_textures->texture(model::scattering_key);
}

Paths PathTracer::start() const {
    // In memory from the start, as after lanes are dropped: the kernels keep one shape.
    UInt32 rays = zarn::lane_counter<JitBackend_LLVM>(m_rays);
    jit_var_eval(rays.index());
    return start(rays);
}

Paths PathTracer::start(const UInt32 &rays) const {
    const size_t lanes = rays.size();
    LaneRandom<Float> random(m_seed, 0, rays);
    Float u1 = random.next_float(), u2 = random.next_float(), weight;
    Vector3 direction = m_emission.draw(u1, u2, &weight);
    const Vec3 source = m_scene.sources.at(0).position;
    auto at_source = [&](double x) { return Float::full(float(x), lanes); };
    return {Vector3(at_source(source.x), at_source(source.y), at_source(source.z)), direction,
            Float::full(1.f, lanes) * weight, Float::full(0.f, lanes), rays};
}

Paths Paths::only(const UInt32 &kept) const {
    auto take = [&](const Float &x) { return zarn::gather(x, kept); };
    return {Vector3(take(origin[0]), take(origin[1]), take(origin[2])),
            Vector3(take(direction[0]), take(direction[1]), take(direction[2])), take(energy), take(length),
            zarn::gather(ray, kept)};
}

Segment PathTracer::segment(const Paths &paths) const {
    Segment s = m_box ? segment_in_box(paths) : segment_on_host(paths);
    s.length = paths.length + s.hit.distance;
    for (const ReceiverLanes &receiver : m_receivers)
        s.scores.push_back(score(paths, s, receiver));
    return s;
}

Segment PathTracer::segment_in_box(const Paths &paths) const {
    Segment s;
    s.hit = nearest_wall(paths.origin, paths.direction, m_box->size());
    // On the wall, kept inside the box against rounding.
    Vec3 size = m_box->size();
    const double extent[3] = {size.x, size.y, size.z};
    for (int k = 0; k < 3; ++k)
        s.point[k] = zarn::min(zarn::max(zarn::fmadd(paths.direction[k], s.hit.distance, paths.origin[k]), Float(0.f)),
                               Float(float(extent[k])));
    s.alive = Float(1.f);
    return s;
}

Segment PathTracer::segment_on_host(const Paths &paths) const {
    return intersect_on_host(*m_scene.shape, paths, m_max_length);
}

Score PathTracer::score(const Paths &paths, const Segment &s, const ReceiverLanes &receiver) const {
    Float heard = heard_length(s.hit.distance, paths.length, m_max_length_lanes);
    ReceiverCrossing<Float> c =
        receiver_crossing(paths.origin, paths.direction, heard, receiver.centre, receiver.radius_squared);
    Score score;
    score.at = paths.length + c.at;
    UInt32 bin = m_echogram.bin(score.at);
    score.crossing = c.crosses && bin < m_echogram.count;
    score.bin = zarn::select(score.crossing, bin, m_echogram.count);
    score.factor = zarn::select(score.crossing, receiver.scale * air_factor(m_air, score.at), Float(0.f));
    return score;
}

Reflection PathTracer::reflect(const Paths &paths, const Segment &s, const Float &absorption, const Float &scattering,
                               uint64_t bounce) {
    m_textures->set(model::absorption_key, absorption);
    m_textures->set(model::scattering_key, scattering);
    LocalFrame<Vector3> frames(s.hit.normal);
    kelvane::SurfaceInteraction<Float, Spectrum> si;
    const Vector3 &d = paths.direction;
    si.wi = frames.to_local(Vector3(-d[0], -d[1], -d[2]));
    LaneRandom<Float> random(m_seed, bounce, paths.ray);
    Float u1 = random.next_float(), u2 = random.next_float(), u3 = random.next_float();
    const auto *bsdf = static_cast<const ModelBSDF *>(m_model.get());
    auto [record, weight] = bsdf->sample(kelvane::BSDFContext(), si, u1, ModelBSDF::Point2f(u2, u3));
    // Weight times pdf / pdf: 1 in value, and the derivative of the log
    // density, which carries the lobe choice's dependence on scattering.
    Float choice = zarn::select(record.pdf > Float(0.f), record.pdf / detached(record.pdf), Float(1.f));
    Vector3 outgoing = detached(frames.to_world(record.wo));
    // Weight 0 below the wall; the direction only has to stay finite.
    return {detached(s.point), zarn::select(record.wo[2] > Float(0.f), outgoing, s.hit.normal), weight[0] * choice};
}

} // namespace room::wavefront
