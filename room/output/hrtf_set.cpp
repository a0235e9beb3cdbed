#include "room/output/hrtf_set.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <mysofa.h>
#include <stdexcept>

namespace room {
namespace {

std::string reason(int error) {
    switch (error) {
    case MYSOFA_READ_ERROR: return "expected a SOFA (AES69) file, got one that cannot be read (cut short?)";
    case MYSOFA_INVALID_FORMAT: return "expected a SOFA (AES69) file, got another format or one cut short";
    case MYSOFA_UNSUPPORTED_FORMAT: return "expected a SOFA (AES69) file, got one in a layout libmysofa does not read";
    case MYSOFA_NO_MEMORY: return "not enough memory to read it";
    case MYSOFA_INVALID_ATTRIBUTES:
        return "expected the convention SimpleFreeFieldHRIR of head-related impulse responses, got another";
    case MYSOFA_ONLY_THE_SAME_SAMPLING_RATE_SUPPORTED: return "it holds responses at more than one sample rate";
    default: return "expected head-related impulse responses for two ears, got a set libmysofa refuses (error " +
                    std::to_string(error) + ")";
    }
}

/// The sample rate the set was measured at, or 0 when the file cannot be read at all.
double measured_rate(const std::string &path, int &error) {
    MYSOFA_HRTF *hrtf = mysofa_load(path.c_str(), &error);
    if (!hrtf)
        return 0;
    double rate = hrtf->DataSamplingRate.elements > 0 ? hrtf->DataSamplingRate.values[0] : 0;
    if (error == MYSOFA_OK)
        error = mysofa_check(hrtf);
    if (error == MYSOFA_OK && hrtf->R != 2)
        error = MYSOFA_INVALID_RECEIVER_POSITIONS;
    mysofa_free(hrtf);
    return rate;
}

} // namespace

struct HrtfSet::Easy {
    MYSOFA_EASY *easy = nullptr;
    ~Easy() { mysofa_close(easy); }
};

HrtfSet::HrtfSet(const std::string &path, double sample_rate, const std::string &option)
    : m_path(path), m_sample_rate(sample_rate), m_easy(std::make_unique<Easy>()) {
    std::string prefix = (option.empty() ? "" : option + ": ") + path + ": ";
    std::error_code status;
    if (!std::filesystem::exists(path, status))
        throw std::invalid_argument(prefix + "expected a SOFA file of head-related impulse responses, found no such "
                                             "file" + (path == default_hrtf_path ? " (install Debian's libmysofa1)" : ""));
    if (!std::filesystem::is_regular_file(path, status))
        throw std::invalid_argument(prefix + "expected a SOFA file, found a folder or device");
    int error = MYSOFA_OK;
    m_measured_rate = measured_rate(path, error);
    if (error != MYSOFA_OK)
        throw std::invalid_argument(prefix + reason(error));
    int length = 0;
    m_easy->easy = mysofa_open(path.c_str(), float(sample_rate), &length, &error);
    if (!m_easy->easy || error != MYSOFA_OK)
        throw std::invalid_argument(prefix + "cannot bring the set from " + std::to_string(long(m_measured_rate)) +
                                    " Hz to " + std::to_string(long(sample_rate)) + " Hz: " + reason(error));
    m_filter_length = size_t(length);
}

HrtfSet::~HrtfSet() = default;

EarResponses HrtfSet::ears(Vec3 direction) const {
    std::vector<float> left(m_filter_length), right(m_filter_length);
    float delay_left = 0, delay_right = 0;
    mysofa_getfilter_float(m_easy->easy, float(direction.x), float(direction.y), float(direction.z), left.data(),
                           right.data(), &delay_left, &delay_right);
    auto with_delay = [&](const std::vector<float> &ir, float delay) {
        std::vector<double> out(size_t(std::lround(std::max(0.0f, delay) * m_sample_rate)), 0.0);
        out.insert(out.end(), ir.begin(), ir.end());
        return out;
    };
    return {with_delay(left, delay_left), with_delay(right, delay_right)};
}

} // namespace room
