/*
 * A measured set of head-related impulse responses, read from a SOFA
 * (AES69) file of the SimpleFreeFieldHRIR convention by libmysofa, at the
 * sample rate of the responses it will filter (libmysofa resamples the set
 * on loading) and normalised in loudness to its frontal direction.
 * Directions are in the listener's frame: x front, y left, z up; a
 * direction between the measured ones gets the inverse-distance blend of
 * its nearest neighbours. The default set is the KEMAR dummy head that
 * Debian's libmysofa installs.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "room/geometry/vec3.h"

namespace room {

/// Where Debian's libmysofa puts its default set (the MIT KEMAR, normal pinna).
inline constexpr const char *default_hrtf_path = "/usr/share/libmysofa/default.sofa";

struct EarResponses {
    std::vector<double> left, right; ///< each with its ear's delay in leading zeros
};

class HrtfSet {
public:
    /// Throws std::invalid_argument naming the file (and `option`, when given) when it is missing, cut
    /// short, of another convention or cannot be brought to `sample_rate`.
    HrtfSet(const std::string &path, double sample_rate, const std::string &option = "");
    ~HrtfSet();
    HrtfSet(const HrtfSet &) = delete;
    HrtfSet &operator=(const HrtfSet &) = delete;

    const std::string &path() const { return m_path; }
    double sample_rate() const { return m_sample_rate; }
    double measured_sample_rate() const { return m_measured_rate; }

    /// The responses of the ears to sound from `direction` (unit, listener's frame). Not for two threads
    /// at once: the set keeps one buffer for its blends.
    EarResponses ears(Vec3 direction) const;

private:
    struct Easy;
    std::string m_path;
    double m_sample_rate = 0, m_measured_rate = 0;
    size_t m_filter_length = 0;
    std::unique_ptr<Easy> m_easy;
};

} // namespace room
