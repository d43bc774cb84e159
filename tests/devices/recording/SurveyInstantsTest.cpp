// When, and in which logged line, each record of a survey was written: the
// instants of stamps in an hour the zone repeats, and the order of records
// whose stamps repeat because the clock was set back.
#include "RecordingSupport.h"

#include "devices/recording/SurveyInstants.h"
#include "platform/DataFileIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <numeric>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

// A survey as it happened. The PC clock reads the real time plus an offset
// that changes where the clock was set; each device records at real times;
// the line file has a START and (unless the power went) a STOP per line.
struct Happened
{
    const char* what;
    const char* zone;
    std::vector<std::pair<double, double>> clockSet; // from this real time on, the clock is this far off
    std::vector<std::pair<double, double>> lines;    // real START, STOP (NaN: none written)
    std::vector<std::vector<double>> devices;        // real times of each file's records
    std::vector<int> undecided;                      // files whose records nothing places
};

double Clock(const Happened& h, double real)
{
    double offset = 0.0;
    for (const auto& [from, by] : h.clockSet)
        if (real >= from)
            offset = by;
    return real + offset;
}

// The line a record written at `real` was written in; without a line file, the one line of all.
int LineAt(const Happened& h, double real)
{
    if (h.lines.empty())
        return 0;
    int line = -1;
    for (std::size_t j = 0; j < h.lines.size(); ++j) {
        const double end = !std::isnan(h.lines[j].second) ? h.lines[j].second
                           : j + 1 < h.lines.size()     ? h.lines[j + 1].first
                                                        : INFINITY;
        if (real >= h.lines[j].first && real <= end)
            line = static_cast<int>(j);
    }
    return line;
}

// Decides the survey's records as a playback does: the devices' files, the line file last.
SurveyPlaces Decide(const Happened& h, std::vector<std::vector<double>>& real)
{
    real = h.devices;
    std::vector<double> lineReal;
    std::vector<signed char> kinds;
    for (const auto& [start, stop] : h.lines) {
        lineReal.push_back(start);
        kinds.push_back(1);
        if (!std::isnan(stop)) {
            lineReal.push_back(stop);
            kinds.push_back(-1);
        }
    }
    real.push_back(lineReal);
    std::vector<std::vector<double>> local;
    for (const std::vector<double>& file : real) {
        local.emplace_back();
        for (double t : file)
            local.back().push_back(ReadingOf(Clock(h, t)));
    }
    return PlaceSurveyRecords(local, static_cast<int>(local.size()) - 1, kinds);
}

