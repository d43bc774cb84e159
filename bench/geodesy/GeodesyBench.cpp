// Per-call cost of the conversions the interpolator makes for every sample.
#include "interpolator/geodesy/Geodesy.h"
#include "interpolator/geodesy/Utm.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <vector>

namespace {
// Degrees to radians, with pi taken as 4 * atan(1). The geodesic calls are given radians, while
// GeoToUtm is given the track's degrees.
const double RAD = 4.0 * std::atan(1.0) / 180.0;

// 1024 wavy positions around 54 N, 8 E. The count is a power of two so that the benchmarks can
// wrap with & 1023; changing it means changing those masks.
struct Track
{
    std::vector<double> lat, lon;
    Track()
    {
        for (int i = 0; i < 1024; ++i) {
            lat.push_back(54.0 + 0.001 * i + 0.3 * std::sin(i * 0.1));
            lon.push_back(8.0 + 0.0015 * i + 0.2 * std::cos(i * 0.07));
        }
    }
};
// Built during static initialisation, so no benchmark pays for it.
const Track g_track;
}

static void BM_GeodesicInverse_Short(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state) {
        // Neighbouring points give short lines, except at i = 1023, where b wraps to 0 and joins
        // the track's two ends.
        const std::size_t a = i & 1023, b = (i + 1) & 1023;
        double faz, baz, s;
        GeodesicInverse(g_track.lat[a] * RAD, g_track.lon[a] * RAD, g_track.lat[b] * RAD, g_track.lon[b] * RAD,
                        faz, baz, s, WGS84_A, WGS84_F);
        // Marking the result as used keeps the compiler from dropping the call.
        benchmark::DoNotOptimize(s);
        ++i;
    }
}
BENCHMARK(BM_GeodesicInverse_Short);

static void BM_GeodesicInverse_Long(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t a = i & 1023;
        double faz, baz, s;
        // The far end is fixed at 20 S, 100 E, so every line is intercontinental.
        GeodesicInverse(g_track.lat[a] * RAD, g_track.lon[a] * RAD, -20.0 * RAD, 100.0 * RAD, faz, baz, s,
                        WGS84_A, WGS84_F);
        benchmark::DoNotOptimize(s);
        ++i;
    }
}
BENCHMARK(BM_GeodesicInverse_Long);

static void BM_GeodesicDirect(benchmark::State& state)
{
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t a = i & 1023;
        double lat2, lon2, baz;
        GeodesicDirect(g_track.lat[a] * RAD, g_track.lon[a] * RAD, lat2, lon2, 0.7, baz, 350.0, WGS84_A, WGS84_F);
        benchmark::DoNotOptimize(lat2);
        ++i;
    }
}
BENCHMARK(BM_GeodesicDirect);

static void BM_GeoToUtm(benchmark::State& state)
{
    // The projection setup is shared state that the conversion calls rely on, so it is done once
    // before the timed loop.
    SetUtmParameters(9.0, 6378137.0, 298.257223563);
    std::size_t i = 0;
    for (auto _ : state) {
        const std::size_t a = i & 1023;
        double x, y, k;
        GeoToUtm(g_track.lat[a], g_track.lon[a], x, y, k);
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        ++i;
    }
}
BENCHMARK(BM_GeoToUtm);

static void BM_UtmToGeographic(benchmark::State& state)
{
    SetUtmParameters(9.0, 6378137.0, 298.257223563);
    std::size_t i = 0;
    for (auto _ : state) {
        // x runs from -200000 to 823000 in steps of 1000, while y repeats every 512 calls, from
        // 5990000 to 5995110.
        const double x = 1000.0 * static_cast<double>(i & 1023) - 200000.0, y = 5990000.0 + 10.0 * (i & 511);
        double lat, lon;
        UtmToGeographic(x, y, 0.9996, lat, lon);
        benchmark::DoNotOptimize(lat);
        ++i;
    }
}
BENCHMARK(BM_UtmToGeographic);
