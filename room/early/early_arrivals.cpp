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

EarlyArrival arrival_of(const SpecularPath &path, const RoomScene &scene, size_t source, const BandValues &air,
                        const SurfaceModels &models) {
    EarlyArrival arrival;
    double distance = path.length();
    arrival.time = distance / scene.speed_of_sound;
    arrival.order = path.order();
    arrival.surfaces = path.materials;
    arrival.direction = path.arrival_direction();
    Vec3 departure = path.departure();
    for (size_t band = 0; band < scene.bands.size(); ++band) {
        double energy = scene.directivity_towards(source, departure, band) * air_factor(air[band], distance) /
                        (4 * M_PI * distance * distance);
        for (size_t k = 0; k < path.order(); ++k)
            energy *= models.specular_reflectance(path.materials[k], band, path.cosines[k]);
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
    std::vector<std::vector<EarlyArrival>> arrivals(paths.size());
    for (size_t pair = 0; pair < paths.size(); ++pair) {
        arrivals[pair].resize(paths[pair].size());
        share_tasks(paths[pair].size(), threads, [&](size_t i, unsigned worker) {
            arrivals[pair][i] = arrival_of(paths[pair][i], scene, pair / scene.receivers.size(), air, *models[worker]);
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
