/*
 * Rooms drawn at random for datasets: shoeboxes and prisms over convex
 * polygons, their materials (absorption per octave band and scattering per
 * surface group), and sources and receivers away from the walls and from
 * each other, within ranges a small JSON file gives (every key optional):
 *
 *   key                default        what
 *   shoebox_share      0.5            the share of shoeboxes; the rest are polygons
 *   length_m           [3, 20]        the room's extent along x
 *   width_m            [3, 15]        along y
 *   height_m           [2.5, 6]       along z
 *   corners            [5, 8]         of a polygon (whole numbers)
 *   absorption         [0.02, 0.5]    per surface group and octave band, 125 Hz to 4 kHz
 *   scattering         [0.05, 1]      per surface group
 *   sources            [1, 1]         how many (whole numbers)
 *   receivers          [1, 3]
 *   wall_distance_m    0.5            the least distance of a position from a surface
 *   source_distance_m  1              the least distance of a receiver from a source
 *   rays               10000          per source
 *   wav                0              a sample rate for impulse responses (0: none)
 *
 * Room i depends only on the seed and i, so the first rooms of a larger
 * draw are those of a smaller one; values are rounded to millimetres and
 * thousandths, so that the drawn jobs read back exactly.
 */
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "room/batch/job.h"

namespace room {

struct RoomRanges {
    using Range = std::pair<double, double>;
    double shoebox_share = 0.5;
    Range length{3, 20}, width{3, 15}, height{2.5, 6};
    Range corners{5, 8};
    Range absorption{0.02, 0.5}, scattering{0.05, 1};
    Range sources{1, 1}, receivers{1, 3};
    double wall_distance = 0.5, source_distance = 1;
    uint64_t rays = 10000;
    double wav = 0;
};

/// Throws std::invalid_argument naming the file and key when a range is not one.
RoomRanges load_room_ranges(const std::string &path);
RoomRanges parse_room_ranges(const std::string &text, const std::string &where);

/// The job of room `index` (from 0) of the draw with `seed`.
nlohmann::json random_job(uint64_t seed, size_t index, const RoomRanges &ranges);

/// Throws std::invalid_argument "--random: ..." when `count` rooms and their index entries would not fit in
/// the memory available: a batch holds every job it runs.
void check_listable(size_t count);

/// `count` rooms: ids room-000001, ...; throws as check_listable does.
std::vector<Job> random_jobs(size_t count, uint64_t seed, const RoomRanges &ranges);

/// The jobs as a JSONL file that runs them again.
std::string jobs_jsonl(const std::vector<Job> &jobs);

} // namespace room
