#include "room/batch/random_rooms.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "files/json_file.h"
#include "room/output/impulse_response.h"
#include "room/tracing/random.h"
#include "room/tracing/trace_plan.h"

namespace room {
namespace {

using nlohmann::json;

constexpr uint64_t drawing_stream = 0x524f4f4d53ull; // apart from every ray's stream
constexpr int position_tries = 10000;

/// To thousandths, as the nearest double to the decimal, so that the JSON reads "0.175", not "0.17500000000000002".
double rounded(double x) { return std::round(x * 1000) / 1000; }

double uniform(RayRandom &random, RoomRanges::Range range) {
    return range.first + (range.second - range.first) * random.next_double();
}

int whole(RayRandom &random, RoomRanges::Range range) {
    int low = int(range.first), high = int(range.second);
    return low + int(random.next() % uint64_t(high - low + 1));
}

/// A floor plan: a convex polygon inside [0, length] × [0, width], counter-clockwise, its corners on the
/// inscribed ellipse at angles jittered about even steps.
std::vector<std::pair<double, double>> convex_polygon(RayRandom &random, int corners, double length, double width) {
    std::vector<std::pair<double, double>> polygon;
    double step = 2 * M_PI / corners;
    for (int k = 0; k < corners; ++k) {
        double angle = step * (k + 0.7 * (random.next_double() - 0.5));
        polygon.push_back({rounded(length / 2 * (1 + std::cos(angle))), rounded(width / 2 * (1 + std::sin(angle)))});
    }
    return polygon;
}

/// The distance from (x, y) to the segment a-b, negative when the point lies to its right (outside a
/// counter-clockwise polygon).
double signed_edge_distance(double x, double y, std::pair<double, double> a, std::pair<double, double> b) {
    double ex = b.first - a.first, ey = b.second - a.second, len = std::hypot(ex, ey);
    return (ex * (y - a.second) - ey * (x - a.first)) / len;
}

struct Footprint {
    double length, width, height;
    std::vector<std::pair<double, double>> polygon; ///< empty: the box