// Every device record at its instant and in its line, all of them in the
// order they were written, and the files whose records nothing placed named.
void ExpectAsHappened(const Happened& h)
{
    SCOPED_TRACE(h.what);
    ZoneScope zone(h.zone);
    std::vector<std::vector<double>> real;
    const SurveyPlaces placed = Decide(h, real);
    ASSERT_FALSE(placed.cancelled);
    ASSERT_EQ(placed.places.size(), real.size());
    std::vector<int> undecided;
    for (const UndecidedReadings& u : placed.undecided)
        if (std::find(undecided.begin(), undecided.end(), u.file) == undecided.end())
            undecided.push_back(u.file);
    EXPECT_EQ(undecided, h.undecided);

    struct Written
    {
        RecordPlace place;
        int file;
        std::size_t ordinal;
        double real;
    };
    std::vector<Written> all;
    for (std::size_t f = 0; f < h.devices.size(); ++f) {
        ASSERT_EQ(placed.places[f].size(), real[f].size());
        const bool named = std::find(h.undecided.begin(), h.undecided.end(), static_cast<int>(f)) != h.undecided.end();
        for (std::size_t i = 0; i < real[f].size(); ++i) {
            const RecordPlace& p = placed.places[f][i];
            all.push_back({p, static_cast<int>(f), i, real[f][i]});
            if (named)
                continue;
            EXPECT_NEAR(p.instant, Clock(h, real[f][i]), 0.0011)
                << "file " << f << ", record " << i << ", " << (p.instant - Clock(h, real[f][i])) / 3600 << " h off";
            EXPECT_EQ(p.slot, LineAt(h, real[f][i])) << "file " << f << ", record " << i;
        }
    }
    std::stable_sort(all.begin(), all.end(), [](const Written& a, const Written& b) {
        return std::tie(a.place.slot, a.place.sub, a.place.order, a.file, a.ordinal) <
               std::tie(b.place.slot, b.place.sub, b.place.order, b.file, b.ordinal);
    });
    for (std::size_t k = 1; k < all.size(); ++k) {
        const Written& a = all[k - 1];
        const Written& b = all[k];
        const bool named = std::find(h.undecided.begin(), h.undecided.end(), a.file) != h.undecided.end() ||
                           std::find(h.undecided.begin(), h.undecided.end(), b.file) != h.undecided.end();
        if (!named) {
            EXPECT_LE(a.real, b.real + 1e-9) << "file " << a.file << " record " << a.ordinal << " before file "
                                             << b.file << " record " << b.ordinal;
        }
    }
    // Each line's START and STOP in its own line, the STOP after all of it.
    const std::vector<RecordPlace>& line = placed.places.back();
    for (std::size_t k = 0; k < line.size(); ++k)
        EXPECT_EQ(line[k].slot, LineAt(h, real.back()[k])) << "line record " << k;
}

// A device's records every `step` seconds from a little after `from` up to `to`.
std::vector<double> Logging(double from, double to, double step)
{
    return Every(from + 0.25, to - 0.05, step);
}

// Two records a millisecond apart at each time, as a GPS sends its sentences.
std::vector<double> Pairs(const std::vector<double>& times)
{
    std::vector<double> out;
    for (double t : times) {
        out.push_back(t);
        out.push_back(t + 0.001);
    }
    return out;
}

} // namespace

