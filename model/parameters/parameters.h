/*
 * The reflection model's parameters as the programs on the host side name
 * them: the plugin's name, each parameter's key and the default the model
 * takes for a key that is not given. The plugin reads the same keys on its
 * own side; here they are written once for the simulator, the tool, the
 * sampling check and the benchmarks.
 */
#pragma once

#include "kelvane/properties.h"

namespace model {

inline constexpr const char *plugin_name = "AcousticBSDF";

inline constexpr const char *absorption_key = "absorption";
inline constexpr const char *scattering_key = "scattering";
inline constexpr const char *specular_lobe_width_key = "specular_lobe_width";

/// The model's lobes by index, as a call's context chooses them; -1 chooses both.
inline constexpr int specular_component = 0, diffuse_component = 1;

inline constexpr double default_absorption = 0.5;
inline constexpr double default_scattering = 0.5;
inline constexpr double default_specular_lobe_width = 0.001;

/// One value of each parameter, for the whole surface.
struct Parameters {
    double absorption = default_absorption;
    double scattering = default_scattering;
    double specular_lobe_width = default_specular_lobe_width;

    /// The properties that build an instance with these values.
    kelvane::Properties properties() const {
        kelvane::Properties props(plugin_name);
        props.set_float(absorption_key, absorption);
        props.set_float(scattering_key, scattering);
        props.set_float(specular_lobe_width_key, specular_lobe_width);
        return props;
    }
};

} // namespace model
