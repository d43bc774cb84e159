// What deciding a played-back survey's instants and lines costs: a magnetometer
// and the interpolator at 20 or 50 Hz and a GPS at 2 Hz, 200 lines of 15 s,
// 3 s apart (400 line records, 120,000 or 300,000 records); away from any
// change of the zone, in the hour New York repeats as daylight saving ends
// (all in one pass, so nothing tells which), and with the clock set back 10 s
// before every line. The floor: sorting the same records by their stamps
// alone, the least any ordering of them costs.
#include "devices/recording/SurveyInstants.h"
#include "platform/DataFileIndex.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

// 1 November 2026, 01:00 EST: the second pass of New York's repeated hour.
constexpr double kEst0100 = 1793512800.0;

double Reading(double instant)
{
    const std::time_t s = static_cast<std::time_t>(std::floor(instant));
    std::tm tm{};
    localtime_r(&s, &tm);
    char text[64];
    std::snprintf(text, sizeof text, " %02d/%02d/%02d %02d:%02d:%02d.%03d", tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>((instant - static_cast<double>(s)) * 1000.0));
    double t = 0;
    ParseTimeDate(text, &t);
    return t;
}

struct Survey
{
    std::vector<std::vector<double>> local;
    std::vector<signed char> kinds;
    std::size_t records = 0;
};

Survey Make(double first, double setBack, double hz)
{
    const int lines = 200;
    const double lineSeconds = 15.0;
    ::setenv("TZ", "America/New_York", 1);
    ::tzset();
    Survey s;
    s.local.resize(4);
    double clock = first;
    for (int j = 0; j < lines; ++j) {
        s.local[3].push_back(Reading(clock));
        s.kinds.push_back(1);
        for (double t = 0.25; t < lineSeconds; t += 1.0 / hz) {
            s.local[0].push_back(Reading(clock + t));
            s.local[1].push_back(Reading(clock + t + 0.01));
        }
        for (double t = 0.25; t < lineSeconds; t += 0.5)
            s.local[2].push_back(Reading(clock + t));
        s.local[3].push_back(Reading(clock + lineSeconds));
        s.kinds.push_back(-1);
        clock += lineSeconds + 3.0 - setBack;
    }
    for (int f = 0; f < 3; ++f)
        s.records += s.local[static_cast<std::size_t>(f)].size();
    return s;
}

void Decide(benchmark::State& state, const Survey& s)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(PlaceSurveyRecords(s.local, 3, s.kinds));
    state.counters["records"] = static_cast<double>(s.records);
}

void SortingByStampsAlone(benchmark::State& state)
{
    const Survey s = Make(kEst0100 + 86400.0, 0.0, static_cast<double>(state.range(0)));
    struct Keyed
    {
        double stamp;
        int file, index;
    };
    for (auto _ : state) {
        std::vector<Keyed> all;
        all.reserve(s.records + s.local[3].size());
        for (std::size_t f = 0; f < s.local.size(); ++f)
            for (std::size_t i = 0; i < s.local[f].size(); ++i)
                all.push_back({s.local[f][i], static_cast<int>(f), static_cast<int>(i)});
        std::stable_sort(all.begin(), all.end(), [](const Keyed& a, const Keyed& b) { return a.stamp < b.stamp; });
        benchmark::DoNotOptimize(all.data());
    }
    state.counters["records"] = static_cast<double>(s.records);
}
void AwayFromAnyChange(benchmark::State& state)
{
    Decide(state, Make(kEst0100 + 86400.0, 0.0, static_cast<double>(state.range(0))));
}
void InTheRepeatedHour(benchmark::State& state)
{
    Decide(state, Make(kEst0100, 0.0, static_cast<double>(state.range(0))));
}
void ClockSetBackBeforeEveryLine(benchmark::State& state)
{
    Decide(state, Make(kEst0100 + 86400.0, 10.0, static_cast<double>(state.range(0))));
}

BENCHMARK(SortingByStampsAlone)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(AwayFromAnyChange)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(InTheRepeatedHour)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);
BENCHMARK(ClockSetBackBeforeEveryLine)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond);

} // namespace
