#include "configuration.h"

#include <cmath>
#include <cstdio>

#include "model/parameters/parameters.h"

namespace validation {

kelvane::Properties Configuration::properties() const {
    return model::Parameters{absorption, scattering, width}.properties();
}

kelvane::BSDFContext Configuration::context() const {
    kelvane::BSDFContext ctx;
    // A negative component sets every bit of the mask value, which selects both lobes.
    ctx.component = component < 0 ? 0xFFFFFFFFu : uint32_t(component);
    return ctx;
}

std::array<double, 3> Configuration::incident() const {
    // The result is a unit vector: 60 degrees gives about (0.866, 0, 0.5).
    double theta = incidence_deg * 3.14159265358979323846 / 180;
    return {std::sin(theta), 0.0, std::cos(theta)};
}

uint64_t Configuration::seed() const {
    // FNV-1a of the parameters, not of the variant
    char text[96];
    // The text is the hash input, so changing its format or order changes every seed. The sample
    // count is left out as well, so runs of different length share a seed.
    std::snprintf(text, sizeof text, "%g %g %g %d", width, scattering, incidence_deg, component);
    uint64_t hash = 14695981039346656037ull;
    for (const char *c = text; *c; ++c)
        hash = (hash ^ uint64_t(uint8_t(*c))) * 1099511628211ull;
    return hash;
}

std::string Configuration::label() const {
    char text[128];
    std::snprintf(text, sizeof text, "width=%g scattering=%g theta_i=%g component=%d", width, scattering,
                  incidence_deg, component);
    return text;
}

std::vector<Configuration> full_grid(const std::vector<std::string> &variants, uint64_t samples) {
    // Where the lobe width or the scattering value cannot change the drawn
    // directions (diffuse lobe only), one of each suffices.
    std::vector<Configuration> grid;
    // Lobes narrower than 0.05 switch the chi-square test off; quick_grid repeats this threshold,
    // so the two must change together.
    auto add = [&](const std::string &variant, double width, double scattering, double incidence, int component) {
        grid.push_back({variant, width, scattering, incidence, component, samples, width >= 0.05});
    };
    // Each variant gets 4 incidences times (7 widths times 3 cases, plus 2 diffuse cases), 92
    // configurations.
    for (const std::string &variant : variants)
        for (double incidence : {0.0, 30.0, 60.0, 85.0}) {
            for (double width : {0.001, 0.01, 0.05, 0.1, 0.2, 0.5, 1.0}) {
                add(variant, width, 0.0, incidence, -1);
                add(variant, width, 0.3, incidence, -1);
                add(variant, width, 0.3, incidence, 0);
            }
            add(variant, 0.1, 1.0, incidence, -1);
            add(variant, 0.1, 0.3, incidence, 1);
        }
    return grid;
}

// Nine hand-picked cases per variant, which still touch all four incidences of the full grid and
// each component choice. Only the first, of width 0.001, goes without the chi-square test.
std::vector<Configuration> quick_grid(const std::vector<std::string> &variants, uint64_t samples) {
    struct Part {
        double width, scattering, incidence;
        int component;
    } parts[] = {{0.001, 0.3, 30, -1}, {0.05, 0.0, 0, -1}, {0.1, 0.3, 60, -1}, {0.2, 0.3, 30, 0},
                 {0.1, 0.3, 85, -1},   {1.0, 0.3, 30, -1}, {0.1, 1.0, 30, -1}, {0.5, 0.3, 60, 1},
                 {1.0, 0.0, 60, -1}};
    std::vector<Configuration> grid;
    for (const std::string &variant : variants)
        for (Part p : parts)
            grid.push_back({variant, p.width, p.scattering, p.incidence, p.component, samples, p.width >= 0.05});
    return grid;
}

} // namespace validation