    /// Whether (x, y) lies inside, at least `margin` from every wall.
    bool holds(double x, double y, double margin) const {
        if (polygon.empty())
            return x >= margin && x <= length - margin && y >= margin && y <= width - margin;
        for (size_t i = 0; i < polygon.size(); ++i)
            if (signed_edge_distance(x, y, polygon[i], polygon[(i + 1) % polygon.size()]) < margin)
                return false;
        return true;
    }
};

json draw_point(RayRandom &random, const Footprint &room, const RoomRanges &r, const std::vector<json> &away_from,
                size_t index) {
    double d = r.wall_distance;
    for (int attempt = 0; attempt < position_tries; ++attempt) {
        double x = rounded(room.length * random.next_double()), y = rounded(room.width * random.next_double());
        double z = rounded(d + (room.height - 2 * d) * random.next_double());
        if (!room.holds(x, y, d))
            continue;
        bool apart = std::all_of(away_from.begin(), away_from.end(), [&](const json &p) {
            return std::hypot(x - p[0].get<double>(), y - p[1].get<double>(), z - p[2].get<double>()) >=
                   r.source_distance;
        });
        if (apart)
            return json::array({x, y, z});
    }
    throw std::invalid_argument("--random: room " + std::to_string(index + 1) +
                                " has no room for its positions; give larger rooms or smaller distances");
}

json material(RayRandom &random, const RoomRanges &r) {
    json absorption = json::array();
    for (int band = 0; band < 6; ++band)
        absorption.push_back(rounded(uniform(random, r.absorption)));
    return {{"absorption", absorption}, {"scattering", rounded(uniform(random, r.scattering))}};
}

RoomRanges::Range range_of(const json &v, const std::string &at, double least, double most, bool whole_numbers) {
    bool pair = v.is_array() && v.size() == 2 && v[0].is_number() && v[1].is_number();
    bool ok = pair && v[0].get<double>() >= least && v[1].get<double>() <= most &&
              v[0].get<double>() <= v[1].get<double>();
    if (ok && whole_numbers)
        ok = v[0].get<double>() == std::floor(v[0].get<double>()) && v[1].get<double>() == std::floor(v[1].get<double>());
    if (!ok) {
        char bounds[96];
        std::snprintf(bounds, sizeof bounds, "%g to %g", least, most);
        throw std::invalid_argument(at + ": expected a range [low, high] of " +
                                    (whole_numbers ? "whole numbers " : "numbers ") + "from " + bounds + ", got " +
                                    v.dump());
    }
    return {v[0].get<double>(), v[1].get<double>()};
}

double number_of(const json &v, const std::string &at, double least, double most) {
    if (!v.is_number() || !(v.get<double>() >= least && v.get<double>() <= most)) {
        char bounds[96];
        std::snprintf(bounds, sizeof bounds, "%g to %g", least, most);
        throw std::invalid_argument(at + ": expected a number from " + std::string(bounds) + ", got " + v.dump());
    }
    return v.get<double>();
}

/// 0 (no impulse responses) or a whole sample rate that the synthesis takes.
double sample_rate_or_none(const json &v, const std::string &at) {
    double rate = v.is_number() ? v.get<double>() : -1;
    if (rate != 0 && (rate != std::floor(rate) || !(rate >= lowest_sample_rate && rate <= highest_sample_rate)))
        throw std::invalid_argument(at + ": expected 0 or " + sample_rate_range() + ", got " + v.dump());
    return rate;
}

} // namespace

RoomRanges parse_room_ranges(const std::string &text, const std::string &where) {
    json document = parse_json(text, where);
    if (!document.is_object())
        throw std::invalid_argument(where + ": expected an object of ranges");
    RoomRanges r;
    for (const auto &[key, v] : document.items()) {
        std::string at = where + ": " + key;
        if (key == "shoebox_share")
            r.shoebox_share = number_of(v, at, 0, 1);
        else if (key == "length_m")
            r.length = range_of(v, at, 0.5, 1000, false);
        else if (key == "width_m")
            r.width = range_of(v, at, 0.5, 1000, false);
        else if (key == "height_m")
            r.height = range_of(v, at, 0.5, 1000, false);
        else if (key == "corners")
            r.corners = range_of(v, at, 3, 64, true);
        else if (key == "absorption")
            r.absorption = range_of(v, at, 0, 1, false);
        else if (key == "scattering")
            r.scattering = range_of(v, at, 0, 1, false);
        else if (key == "sources")
            r.sources = range_of(v, at, 1, 100, true);
        else if (key == "receivers")
            r.receivers = range_of(v, at, 1, 100, true);
        else if (key == "wall_distance_m")
            r.wall_distance = number_of(v, at, 0, 100);
        else if (key == "source_distance_m")
            r.source_distance = number_of(v, at, 0, 1000);
        else if (key == "rays")
            r.rays = uint64_t(number_of(v, at, 1, 1e12));
        else if (key == "wav")
            r.wav = sample_rate_or_none(v, at);
        else
            throw std::invalid_argument(at + ": unknown key; expected shoebox_share, length_m, width_m, height_m, "
                                             "corners, absorption, scattering, sources, receivers, wall_distance_m, "
                                             "source_distance_m, rays or wav");
    }
    if (r.absorption.first <= 0 && r.absorption.second <= 0)
        throw std::invalid_argument(where + ": absorption: expected some absorption, or the rooms never decay");
    double smallest = std::min({r.length.first, r.width.first, r.height.first});
    if (!(smallest > 2 * r.wall_distance))
        throw std::invalid_argument(where + ": wall_distance_m: expected less than half the smallest room size (" +
                                    std::to_string(smallest) + " m)");
    return r;
}

RoomRanges load_room_ranges(const std::string &path) {
    return parse_room_ranges(read_text_file(path, path + ": cannot read the ranges file"), path);
}

json random_job(uint64_t seed, size_t index, const RoomRanges &r) {
    RayRandom random(seed, drawing_stream, index);
    char id[32];
    std::snprintf(id, sizeof id, "room-%06zu", index + 1);
    json job = {{"id", id}};
    Footprint room{rounded(uniform(random, r.length)), rounded(uniform(random, r.width)),
                   rounded(uniform(random, r.height)), {}};
    json materials = json::object();
    if (random.next_double() < r.shoebox_share) {
        job["shoebox"] = {room.length, room.width, room.height};
        for (const char *wall : {"x_min", "x_max", "y_min", "y_max", "floor", "ceiling"})
            materials[wall] = material(random, r);
    } else {
        room.polygon = convex_polygon(random, whole(random, r.corners), room.length, room.width);
        job["polygon"] = json::array();
        for (auto [x, y] : room.polygon)
            job["polygon"].push_back({x, y});
        job["height"] = room.height;
        for (const char *group : {"floor", "ceiling", "walls"})
            materials[group] = material(random, r);
    }
    job["materials"] = materials;
    std::vector<json> sources, receivers;
    int source_count = whole(random, r.sources), receiver_count = whole(random, r.receivers);
    for (int s = 0; s < source_count; ++s)
        sources.push_back(draw_point(random, room, r, {}, index));
    for (int m = 0; m < receiver_count; ++m)
        receivers.push_back(draw_point(random, room, r, sources, index));
    job["sources"] = sources;
    job["receivers"] = receivers;
    job["rays"] = r.rays;
    job["seed"] = random.next() >> 33;
    if (r.wav > 0)
        job["wav"] = uint64_t(r.wav);
    return job;
}

void check_listable(size_t count) {
    // Measured: 20000 drawn rooms and their index entries held 570 MB more than one.
    const double bytes_per_room = 30e3;
    size_t available = available_memory_bytes();
    if (available == 0 || double(count) * bytes_per_room <= double(available))
        return;
    throw std::invalid_argument("--random: " + std::to_string(count) + " rooms need about " +
                                memory_text(double(count) * bytes_per_room) +
                                " to hold with their index entries (about 30 kB each), and " +
                                memory_text(double(available)) + " is available: draw at most " +
                                std::to_string(size_t(double(available) / bytes_per_room)) + " at once");
}

std::vector<Job> random_jobs(size_t count, uint64_t seed, const RoomRanges &ranges) {
    check_listable(count);
    std::vector<Job> jobs;
    for (size_t i = 0; i < count; ++i) {
        json content = random_job(seed, i, ranges);
        jobs.push_back(job_from_json(content, 0, "--random " + content["id"].get<std::string>(), "."));
    }
    return jobs;
}

std::string jobs_jsonl(const std::vector<Job> &jobs) {
    std::string text;
    for (const Job &job : jobs)
        text += job.content.dump() + "\n";
    return text;
}

} // namespace room
