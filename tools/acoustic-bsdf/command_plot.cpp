#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>

#include "commands.h"
#include "context_options.h"
#include "kelvane/lane_rows.h"
#include "kelvane/variant_dispatch.h"
#include "output_file.h"
#include "polar_plot.h"
#include "scene_parameters.h"
#include "session.h"

namespace tool {
namespace {

constexpr double pi = 3.14159265358979323846;

struct PlotArgs {
    std::string variant = "scalar_acoustic";
    double theta_i = 30, range_db = 0;
    std::string out;
    ContextOptions context;
    std::vector<std::string> parameters;
};

/// Every quarter degree, and densely around the mirror direction, where a
/// narrow lobe would fall between the coarse angles.
std::vector<double> outgoing_angles(double mirror_deg, double lobe_width) {
    std::vector<double> angles;
    // The 721 coarse angles run from -90 to 90 degrees inclusive.
    for (int i = 0; i <= 720; ++i)
        angles.push_back(-90 + i * 0.25);
    // Converts the width from radians to degrees, with a floor that keeps the span above zero. A
    // width of 0.1 gives 5.73 degrees, so the second span below reaches 57.3 degrees to either
    // side in steps of 0.573; the first reaches 3 degrees in steps of 0.03.
    double fine = std::max(lobe_width, 1e-4) * 180 / pi;
    for (double span : {3.0, 10 * fine})
        for (int i = -100; i <= 100; ++i)
            angles.push_back(mirror_deg + span * i / 100);
    // Near grazing incidence the spans pass the horizon: around a mirror angle of -80 degrees even
    // the small one reaches -83, and a wide one goes beyond -90.
    std::erase_if(angles, [](double a) { return a < -90 || a > 90; });
    std::sort(angles.begin(), angles.end());
    // Needs the sorted order, as std::unique drops neighbours alone. The mirror angle itself comes
    // from both spans, at i = 0.
    angles.erase(std::unique(angles.begin(), angles.end()), angles.end());
    return angles;
}

// The angle is measured from +z towards +x, so 30 degrees gives (0.5, 0, 0.866) and a negative
// angle lies on the other side of the normal.
kelvane::Direction in_plane(double angle_deg) {
    double a = angle_deg * pi / 180;
    return {static_cast<float>(std::sin(a)), 0.f, static_cast<float>(std::cos(a))};
}

/// The parameters in effect: the defaults, overridden by the words given.
std::map<std::string, std::string> effective_parameters(const std::vector<std::string> &words) {
    std::map<std::string, std::string> values = {
        {model::absorption_key, number_text(model::default_absorption)},
        {model::scattering_key, number_text(model::default_scattering)},
        {model::specular_lobe_width_key, number_text(model::default_specular_lobe_width)}};
    for (const std::string &w : words)
        values[w.substr(0, w.find('='))] = w.substr(w.find('=') + 1);
    return values;
}

std::vector<PlotCurve> curves_of(const kelvane::EvalResult &r) {
    size_t channels = r.value.front().size();
    // One channel that departs from the first of its row, at one angle, is enough to draw the
    // channels apart. If they agree throughout, a single curve stands for them.
    bool channels_differ = false;
    for (const auto &v : r.value)
        channels_differ |= std::any_of(v.begin(), v.end(), [&](float c) { return c != v[0]; });
    std::vector<PlotCurve> curves;
    const char *colours[] = {"#c0392b", "#27ae60", "#2c6fbb"};
    const char *names[] = {"value (red)", "value (green)", "value (blue)"};
    for (size_t c = 0; c < (channels_differ ? channels : 1); ++c) {
        PlotCurve curve{channels_differ ? names[c] : "reflected value (eval)", channels_differ ? colours[c] : "#2c6fbb", false, {}};
        for (const auto &v : r.value)
            curve.values.push_back(v[c]);
        curves.push_back(curve);
    }
    PlotCurve density{"density (pdf)", "#e67e22", true, {}};
    density.values.assign(r.pdf.begin(), r.pdf.end());
    curves.push_back(density);
    return curves;
}

void run_plot(const GlobalOptions &options, const PlotArgs &args) {
    if (!(args.theta_i >= 0 && args.theta_i < 90))
        throw std::invalid_argument("--theta-i: expected degrees in [0, 90), got " + number_text(args.theta_i));
    if (!(args.range_db >= 0 && args.range_db <= 300))
        throw std::invalid_argument("--range-db: expected decibels in (0, 300], or 0 for the data's range, got " +
                                    number_text(args.range_db));
    kelvane::Properties props = parse_scene_parameters(args.parameters);
    Session session(options.plugin_path);
    kelvane::ref<kelvane::Object> bsdf = session.create(args.variant, props);

    auto parameters = effective_parameters(args.parameters);
    double lobe_width = std::atof(parameters[model::specular_lobe_width_key].c_str());
    std::vector<double> angles = outgoing_angles(-args.theta_i, lobe_width);
    std::vector<kelvane::Direction> wi(angles.size(), in_plane(args.theta_i)), wo;
    for (double a : angles)
        wo.push_back(in_plane(a));
    kelvane::BSDFContext ctx = args.context.context();
    kelvane::EvalResult result = kelvane::eval_lanes(bsdf.get(), ctx, wi, wo);

    PolarPlot plot;
    char title[128];
    std::snprintf(title, sizeof title, "AcousticBSDF (%s), incidence %g\u00b0 from the normal", args.variant.c_str(),
                  args.theta_i);
    plot.title = title;
    for (const auto &[key, value] : parameters)
        plot.subtitle += (plot.subtitle.empty() ? "" : ",  ") + key + " = " + value;
    const char *lobes[] = {"both lobes", "the specular lobe", "the diffuse lobe"}; // context() checked it
    plot.subtitle += ",  component " + std::to_string(args.context.component) + " (" +
                     lobes[args.context.component + 1] + ")";
    if (args.context.flags != ContextOptions().flags)
        plot.subtitle += ",  flags 0x" + args.context.flags;
    plot.range_db = args.range_db;
    plot.angles_deg = angles;
    plot.curves = curves_of(result);
    plot.incident_deg = args.theta_i;
    plot.mirror_deg = -args.theta_i;
    write_atomically(args.out, render_svg(plot), "--out");

    size_t peak = std::max_element(result.pdf.begin(), result.pdf.end()) - result.pdf.begin();
    std::cout << "wrote " << args.out << ": " << angles.size() << " outgoing angles; the density peaks at "
              << angles[peak] << "\u00b0 (" << result.pdf[peak] << ")" << std::endl;
}

} // namespace

void add_plot_command(CLI::App &app, const GlobalOptions &options) {
    auto args = std::make_shared<PlotArgs>();
    CLI::App *cmd = app.add_subcommand(
        "plot", "Draw the reflected value and the density over outgoing angles in the plane of incidence (SVG)");
    cmd->add_option("--theta-i", args->theta_i, "Incidence angle from the normal, degrees in [0, 90)")
        ->capture_default_str();
    cmd->add_option("--out", args->out, "SVG file to write")->required();
    cmd->add_option("--range-db", args->range_db,
                    "Decibels the radius spans below the largest value, 10 a ring (0: the data's range, 2 to 8 decades)")
        ->capture_default_str();
    cmd->add_option("--variant", args->variant, "Variant to use")->capture_default_str();
    args->context.add_to(*cmd);
    cmd->add_option("parameters", args->parameters, "Scene parameters, KEY=VALUE");
    cmd->footer("Examples:\n  acoustic-bsdf plot --theta-i 30 --out out/lobes.svg\n"
                "  acoustic-bsdf plot --theta-i 60 --out out/wide.svg specular_lobe_width=0.2 scattering=0.3");
    cmd->callback([&options, args] { run_plot(options, *args); });
}

} // namespace tool
