#include "room/wavefront/wavefront_tracer.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <thread>

#include "kelvane/bsdf.h"
#include "kelvane/parameter_callback.h"
#include "kelvane/spectrum.h"
#include "room/tracing/random.h"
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

/// The orthonormal frame (s, t, n) around each lane's normal
/// (Duff et al. 2017, "Building an orthonormal basis, revisited").
struct Frames {
    Vector3 s, t, n;
    explicit Frames(const Vector3 &normal) : n(normal) {
        Float sign = zarn::select(n[2] >= Float(0.f), Float(1.f), Float(-1.f));
        Float a = Float(-1.f) / (sign + n[2]), b = n[0] * n[1] * a;
        s = Vector3(Float(1.f) + sign * n[0] * n[0] * a, sign * b, -sign * n[0]);
        t = Vector3(b, sign + n[1] * n[1] * a, -n[1]);
    }
    Vector3 to_local(const Vector3 &v) const { return {zarn::dot(v, s), zarn::dot(v, t), zarn::dot(v, n)}; }
    Vector3 to_world(const Vector3 &v) const {
        return {s[0] * v[0] + t[0] * v[1] + n[0] * v[2], s[1] * v[0] + t[1] * v[1] + n[1] * v[2],
                s[2] * v[0] + t[2] * v[1] + n[2] * v[2]};
    }
};

/// The model's instance with its two textures, whose variables are replaced
/// by per-lane arrays at every bounce, as a host updates a scene's parameters.
class Model {
public:
    Model(const kelvane::PluginManager &manager, double lobe_width) {
        kelvane::Properties props("AcousticBSDF");
        props.set_float("specular_lobe_width", lobe_width);
        m_object = manager.create("AcousticBSDF", "llvm_ad_acoustic", props);
        Textures found;
        m_object->traverse(&found);
        if (!found.absorption || !found.scattering)
            throw std::runtime_error("the model reported no absorption or scattering texture");
        m_absorption = found.absorption, m_scattering = found.scattering;
    }
    void set(const Float &absorption, const Float &scattering) {
        replace(m_absorption, absorption);
        replace(m_scattering, scattering);
    }
    const ModelBSDF *bsdf() const { return static_cast<const ModelBSDF *>(m_object.get()); }

private:
    struct Textures : kelvane::ParameterCallback {
        kelvane::Object *absorption = nullptr, *scattering = nullptr;
        void enter_object(std::string_view) override {}
        void report_value(std::string_view, void *, uint32_t, const std::type_info &) override {}
        void report_object(std::string_view name, kelvane::Object *object, uint32_t) override {
            (name == "absorption" ? absorption : name == "scattering" ? scattering : unused) = object;
        }
        kelvane::Object *unused = nullptr;
    };
    static void replace(kelvane::Object *texture, const Float &value) {
        Float payload = value; // the texture takes its own reference
        texture->update_variables(&payload, [](void *p, uint64_t, const char *, const char *) {
            return static_cast<Float *>(p)->index();
        });
    }

    kelvane::ref<kelvane::Object> m_object;
    kelvane::Object *m_absorption = nullptr, *m_scattering = nullptr;
};

Float lanes(const std::vector<float> &values) { return Float::from_vector(values); }
Float constant(double value, size_t n) { return Float::full(float(value), n); }

void evaluate(std::initializer_list<const Float *> values) {
    for (const Float *v : values)
        jit_var_schedule(v->jit_index());
    jit_eval();
}

void check_room(const WavefrontRoom &room, const WallMaterials &walls, uint64_t rays) {
    auto inside = [&](Vec3 p) {
        if (room.mesh)
            return room.mesh->contains(p);
        return p.x > 0 && p.y > 0 && p.z > 0 && p.x < room.size.x && p.y < room.size.y && p.z < room.size.z;
    };
    if (!room.mesh && !(room.size.x > 0 && room.size.y > 0 && room.size.z > 0))
        throw std::invalid_argument("room: the shoebox needs three positive sides");
    if (!inside(room.source))
        throw std::invalid_argument("room: the source is outside the room");
    if (!inside(room.receiver))
        throw std::invalid_argument("room: the receiver is outside the room");
    if (!(room.receiver_radius > 0) || !(room.max_time > 0) || !(room.bin_width > 0) || rays == 0)
        throw std::invalid_argument("room: receiver radius, maximum time, bin width and rays must be positive");
    size_t materials = material_count(room);
    if (walls.absorption.size() != materials || walls.scattering.size() != materials)
        throw std::invalid_argument("room: expected " + std::to_string(materials) +
                                    " materials (absorption and scattering), got " +
                                    std::to_string(walls.absorption.size()) + " and " +
                                    std::to_string(walls.scattering.size()));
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
    size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, std::max<size_t>(1, n / 1024));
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

size_t material_count(const WavefrontRoom &room) { return room.mesh ? room.mesh->material_names().size() : wall_count; }

WavefrontTrace trace(const kelvane::PluginManager &manager, const WavefrontRoom &room, const WallMaterials &walls,
                     const WavefrontSettings &settings) {
    check_room(room, walls, settings.rays);
    const size_t n = settings.rays;
    const double max_length = room.speed_of_sound * room.max_time;
    Model model(manager, walls.specular_lobe_width);

    // Rays leave the source uniformly over the sphere.
    std::vector<float> dx(n), dy(n), dz(n);
    for (size_t i = 0; i < n; ++i) {
        RayRandom random(settings.seed, 0, i);
        double z = 1 - 2 * random.next_double(), phi = 2 * pi * random.next_double(), r = std::sqrt(1 - z * z);
        dx[i] = float(r * std::cos(phi)), dy[i] = float(r * std::sin(phi)), dz[i] = float(z);
    }
    Vector3 o(constant(room.source.x, n), constant(room.source.y, n), constant(room.source.z, n));
    Vector3 d(lanes(dx), lanes(dy), lanes(dz));
    Float energy = constant(1, n);
    std::vector<double> length(n, 0.0);

    WavefrontTrace result;
    result.m_lanes = n;
    result.m_scale = 1.0 / (double(n) * pi * room.receiver_radius * room.receiver_radius);
    result.echogram.assign(size_t(std::ceil(room.max_time / room.bin_width)), 0.0);
    kelvane::BSDFContext ctx;
    for (uint64_t bounce = 0;; ++bounce) {
        HostHits host; // only the hit itself for a shoebox
        if (room.mesh)
            host = intersect_on_host(*room.mesh, o, d, max_length);
        else
            host.hit = nearest_wall(o, d, room.size);
        const WallHit<Float> &hit = host.hit;
        Float entry = sphere_entry(o, d, hit.distance, room.receiver, room.receiver_radius);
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
                crossings.bins.push_back(uint32_t(at / room.speed_of_sound / room.bin_width));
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
        const double sides[3] = {room.size.x, room.size.y, room.size.z};
        Vector3 p = host.point; // a mesh's hit point, lifted off the surface
        if (!room.mesh)
            for (int k = 0; k < 3; ++k)
                p[k] = zarn::min(zarn::max(zarn::fmadd(d[k], hit.distance, o[k]), Float(0.f)), Float(float(sides[k])));
        else
            energy = energy * host.alive;
        model.set(per_lane(walls.absorption, hit.wall), per_lane(walls.scattering, hit.wall));
        Frames frames(hit.normal);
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
