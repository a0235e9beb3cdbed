/*
 * The frequency bands of a simulation, a value of the scene: octave bands
 * (63 Hz to 8 kHz) or third-octave bands (100 Hz to 5 kHz), each known by its
 * nominal centre (IEC 61260-1: 125, 160, 200, ...) and computed at its exact
 * base-ten midband frequency 1000 · 10^(k/10) Hz, k counting third octaves
 * from 1 kHz. A value per band is a BandValues, in the set's order.
 *
 * Values given for other bands than the chosen ones map onto them: a band
 * takes its own value; a third octave takes the octaves' values
 * interpolated linearly in log frequency between the octave centres around
 * it (held beyond the first and the last), so that neighbouring thirds do
 * not step; an octave takes the mean of its three third octaves.
 */
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace room {

using BandValues = std::vector<double>;

class BandSet {
public:
    enum class Width { octave, third };

    /// The octaves from `from` to `to` Hz (nominal centres), by default the six of 125 Hz to 4 kHz.
    static BandSet octaves(double from = 125, double to = 4000);
    /// The third octaves from `from` to `to` Hz, by default all of 100 Hz to 5 kHz.
    static BandSet thirds(double from = 100, double to = 5000);
    /// "octave" (125 Hz to 4 kHz), "third" (100 Hz to 5 kHz), "octave:63-8000", "third:200-2000", or a
    /// list of nominal centres of one width ("125,250,500"). Throws std::invalid_argument naming `option`.
    static BandSet parse(const std::string &text, const std::string &option = "--bands");
    /// The bands of these nominal centres, rising, all octaves or else all third octaves; throws
    /// std::invalid_argument naming `where` when they are not.
    static BandSet of_centres(const std::vector<double> &centres, const std::string &where);
    /// The bands a list of `count` values is given for: 6 the octaves 125 Hz to 4 kHz, 8 those of 63 Hz to
    /// 8 kHz, 18 the third octaves 100 Hz to 5 kHz; none for any other count.
    static std::optional<BandSet> of_list(size_t count);

    size_t size() const { return m_steps.size(); }
    Width width() const { return m_width; }
    /// The nominal centre in Hz, as bands are named: 63, 125, ..., 3150.
    double centre(size_t band) const;
    /// The exact midband frequency in Hz, at which frequency-dependent figures are computed.
    double exact_centre(size_t band) const;
    /// The band's edges in Hz.
    double lower_edge(size_t band) const;
    double upper_edge(size_t band) const;
    /// The band whose nominal centre is `hz`.
    std::optional<size_t> find(double hz) const;
    /// "octave bands 125 Hz to 4 kHz" or "third-octave bands ...".
    std::string describe() const;
    /// The nominal centres, "125, 250, 500".
    std::string list() const;
    /// "125 Hz", "1.25 kHz".
    std::string name(size_t band) const;
    /// Third-octave steps from 1 kHz, one per band.
    const std::vector<int> &steps() const { return m_steps; }

    bool operator==(const BandSet &other) const = default;

private:
    BandSet(Width width, std::vector<int> steps) : m_width(width), m_steps(std::move(steps)) {}

    Width m_width = Width::octave;
    std::vector<int> m_steps;
};

/// `value` in every band of `bands`.
BandValues all_bands(double value, const BandSet &bands = BandSet::octaves());

/// The values of `bands` from `values` given as one number for every band, or one per band of the six
/// octaves 125 Hz to 4 kHz, the eight of 63 Hz to 8 kHz, or the eighteen third octaves of 100 Hz to 5 kHz
/// (mapped as described above). Throws std::invalid_argument naming `where` when they cannot.
BandValues map_band_values(const std::vector<double> &values, const BandSet &bands, const std::string &where);
/// The same from values given for the bands `given`.
BandValues map_band_values(const BandSet &given, const std::vector<double> &values, const BandSet &bands,
                           const std::string &where);

/// Every form BandSet::parse takes, in words, for a --help: "octave (125 Hz to 4 kHz), third (...), ...".
std::string band_set_forms();

/// Whether values given as a list of `count` map onto `bands` by interpolation: octaves onto thirds.
bool interpolates_octaves(size_t count, const BandSet &bands);

/// The note that says so: "octave values are interpolated onto the third-octave bands, ...".
std::string octave_interpolation_note();

/// Whether `count` values can be given for a per-band input: one for every band, or a list that
/// BandSet::of_list names the bands of (6, 8 or 18).
bool band_value_count(size_t count);
/// What a per-band input takes, in words, for errors: "one number or six numbers (...), eight (...) or
/// eighteen (...)"; with `list`, "a number or a list of six numbers ...", as a JSON value gives it.
std::string band_values_expected(bool list = false);

} // namespace room