// The computer's clock set back between two runs of a survey: the second
// run's stamps repeat the first's, and each record still goes in the line it
// was written in, in the order it was written.
TEST(SurveyInstants, RecordsOfAClockSetBackGoInTheLineTheyWereWrittenIn)
{
    const double london = 1797242400.0;       // 12/14/26 10:00:00 GMT
    const double berlinChange = 1792890000.0; // 10/25/26 03:00 CEST is followed by 02:00 CET
    const double nan = std::nan("");
    const std::vector<Happened> cases = {
        {"London, set back 48 s between runs: line 0 10:00:00 to 10:01:07, line 1 10:00:20 to 10:01:37",
         "Europe/London",
         {{london + 67.5, -48.0}},
         {{london, london + 67}, {london + 68, london + 145}},
         {Join(Logging(london, london + 67, 1.0), Logging(london + 68, london + 145, 1.0)),
          Join(Logging(london, london + 67, 0.1), Logging(london + 68, london + 145, 0.1)),
          Logging(london + 68, london + 145, 1.0)},
         {}},
        {"London, set back 30 s in the middle of a line", "Europe/London",
         {{london + 120, -30.0}},
         {{london, london + 300}},
         {Logging(london, london + 300, 1.0), Logging(london, london + 300, 0.5)},
         {}},
        {"London, a device only in the second run, within what both runs' stamps hold", "Europe/London",
         {{london + 67.5, -48.0}},
         {{london, london + 67}, {london + 68, london + 145}},
         {Join(Logging(london, london + 67, 1.0), Logging(london + 68, london + 145, 1.0)),
          Every(london + 75, london + 79, 1.0)},
         {1}},
        {"Berlin, set back 310 s shortly before the fall-back: line 0 02:56:18 to 02:58:19 CEST, line 1 from "
         "02:53:15 CEST across the change",
         "Europe/Berlin",
         {{berlinChange - 95, -310.0}},
         {{berlinChange - 222, berlinChange - 101}, {berlinChange - 90, berlinChange + 900}},
         {Join(Logging(berlinChange - 222, berlinChange - 101, 1.0), Logging(berlinChange - 90, berlinChange + 900, 1.0)),
          Join(Logging(berlinChange - 222, berlinChange - 101, 0.5),
               Logging(berlinChange - 90, berlinChange + 900, 0.5))},
         {}},
        {"Berlin, set back 283 s just after the fall-back, so the clock goes through the change twice", "Europe/Berlin",
         {{berlinChange + 62, -283.0}},
         {{berlinChange - 600, berlinChange + 60}, {berlinChange + 65, berlinChange + 1200}},
         {Join(Logging(berlinChange - 600, berlinChange + 60, 1.0), Logging(berlinChange + 65, berlinChange + 1200, 1.0)),
          Join(Logging(berlinChange - 600, berlinChange + 60, 0.5),
               Logging(berlinChange + 65, berlinChange + 1200, 0.5))},
         {}},
        {"London, set back 1.5 s in a line: devices every 2 s see it as a shorter gap (one with a short gap of its own before), two every 5 s not at all, a GPS's sentence pairs a ms apart as going back by less than their jitter",
         "Europe/London",
         {{london + 120.05, -1.5}},
         {{london, london + 300}},
         {Logging(london, london + 300, 0.1), Logging(london, london + 300, 2.0), Logging(london, london + 300, 5.0),
          Every(london + 3.0, london + 299, 5.0), Join(Every(london + 0.25, london + 60.3, 2.0), Every(london + 60.75, london + 299, 2.0)),
          Pairs(Logging(london, london + 300, 1.0))},
         {}},
        {"London, set back 1.5 s nine times in a line, then 30 s: a device every 5 s sees the last alone",
         "Europe/London",
         {{london + 20.05, -1.5}, {london + 40.05, -3.0}, {london + 60.05, -4.5}, {london + 80.05, -6.0},
          {london + 100.05, -7.5}, {london + 120.05, -9.0}, {london + 140.05, -10.5}, {london + 160.05, -12.0},
          {london + 180.05, -13.5}, {london + 200.05, -43.5}},
         {{london, london + 300}},
         {Logging(london, london + 300, 0.1), Logging(london, london + 300, 5.0)},
         {}},
        {"London, no line file, two runs with the clock set back a net 1.5 s between them", "Europe/London",
         {{london + 300.1, -1.7}},
         {},
         {Join(Logging(london, london + 300, 0.1), Logging(london + 300.1, london + 900, 0.1)),
          Join(Logging(london, london + 300, 2.0), Logging(london + 300.1, london + 900, 2.0)),
          Join(Logging(london, london + 300, 5.0), Logging(london + 300.1, london + 900, 5.0))},
         {}},
        {"London, a line killed, then the clock set back past its START before the next", "Europe/London",
         {{london + 150, -300.0}},
         {{london, std::nan("")}, {london + 200, london + 260}},
         {Join(Logging(london, london + 91, 1.0), Logging(london + 200, london + 260, 1.0)),
          Join(Logging(london, london + 91, 0.5), Logging(london + 200, london + 260, 0.5))},
         {}},
        {"New York, a line across the change and a power cut", "America/New_York",
         {},
         {{kEdt0100 - 1200, nan}, {kEst0100 + 1800, kEst0100 + 5400}},
         {Join(Logging(kEdt0100 - 1200, kEdt0100 + 1200, 5.0), Logging(kEst0100 + 1800, kEst0100 + 5400, 5.0))},
         {}},
    };
    for (const Happened& h : cases)
        ExpectAsHappened(h);
}

