// The hybrid (image sources for the purely specular paths up to an order, the tracer for the rest) against
// the tracer alone: the same echogram on average, window by window, and the same decay parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>

#include "room/analysis/echogram_parameters.h"
#include "room/early/early_arrivals.h"
#include "room/early/early_echogram.h"
#include "room/geometry/mesh_builders.h"
#include "room/geometry/mesh_room.h"
#include "room/geometry/shoebox.h"
#include "room_fixture.h"

namespace {

using namespace room_test;

constexpr size_t window_bins = 10, windows = 30; // 10 ms windows over the first 300 ms
constexpr size_t batches = room::ray_batches;

/// The tracer alone and the hybrid, with the same rays: the hybrid's crossings are the pure tracer's but
/// for those of the paths the image sources give.
struct Traces {
    room::TraceResult pure, hybrid;
};

Traces traces(const room::RoomScene &scene, size_t order) {
    room::TraceSettings pure = settings(200000, 1.0, 5, 4), hybrid = pure;
    hybrid.image_source_order = order;
    Traces t{room::trace(manager(), scene, pure), room::trace(manager(), scene, hybrid)};
    room::add_early_arrivals(t.hybrid, room::early_arrivals(manager(), scene, order, 4));
    return t;
}

struct HybridCase {
    const char *name;
    std::function<std::unique_ptr<room::RoomShape>()> shape;
    size_t order;
};

void PrintTo(const HybridCase &c, std::ostream *os) { *os << c.name << " to order " << c.order; }

class Hybrid : public RoomTest, public ::testing::WithParamInterface<HybridCase> {};

// Paired by their rays, hybrid − pure in a window is the image sources' energy less the crossings the hybrid
// leaves out, which estimate it; its standard error comes from the spread of that difference over the 16
// batches (4 s, s their standard deviation). Over 2 rooms × 6 bands × 30 windows, a bound of 7 standard errors
// is Bonferroni's at a family-wise 0.2 % for t with 15 degrees of freedom. The decay parameters of the two
// share their rays too, so the root sum of their two standard errors bounds their difference loosely; 4 of
// them is two-sided 6e-5 each, 0.3 % over the 48 figures.
TEST_P(Hybrid, EchogramAndDecayEqualThePureTracersWithinTheMonteCarloError) {
    std::unique_ptr<room::RoomShape> shape = GetParam().shape();
    // One material in every band, so that the bands share their rays; the air tells them apart.
    room::RoomScene scene = uniform_scene(*shape, uniform_material(0.2, 0.3), {1.5, 1.2, 1.4}, {4.3, 3.6, 1.7}, 0.4);
    scene.set_air(room::AirCondition{20, 30});
    Traces t = traces(scene, GetParam().order);
    const room::PairTrace &pure = t.pure.pairs[0], &hybrid = t.hybrid.pairs[0];
    ASSERT_GT(hybrid.early.size(), 6u);
    for (size_t band = 0; band < scene.bands.size(); ++band) {
        const room::BandEchogram &p = pure.bands[band], &h = hybrid.bands[band];
        for (size_t w = 0; w < windows; ++w) {
            double difference[batches] = {}, total = 0, early = 0;
            uint64_t left_out = 0;
            for (size_t bin = w * window_bins; bin < (w + 1) * window_bins; ++bin) {
                for (size_t b = 0; b < batches; ++b)
                    difference[b] += h.batches[b][bin] - p.batches[b][bin];
                total += h.echogram[bin] - p.echogram[bin];
                left_out += p.hits[bin] - h.hits[bin];
            }
            for (const room::EarlyArrival &a : hybrid.early)
                if (size_t(a.time / 1e-3) / window_bins == w)
                    early += a.energy[band];
            if (early > 0) { // the batches' spread measures the error only where crossings were left out
                ASSERT_GE(left_out, 10u) << "band " << band << ", window " << w << ": too few rays to test";
            }
            double mean = total / batches, square = 0;
            for (double d : difference)
                square += (d - mean) * (d - mean);
            double standard_error = std::sqrt(double(batches) * square / double(batches - 1));
            EXPECT_LE(std::fabs(total), 7 * standard_error + 1e-12 * early)
                << "band " << band << ", " << 10 * w << " ms: image sources " << early << ", difference " << total;
        }
        room::EchogramParameters a = room::echogram_parameters(p, t.pure.bin_width, t.pure.max_time),
                                 b = room::echogram_parameters(h, t.hybrid.bin_width, t.hybrid.max_time);
        for (auto [x, y] : {std::pair{&a.edt, &b.edt}, {&a.t20, &b.t20}, {&a.c80, &b.c80}, {&a.d50, &b.d50}}) {
            ASSERT_TRUE(x->available() && y->available()) << "band " << band;
            EXPECT_LE(std::fabs(x->value - y->value), 4 * std::hypot(x->standard_error, y->standard_error))
                << "band " << band << ": " << x->value << " against " << y->value;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rooms, Hybrid,
    ::testing::Values(HybridCase{"shoebox", [] { return std::make_unique<room::Shoebox>(room::Vec3{6, 5, 3.2}); }, 3},
                      HybridCase{"mesh", [] {
                                     return std::make_unique<room::MeshRoom>(room::box_mesh({6, 5, 3.2}, 2), "box");
                                 }, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// The tracer leaves out a path's crossings only while every reflection so far took the specular lobe and
// there were no more than the order: with scattering 1 nothing is left out but the direct sound.
TEST_F(RoomTest, TheTracerLeavesOutOnlyThePurelySpecularPathsItsOrderCovers) {
    room::Shoebox box({6, 5, 3.2});
    room::RoomScene scene = uniform_scene(box, uniform_material(0.2, 1.0), {1.5, 1.2, 1.4}, {4.3, 3.6, 1.7}, 0.4);
    room::TraceSettings pure = settings(20000, 0.3, 3, 2), hybrid = pure;
    hybrid.image_source_order = 2;
    room::TraceResult a = room::trace(manager(), scene, pure), b = room::trace(manager(), scene, hybrid);
    const room::BandEchogram &p = a.pairs[0].bands[0], &h = b.pairs[0].bands[0];
    EXPECT_GT(p.direct_hits, 0u);
    EXPECT_EQ(h.direct_hits, 0u);
    EXPECT_EQ(h.direct_energy, 0.0);
    for (size_t bin = 0; bin < p.echogram.size(); ++bin) {
        uint64_t direct = bin == size_t(scene.distance(0, 0) / 343 / 1e-3) ? p.direct_hits : 0;
        ASSERT_EQ(p.hits[bin] - h.hits[bin], direct) << "bin " << bin;
    }
}

} // namespace
