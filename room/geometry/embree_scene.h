/*
 * EmbreeScene: an Embree device and one scene on it, released together. The
 * device runs on the caller's thread: the tracer's own threads share it.
 */
#pragma once

#include <embree3/rtcore.h>
#include <stdexcept>

namespace room {

struct EmbreeScene {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;

    /// Throws std::runtime_error when the library cannot start.
    EmbreeScene() {
        device = rtcNewDevice("threads=1");
        if (!device)
            throw std::runtime_error("cannot start the ray intersection library");
        scene = rtcNewScene(device);
    }
    ~EmbreeScene() {
        if (scene)
            rtcReleaseScene(scene);
        if (device)
            rtcReleaseDevice(device);
    }
    EmbreeScene(const EmbreeScene &) = delete;
    EmbreeScene &operator=(const EmbreeScene &) = delete;
};

} // namespace room
