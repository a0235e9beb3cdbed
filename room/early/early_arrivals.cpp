#include "room/early/early_arrivals.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "room/acoustics/surface_models.h"
#include "room/early/image_source_tree.h"
#include "room/early/planar_faces.h"
#include "room/early/shoebox_images.h"
#include "room/geometry/mesh_room.h"
#include "room/geometry/shoebox.h"
#include "room/tracing/receiver_scoring.h"
#include "room/tracing/share_tasks.h"
#include "room/tracing/size_scattering.h"

namespace room {
namespace {

constexpr size_t nodes_per_task = 4096;

std::vector<std::vector<SpecularPath>> mesh_paths(const RoomScene &scene, const MeshRoom &room, size_t order,
                                                  unsigned threads) {
    std::vector<PlanarFace> faces = planar_faces(room.mesh());
    std::vector<std::vector<SpecularPath>> pairs(scene.pairs());
    for (size_t s = 0; s < scene.sources.size(); ++s) {
        ImageSourceTree tree(faces, scene.sources[s].position, order);
        size_t chunks = (tree.size() + nodes_per_task - 1) / nodes_per_task, receivers = scene.receivers.size();
        std::vector<std::vector<SpecularPath>> found(chunks * receivers);
        share_tasks(found.size(), threads, [&](size_t task, unsigned) {
            size_t r = task / chunks, from = (task % chunks) * nodes_per_task;
            found[task] = tree.visible_paths(room, scene.receivers[r].position, from, from + nodes_per_task);
        });
        for (size_t task = 0; task < found.size(); ++task) {
            std::vector<SpecularPath> &pair = pairs[s * receivers + task / chunks];
            pair.insert(pair.end(), std::make_move_iterator(found[task].begin()),
                        std::make_move_iterator(found[task].end()));
        }
    }
    return pairs;
}

/// Per reflection of `path`, the sizes and ways on that set its size scattering, d2 taken as the tracer
/// takes it (the mirror reflection's way to the next surface), so that the image sources keep exactly the
/// specular share the tracer leaves out.
std::vector<std::pair<ReflectionSize<double>, double>> reflection_sizes(const SpecularPath &path,
                                                                        const RoomShape &shape,
                                                                        const std::vector<double> &face_sizes) {
    std::vector<std::pair<ReflectionSize<double>, double>> sizes;
    for (size_t k = 1; k + 1 < path.points.size(); ++k) {
        // d1 is the path's own; the ray, started clear of the surface it leaves, finds the face.
        Vec3 from = path.points[k - 1], direction = normalize(path.points[k] - from);
        double incident = length(path.points[k] - from), margin = std::min(segment_end_margin, 0.1 * incident);
        std::optional<Hit> hit = shape.intersect(from + direction * margin, direction);
        if (hit) {
            hit->distance = incident;
            sizes.push_back({reflection_size(face_sizes, *hit, direction), mirror_way_on(shape, *hit, direction)});
        } else { // the path grazes an edge: no size of its own
            sizes.push_back({{0, 0}, 0});
        }
    }
    return sizes;
}

EarlyArrival arrival_of(const SpecularPath &path, const RoomScene &scene, size_t source, const BandValues &air,
                        const SurfaceModels &models, const std::vector<double> &face_sizes) {
    EarlyArrival arrival;
    double distance = path.length();
    arrival.time = distance / scene.speed_of_sound;
    arrival.order = path.order();
    arrival.surfaces = path.materials;
    arrival.direction = path.arrival_direction();
    Vec3 departure = path.departure();
    std::vector<std::pair<ReflectionSize<double>, double>> sizes;
    if (scene.size_scattering)
        sizes = reflection_sizes(path, *scene.shape, face_sizes);
    for (size_t band = 0; band < scene.bands.size(); ++band) {
        double energy = scene.directivity_towards(source, departure, band) * air_factor(air[band], distance) /
                        (4 * M_PI * distance * distance);
        for (size_t k = 0; k < path.order(); ++k)
            energy *= models.specular_reflectance(path.materials[k], band, path.cosines[k]);
        // 1 − s_eff = (1 − s)(1 − s_d): the model's reflectance holds the first factor.
        for (const auto &[size, way_on] : sizes)
            energy *= 1 - size.scattering(scene.bands.exact_centre(band), way_on, scene.speed_of_sound);
        arrival.energy.push_back(energy);
    }
    return arrival;
}

} // namespace

std::vector<std::vector<SpecularPath>> specular_paths(const RoomScene &scene, size_t order, unsigned threads) {
    threads = std::max(1u, threads);
    if (const auto *mesh = dynamic_cast<const MeshRoom *>(scene.shape))
        return mesh_paths(scene, *mesh, order, threads);
    const auto *box = dynamic_cast<const Shoebox *>(scene.shape);
    if (!box)
        throw std::invalid_argument("image sources: expected a shoebox or a mesh room, got " + scene.shape->describe());
    std::vector<std::vector<SpecularPath>> pairs;
    for (const Source &source : scene.sources)
        for (const Receiver &receiver : scene.receivers)
            pairs.push_back(shoebox_paths(box->size(), source.position, receiver.position, order));
    return pairs;
}

std::vector<std::vector<EarlyArrival>> early_arrivals(const kelvane::PluginManager &manager, const RoomScene &scene,
                                                      size_t order, unsigned threads) {
    threads = std::max(1u, threads);
    std::vector<std::vector<SpecularPath>> paths = specular_paths(scene, order, threads);
    std::vector<std::unique_ptr<SurfaceModels>> models; // one set per thread: instances are not shared
    for (unsigned i = 0; i < threads; ++i)
        models.push_back(std::make_unique<SurfaceModels>(manager, scene.materials));
    BandValues air = scene.air_coefficients();
    std::vector<double> face_sizes = scene.size_scattering ? scene.shape->face_sizes() : std::vector<double>{};
    std::vector<std::vector<EarlyArrival>> arrivals(paths.size());
    for (size_t pair = 0; pair < paths.size(); ++pair) {
        arrivals[pair].resize(paths[pair].size());
        share_tasks(paths[pair].size(), threads, [&](size_t i, unsigned worker) {
            arrivals[pair][i] = arrival_of(paths[pair][i], scene, pair / scene.receivers.size(), air, *models[worker],
                                         face_sizes);
        });
        // A path the model reflects nothing of (scattering 1) carries no sound.
        std::erase_if(arrivals[pair], [](const EarlyArrival &a) {
            return std::all_of(a.energy.begin(), a.energy.end(), [](double e) { return e == 0; });
        });
        std::stable_sort(arrivals[pair].begin(), arrivals[pair].end(),
                         [](const EarlyArrival &a, const EarlyArrival &b) { return a.time < b.time; });
    }
    return arrivals;
}

} // namespace room