// A repeated hour's records placed where the survey's files tell, in one pass
// across every file: the devices record only while a line is logged, and a
// reading that leaves a logged line without records for an hour loses to one
// that does not.
TEST(SurveyInstants, TheRecordsOfOneMomentGoInOnePassAcrossEveryFile)
{
    // Line 1 from 00:40 to 01:20 EDT, line 2 from 01:30 to 02:30 EST.
    const double line1 = kEdt0100 - 1200, stop1 = kEdt0100 + 1200;
    const double line2 = kEst0100 + 1800, stop2 = kEst0100 + 5400;
    const std::vector<double> both = Join(Logging(line1, stop1, 5.0), Logging(line2, stop2, 5.0));
    const std::vector<Happened> cases = {
        {"two devices logging in both lines", "America/New_York", {}, {{line1, stop1}, {line2, stop2}},
         {both, Join(Logging(line1, stop1, 2.0), Logging(line2, stop2, 2.0))}, {}},
        {"one device in line 1, one in line 2, one in both", "America/New_York", {}, {{line1, stop1}, {line2, stop2}},
         {Logging(line1, stop1, 5.0), Logging(line2, stop2, 5.0), both}, {}},
        {"line 1's STOP lost to a power cut at 01:20 EDT, a restart at 01:30 EST", "America/New_York", {},
         {{line1, std::nan("")}, {line2, stop2}}, {both, Join(Logging(line1, stop1, 2.0), Logging(line2, stop2, 2.0))},
         {}},
    };
    for (const Happened& h : cases)
        ExpectAsHappened(h);
}

// Stamps are local times without a zone: in the hour a zone repeats as
// daylight saving ends they name two instants, and the order they were written
// in tells which.
TEST(PlaybackStampInstants, TheOrderOfAFilesStampsTellsTheInstantsOfARepeatedHour)
{
    ZoneScope zone("America/New_York");
    const double edt0100 = kEdt0100;
    const double est0100 = kEst0100;
    struct Case
    {
        const char* what;
        std::vector<double> instants;
    };
    const Case cases[] = {
        {"across the change", {edt0100 + 3599.9, est0100, est0100 + 0.1, est0100 + 3599.5, est0100 + 3600}},
        {"within the first hour, a tenth back", {edt0100 - 0.1, edt0100 + 60.2, edt0100 + 60.1, edt0100 + 1800}},
        {"after most of an hour without stamps", {edt0100 - 0.1, edt0100 + 600, est0100 + 300}},
        {"a file that begins in the repeated hour", {est0100 + 1800, est0100 + 3599, est0100 + 3601}},
        {"a file of the first hour alone", {edt0100 + 10, edt0100 + 20}},
        {"a file of the two hours alone", {edt0100 + 600, est0100 + 300}},
        {"away from any change", {edt0100 - 86400 * 30, edt0100 - 86400 * 30 + 0.5}},
    };
    for (const Case& c : cases) {
        std::vector<double> local;
        for (double i : c.instants)
            local.push_back(ReadingOf(i));
        const std::vector<double> got = StampInstants(local);
        ASSERT_EQ(got.size(), c.instants.size()) << c.what;
        for (std::size_t i = 0; i < got.size(); ++i)
            EXPECT_NEAR(got[i], c.instants[i], 1e-6) << c.what << ", stamp " << i;
    }
}

