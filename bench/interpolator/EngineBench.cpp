// Samples through the collection engine, live and re-interpolated, beside the
// floor measured in the same run: the geodesy calls the engine makes for those
// samples (one forward projection per fix, two inverse ones per row), alone.
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "interpolator/Collect.h"
#include "interpolator/Interpolator.h"
#include "interpolator/geodesy/Geodesy.h"
#include "interpolator/geodesy/Utm.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <unistd.h>

namespace {
constexpr double T0 = 1700000000000.0;
constexpr int RATE_HZ = 100;

// The meridian agrees with the 3.0 given to SetUtmParameters and CCollect and with the longitude
// of the fixes.
struct Device : CInterpolator
{
    double GetCentralMeridian() const override { return 3.0; }
};

// The steady clock cannot jump when the system time is adjusted.
double Seconds(std::chrono::steady_clock::time_point t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One fix a second moving north at about 2 m/s, RATE_HZ samples a second.
double RunEngine(int samples, bool reinterpolating)
{
    CDeviceArray survey;
    survey.m_reinterpolating = reinterpolating ? 1 : 0;
    // The open survey is a global pointer to this local object, so it must be cleared before the
    // function returns.
    SetOpenSurvey(&survey);
    SetUtmParameters(3.0, WGS84_A, 298.257223563);
    Device dev;
    auto e = std::make_unique<CCollect>(2048, 4, 3.0, 2000000, 32000, 65535, 2048, "gps", 2, 16, 8, 32000, 65535,
                                        2048, "magn", 33554432, 0);
    e->m_device = &dev;
    e->m_gridMode = e->m_geographic = 1;
    e->m_falseEasting = 500000.0;
    e->SetChannelCodes(3, 1, 2);
    e->CommitSensorTable(0);
    // The process id keeps benchmarks running at the same time from writing to one file.
    const std::string path = "/tmp/varnok_engine_bench_" + std::to_string(::getpid()) + ".int";
    std::FILE* f = std::fopen(path.c_str(), "wb+");
    e->SetOutputFile(f, 0);
    const auto t0 = std::chrono::steady_clock::now();
    // One second more than the quotient: 100000 samples give 1001 seconds, hence 100100
    // magnetometer samples.
    const int seconds = samples / RATE_HZ + 1;
    // The bound is inclusive to add a closing fix, so the last second of samples also lies between
    // two fixes.
    for (int s = 0; s <= seconds; ++s) {
        const double fix[6] = {3.0, 50.0 + 0.00002 * s, 1, 8, 10, 0};
        e->AddSample(CCollect::STREAM_GPS, T0 + s * 1000.0, 6, fix);
        for (int q = 0; q < RATE_HZ && s < seconds; ++q) {
            const double v[4] = {48000.0 + q, 1.0, 6.0, 2.0};
            e->AddSample(CCollect::STREAM_MAGN, T0 + s * 1000.0 + q * (1000.0 / RATE_HZ), 4, v);
            // Draining after every eighth sample gives 12 drains a second; the call after the loop
            // follows the remaining four samples.
            if (q % 8 == 7)
                e->DrainOnce();
        }
        e->DrainOnce();
    }
    // The time is taken before the output is detached and the file removed, so that cleanup is not
    // counted.
    const double dt = Seconds(t0);
    e->SetOutputFile(nullptr, 0);
    std::remove(path.c_str());
    SetOpenSurvey(nullptr);
    return dt;
}

double RunFloor(int samples)
{
    SetUtmParameters(3.0, WGS84_A, 298.257223563);
    double sink = 0;
    const auto t0 = std::chrono::steady_clock::now();
    const int seconds = samples / RATE_HZ + 1;
    // Same loop bounds as RunEngine, so for 100000 samples this makes 1002 forward and 200200
    // inverse projections.
    for (int s = 0; s <= seconds; ++s) {
        double x, y, k;
        GeoToUtm(50.0 + 0.00002 * s, 3.0, x, y, k);
        sink += x + y;
        for (int q = 0; q < RATE_HZ && s < seconds; ++q) {
            double lat, lon;
            // The q term shifts the northing by a centimetre per row, so the inverse calls get
            // changing arguments; the second call lies 10 m further south.
            UtmToGeographic(0.0, y * 0.9996 - q * 0.01, 0.9996, lat, lon);
            sink += lat;
            UtmToGeographic(0.0, y * 0.9996 - 10.0 - q * 0.01, 0.9996, lat, lon);
            sink += lon;
        }
    }
    // Results of both conversions feed the sum, and using it here keeps the loop from being
    // optimised away.
    benchmark::DoNotOptimize(sink);
    return Seconds(t0);
}

// engine and floor are seconds. An engine time of 2 s over a floor of 0.5 s reports 4, so a larger
// ratio is worse.
void Report(benchmark::State& state, int samples, double engine, double floor)
{
    state.counters["samples"] = samples;
    state.counters["engine_samples_per_s"] = samples / engine;
    state.counters["floor_samples_per_s"] = samples / floor;
    state.counters["engine_over_floor"] = engine / floor;
}
}

static void BM_EngineLiveVsGeodesyFloor(benchmark::State& state)
{
    const int samples = static_cast<int>(state.range(0));
    double engine = 0, floor = 0;
    // Engine and floor both run inside the timed loop, so the benchmark's own time is their sum;
    // the counters tell them apart. Only the last iteration's values are kept, which suits
    // Iterations(1).
    for (auto _ : state) {
        engine = RunEngine(samples, false);
        floor = RunFloor(samples);
    }
    Report(state, samples, engine, floor);
}
BENCHMARK(BM_EngineLiveVsGeodesyFloor)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

static void BM_Reinterpolate1MVsGeodesyFloor(benchmark::State& state)
{
    const int samples = 1000000;
    double engine = 0, floor = 0;
    for (auto _ : state) {
        // Differs from the live run only in the survey's m_reinterpolating flag and the sample
        // count.
        engine = RunEngine(samples, true);
        floor = RunFloor(samples);
    }
    Report(state, samples, engine, floor);
}
BENCHMARK(BM_Reinterpolate1MVsGeodesyFloor)->Iterations(1)->Unit(benchmark::kMillisecond);
