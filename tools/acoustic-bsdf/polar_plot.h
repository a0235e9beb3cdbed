/*
 * A polar plot of curves over outgoing angles in the plane of incidence, as
 * an SVG document. Angles are measured from the normal (up), positive
 * towards +x; the radius is logarithmic, decades marked by rings. The
 * incident and mirror directions are labelled inside the plot, above the
 * surface line at grazing angles, clear of the angle scale.
 */
#pragma once

#include <string>
#include <vector>

namespace tool {

struct PlotCurve {
    std::string label;
    std::string colour;
    bool dashed = false;
    std::vector<double> values; ///< one per angle; 0 or less is drawn at the centre
};

struct PolarPlot {
    std::string title, subtitle;
    std::vector<double> angles_deg; ///< ascending, within [-90, 90]
    std::vector<PlotCurve> curves;
    double incident_deg = 0; ///< where the sound comes from
    double mirror_deg = 0;   ///< the mirror direction, marked
    double range_db = 0;     ///< the radius spans this far below the largest value (10 dB a ring); 0: 2 to 8 decades
};

std::string render_svg(const PolarPlot &plot);

} // namespace tool