// A survey's readings of the hour the zone repeats, placed with what its other
// files show of them: the records come only while a line is logged, and its
// line file's START and STOP are placed with them.
TEST(PlaybackStampInstants, TheSurveysFilesTogetherTellTheInstantsOfARepeatedHour)
{
    ZoneScope zone("America/New_York");
    struct Case
    {
        const char* what;
        std::vector<std::vector<double>> instants; // as recorded; the line file last
        std::vector<signed char> kinds;            // of the line file
        std::vector<int> undecided;                // files whose pass nothing tells
        std::vector<std::vector<double>> placed;   // where they differ from the instants
    };
    const double hour = 3600.0;
    const std::vector<double> across = Every(kEdt0100 + 1200, kEst0100 + 2400, 60); // 01:20 EDT .. 01:40 EST
    const std::vector<Case> cases = {
        {"a line stopped in the second pass: its records went on after the change",
         {across, {kEdt0100 + 1170, kEst0100 + 2430}},
         {1, -1},
         {},
         {}},
        {"a file of the second pass alone that begins before the line's START reads in the first",
         {across, Every(kEst0100 + 300, kEst0100 + 2100, 60), {kEdt0100 + 1170, kEst0100 + 2430}},
         {1, -1},
         {},
         {}},
        {"a file of the second pass alone that either pass of the line holds",
         {across, Every(kEst0100 + 1200, kEst0100 + 1500, 60), {kEdt0100 + 1170, kEst0100 + 2430}},
         {1, -1},
         {1},
         {{}, Every(kEdt0100 + 1200, kEdt0100 + 1500, 60), {}}},
        {"a line that ends in the first pass, with its records",
         {Every(kEdt0100 - 600, kEdt0100 + 1800, 60), {kEdt0100 - 630, kEdt0100 + 1830}},
         {1, -1},
         {},
         {}},
        {"a line and a file that begins in the second pass, run on into the next hour",
         {Every(kEst0100 + 3000, kEst0100 + 4200, 60), {kEst0100 + 2970, kEst0100 + 4230}},
         {1, -1},
         {},
         {}},
        {"a survey of one pass alone",
         {Every(kEst0100 + 600, kEst0100 + 1200, 60), {kEst0100 + 570, kEst0100 + 1230}},
         {1, -1},
         {0, 1},
         {Every(kEdt0100 + 600, kEdt0100 + 1200, 60), {kEdt0100 + 570, kEdt0100 + 1230}}},
        {"a device restarted in the second pass after a pause",
         {across, Join({kEdt0100 + 1200}, Every(kEst0100 + 1200, kEst0100 + 1500, 60)),
          {kEdt0100 + 1170, kEst0100 + 2430}},
         {1, -1},
         {1},
         {{}, Join({kEdt0100 + 1200}, Every(kEdt0100 + 1200, kEdt0100 + 1500, 60)), {}}},
        {"a STOP without its START spans nothing",
         {across, Every(kEst0100 + 1200, kEst0100 + 1500, 60), {kEdt0100 + 1170, kEdt0100 + 1180, kEst0100 + 2430}},
         {-1, 1, -1},
         {1},
         {{}, Every(kEdt0100 + 1200, kEdt0100 + 1500, 60), {}}},
    };
    for (const Case& c : cases) {
        std::vector<std::vector<double>> local;
        for (const std::vector<double>& file : c.instants) {
            local.emplace_back();
            for (double t : file)
                local.back().push_back(ReadingOf(t));
        }
        std::vector<UndecidedReadings> undecided;
        const auto got = DecideSurveyInstants(local, static_cast<int>(local.size()) - 1, c.kinds, &undecided);
        ASSERT_EQ(got.size(), c.instants.size()) << c.what;
        for (std::size_t f = 0; f < got.size(); ++f) {
            const std::vector<double>& want =
                f < c.placed.size() && !c.placed[f].empty() ? c.placed[f] : c.instants[f];
            ASSERT_EQ(got[f].size(), want.size()) << c.what;
            for (std::size_t i = 0; i < want.size(); ++i)
                EXPECT_NEAR(got[f][i], want[i], 1e-6) << c.what << ", file " << f << ", record " << i << ", "
                                                      << (got[f][i] - want[i]) / hour << " h off";
        }
        std::vector<int> files;
        for (const UndecidedReadings& u : undecided) {
            files.push_back(u.file);
            EXPECT_EQ(u.firstPass, u.count) << c.what << ": played in the first pass";
        }
        EXPECT_EQ(files, c.undecided) << c.what;
    }
}

// A clock set back by hand just before the zone's own change goes back by
// less than the hour: it is not taken for the change.
TEST(PlaybackStampInstants, AClockSetBackByHandIsNotTakenForTheChange)
{
    ZoneScope zone("Europe/Berlin");
    // 25 October 2026: 02:59:59 CEST (00:59:59 UTC) is followed by 02:00:00 CET.
    const double cest0240 = 1792888800.0;
    const double change = cest0240 + 1200;
    // Every 30 s to 02:55 CEST, when the clock is set back ten minutes by
    // hand; on from 02:45:30 CEST through the change to 02:30 CET.
    const std::vector<double> instants =
        Join(Every(cest0240, cest0240 + 900, 30), Every(cest0240 + 330, change + 1800, 30));
    std::vector<double> local;
    for (double t : instants)
        local.push_back(ReadingOf(t));
    const std::vector<double> got = StampInstants(local);
    ASSERT_EQ(got.size(), instants.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], instants[i], 1e-6) << "reading " << i << ", " << (got[i] - instants[i]) / 3600 << " h off";
}

// Random stamps that go back by anything, in any zone near its change, and
// line files of any shape: every record is placed once, each file in its own
// order, at one of the instants its stamp names.
TEST(SurveyInstants, AnyStampsKeepEachFilesOrder)
{
    const char* zones[] = {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe"};
    std::mt19937 random(106);
    for (int round = 0; round < 300; ++round) {
        ZoneScope zone(zones[round % 4]);
        const double base = round % 2 ? kEdt0100 : 1775350800.0; // or 04/05/26 01:00 UTC
        const int files = 1 + static_cast<int>(random() % 4);
        const int lineFile = static_cast<int>(random() % static_cast<unsigned>(files + 1)) - 1;
        std::vector<std::vector<double>> local(static_cast<std::size_t>(files));
        std::vector<signed char> kinds;
        for (int f = 0; f < files; ++f) {
            double t = base + static_cast<double>(random() % 14400) - 7200.0;
            const int n = static_cast<int>(random() % 60);
            for (int i = 0; i < n; ++i) {
                const unsigned step = static_cast<unsigned>(random() % 100);
                t += step < 70 ? static_cast<double>(random() % 20000) / 1000.0
                     : step < 90 ? -static_cast<double>(random() % 4000)
                                 : static_cast<double>(random() % 7200);
                local[static_cast<std::size_t>(f)].push_back(ReadingOf(std::floor(t * 1000.0) / 1000.0));
                if (f == lineFile)
                    kinds.push_back(static_cast<signed char>(static_cast<int>(random() % 3) - 1));
            }
        }
        const SurveyPlaces placed = PlaceSurveyRecords(local, lineFile, kinds);
        ASSERT_EQ(placed.places.size(), local.size());
        for (std::size_t f = 0; f < local.size(); ++f) {
            const std::vector<double> own = StampInstants(local[f]);
            ASSERT_EQ(placed.places[f].size(), local[f].size()) << "round " << round;
            for (std::size_t i = 0; i < local[f].size(); ++i) {
                const RecordPlace& p = placed.places[f][i];
                // One of the instants its stamp names: within the hour of what its own order gives.
                EXPECT_LE(std::fabs(p.instant - own[i]), 3600.0 + 1e-6) << "round " << round;
                if (i > 0 && static_cast<int>(f) != lineFile) {
                    EXPECT_FALSE(PlacedBefore(p, placed.places[f][i - 1]))
                        << "round " << round << ", file " << f << ", record " << i;
                }
            }
        }
    }
}

// Deciding is bounded: a line file with hundreds of readings of the repeated
// hour in one run, hundreds of lines that all overlap, or a hundred runs of
// the repeated hour are weighed in a few ways, not in every way there is; and
// a cancel stops it.
TEST(SurveyInstants, DecidingIsBoundedAndCanBeCancelled)
{
    ZoneScope zone("America/New_York");
    struct Case
    {
        const char* what;
        std::vector<double> lines, device; // instants
        std::vector<signed char> kinds;
    };
    auto line = [](Case& c, double start, double stop, double step) {
        c.lines.push_back(start);
        c.lines.push_back(stop);
        c.kinds.push_back(1);
        c.kinds.push_back(-1);
        for (double t : Logging(start, stop, step))
            c.device.push_back(t);
    };
    Case oneRun{"400 line records in the repeated hour", {}, {}, {}};
    Case overlapping{"400 lines that all overlap", {}, {}, {}};
    Case runs{"a hundred runs of the repeated hour", {}, {}, {}};
    // Killed after 90 s, then the clock set back 200 s: every later line's
    // readings past its START lie in the span it never closed.
    Case killed{"a line never stopped, then the clock set back past its START, 1000 lines after it", {}, {}, {}};
    killed.lines.push_back(kEdt0100 - 7000.0);
    killed.kinds.push_back(1);
    for (double t : Logging(kEdt0100 - 7000.0, kEdt0100 - 6910.0, 0.5))
        killed.device.push_back(t);
    for (int j = 0; j < 1000; ++j)
        line(killed, kEdt0100 - 7200.0 + 18.0 * j, kEdt0100 - 7190.0 + 18.0 * j, 0.5);
    for (int j = 0; j < 200; ++j) {
        line(oneRun, kEst0100 + 18.0 * j, kEst0100 + 18.0 * j + 10.0, 0.5);
        line(overlapping, kEdt0100 - 7200.0 + 2.0 * j, kEdt0100 - 6400.0 + 2.0 * j, 20.0);
        line(overlapping, kEdt0100 - 6800.0 + 2.0 * j, kEdt0100 - 6000.0 + 2.0 * j, 20.0);
    }
    // Lines in the repeated hour, each after a record of the line file from past it.
    for (int j = 0; j < 100; ++j) {
        line(runs, kEdt0100 + 30.0 * j, kEdt0100 + 30.0 * j + 10.0, 1.0);
        runs.lines.push_back(kEst0100 + 3660.0);
        runs.kinds.push_back(0);
    }
    for (const Case* c : {&oneRun, &overlapping, &runs, &killed}) {
        std::vector<std::vector<double>> local(2);
        for (double t : c->device)
            local[0].push_back(ReadingOf(t));
        for (double t : c->lines)
            local[1].push_back(ReadingOf(t));
        // The check is asked once per 4096 ways a record may be, weighed: the
        // work stays within some 50 passes over the survey at a few ways a record.
        const std::size_t records = local[0].size() + local[1].size();
        long asked = 0;
        const long most = static_cast<long>(50 * records * 4 / 4096 + 10);
        const SurveyPlaces placed = PlaceSurveyRecords(local, 1, c->kinds, [&] { return ++asked > most; });
        EXPECT_FALSE(placed.cancelled) << c->what << ": asked " << asked << " times";
        const SurveyPlaces stopped = PlaceSurveyRecords(local, 1, c->kinds, [] { return true; });
        EXPECT_TRUE(stopped.cancelled) << c->what;
    }
    // A file whose stamps go back 1.6 s at every other record: where a line's
    // clock went back that often, its steps are neither looked for in the
    // other files nor matched with theirs one by one.
    const double t0 = kEdt0100 - 86400.0 * 30;
    const std::pair<const char*, double> beside[] = {{"beside a file whose stamps waver by half a second", 0.5},
                                                    {"beside another file whose stamps go back as often", 1.6}};
    for (const auto& [what, waver] : beside) {
        std::vector<std::vector<double>> local(3);
        for (int i = 0; i < 4000; ++i) {
            local[0].push_back(ReadingOf(t0 + 10.0 + (i % 2) * 1.6));
            local[1].push_back(ReadingOf(t0 + 10.5 + (i % 2) * waver));
        }
        local[2] = {ReadingOf(t0), ReadingOf(t0 + 1000.0)};
        long asked = 0;
        const long most = static_cast<long>(50 * 8002 * 4 / 4096 + 10);
        const SurveyPlaces placed = PlaceSurveyRecords(local, 2, {1, -1}, [&] { return ++asked > most; });
        EXPECT_FALSE(placed.cancelled) << what << ": asked " << asked << " times";
    }
}
