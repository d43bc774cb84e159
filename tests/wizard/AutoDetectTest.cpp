#include "wizard/AutoDetect.h"

#include "devices/WizardRunning.h"
#include "devices/links/ComPort.h"
#include "wizard/ScratchGps.h"
#include "platform/Profile.h"
#include "RegExpTestSupport.h"
#include "ProbeTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

int g_probedPort = -1; // index of the port the probe reads now

// Records the pairs shown; cancels when asked to.
struct RecordingProgress : IProbeProgress
{
    RecordingProgress() { g_probedPort = -1; }
    bool Show(int port, int baud) override
    {
        g_probedPort = port;
        shown.emplace_back(port, baud);
        return cancelAtShow >= 0 && static_cast<int>(shown.size()) > cancelAtShow;
    }
    bool Cancelled() override { return cancelInPair && !shown.empty(); }
    std::vector<std::pair<int, int>> shown;
    int cancelAtShow = -1;
    bool cancelInPair = false;
};

// On a silent port every reading of the clock is one second later, so its
// pair ends after a handful of reads instead of five real seconds; on a
// talking one the clock stands still and only the read limit ends a pair.
struct SteppingClock
{
    std::time_t now = 1000000;
    int reads = 0;
    std::function<std::time_t()> Fn()
    {
        return [this] {
            ++reads;
            return TalkingComPorts().count(g_probedPort + 1) ? now : now++;
        };
    }
};

// Counts the lines the rule accepts. Opening the port may drop the start of
// a line on its way, so a first line can be a tail the rule refuses: that one
// costs a time check, as any refused line does.
std::atomic<int> g_ruleAccepts{0};
int CountingPrefixRule(const char* line, const char* prefix, int n, void* ctx, double* cm)
{
    const int r = PrefixAcceptRule(line, prefix, n, ctx, cm);
    if (r == 0)
        ++g_ruleAccepts;
    return r;
}

ProbeRequest MagRequest(const char* prefix, SteppingClock& clock)
{
    ProbeRequest rq;
    rq.prefix = prefix;
    rq.mode = 1;
    rq.accept = PrefixAcceptRule;
    rq.clock = clock.Fn();
    return rq;
}

class ProbeTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_FALSE(AnyListedPort()); }
    MaskedPorts masked;
};

} // namespace

TEST(GpsPositionSentence, CentralMeridianOfTheLongitude)
{
    struct Case
    {
        const char* line;
        int found;
        double meridian;
    };
    const Case cases[] = {
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,*47", 1, 9},
        {"$GPGGA,123519,4807.038,N,01131.000,W,1,08,0.9,545.4,M,46.9,M,,*47", 1, -9},
        {"$GPGGA,123519,4807.038,N,01131.000,w,1,08,0.9", 1, -9},
        // An empty longitude is longitude 0.
        {"$GPGGA,123519,4807.038,N,,E,1,08,0.9,545.4,M", 1, 3},
        // Any talker; junk before the "$" is skipped; lower case counts.
        {"xx$GNGGA,123519,4807.038,N,17959.000,E,1,08,0.9", 1, 177},
        {"$gpgga,123519,4807.038,N,00030.000,W,1,08,0.9", 1, -3},
        // 180 E is 180 W: the first zone, not a 61st.
        {"$GPGGA,123519,4807.038,N,18000.000,E,1,08,0.9", 1, -177},
        {"$PTNL,GGK,102939.00,051910,5000.97323841,N,00827.62010742,E,5,09,1.9,EHT150.790,M*73", 1, 9},
        {"$PTNL,GGA,102939.00,051910,5000.97,N,00827.62,E,5,09,1.9", 0, 0},
        {"$GPRMC,123519,A,4807.038,N,01131.000,E,022.4,084.4,230394,003.1,W*6A", 0, 0},
        // The line must go on after the satellites field.
        {"$GPGGA,123519,4807.038,N,01131.000,E,1,08", 0, 0},
        {"GPGGA,123519,4807.038,N,01131.000,E,1,08,0.9", 0, 0},
        // A field of 30 characters ends the parse.
        {"$GPGGA,123519,480703800000000000000000000000.0,N,01131.000,E,1,08,0.9", 0, 0},
        {"$GPGGA123456789012345678901234567890,123519,4807.038,N,01131.000,E,1,08,0.9", 0, 0},
        {"$GPGGA,123519,4807.038,N,011310000000000000000000000000.0,E,1,08,0.9", 0, 0},
    };
    for (const Case& c : cases) {
        double cm = 55.5;
        EXPECT_EQ(ParseGpsPositionSentence(c.line, &cm), c.found) << c.line;
        EXPECT_DOUBLE_EQ(cm, c.found ? c.meridian : 55.5) << c.line;
    }
}

TEST(GpsAcceptRule, AcceptsGgaOfAnyTalkerAndLinesOfTheGpsPatterns)
{
    wizardRunning = 1;
    CWizardScratchGps gps;
    wizardRunning = 0;
    ASSERT_EQ(LoadSentenceText(gps.GetSentenceSet(),
                               "1 user\nOther\nNOTHING=(?<londeg>x)\nEND\n"
                               "2 user\nDeg\nLON=(?<londeg>[-\\d.]+);LAT=(?<latdeg>[-\\d.]+)\nEND\n"),
              2);
    double cm = 99;
    EXPECT_EQ(GpsAcceptRule("$GNGGA,1,2", "$GPGGA", 6, &gps, &cm), 0);
    EXPECT_EQ(cm, 99); // the probe works the meridian out after acceptance
    EXPECT_NE(GpsAcceptRule("GPGGA,1,2", "$GPGGA", 6, &gps, &cm), 0);
    EXPECT_NE(GpsAcceptRule("$GPRMC,1,2", "$GPGGA", 6, &gps, &cm), 0);
    // Without a context the patterns are not tried.
    EXPECT_NE(GpsAcceptRule("$LON=-11.5;LAT=2", "$GPGGA", 6, nullptr, &cm), 0);
    EXPECT_EQ(cm, 99);
    EXPECT_EQ(GpsAcceptRule("$LON=-11.5;LAT=2", "$GPGGA", 6, &gps, &cm), 0);
    EXPECT_DOUBLE_EQ(cm, -9);
    EXPECT_EQ(gps.GetSelectedSentence(), 1);
}

TEST(PrefixAcceptRule, ComparesThePrefixOnly)
{
    EXPECT_EQ(PrefixAcceptRule("$ 123", "$", 1, nullptr, nullptr), 0);
    EXPECT_EQ(PrefixAcceptRule("=12", "=", 1, nullptr, nullptr), 0);
    EXPECT_NE(PrefixAcceptRule("@12", "$", 1, nullptr, nullptr), 0);
    EXPECT_NE(PrefixAcceptRule("", "$", 1, nullptr, nullptr), 0);
}

TEST_F(ProbeTest, TheGivenPairIsTriedFirst)
{
    // COM1 is port index 0: remembered like any other.
    for (int remembered : {6, 0}) {
        PtyInstrument mag(remembered + 1, "$ 52345.123 0.99\n");
        SteppingClock clock;
        RecordingProgress progress;
        int baud = 3, port = remembered;
        ASSERT_EQ(ProbeSerialPorts(MagRequest("$", clock), &baud, &port, progress), 1) << remembered;
        EXPECT_EQ(port, remembered);
        EXPECT_EQ(baud, 3) << remembered;
        EXPECT_EQ(progress.shown, (std::vector<std::pair<int, int>>{{remembered, 3}}));
    }
}

TEST_F(ProbeTest, ScanStartsAtTheFirstListedPortAndASilentPortCostsFiveSeconds)
{
    PtyInstrument silent(3, "");
    PtyInstrument mag(5, "$ 52345.123\n");
    SteppingClock clock;
    RecordingProgress progress;
    // Baud index 15 is no valid start pair: the scan begins at once.
    int baud = 15, port = 4;
    const std::time_t start = clock.now;
    ASSERT_EQ(ProbeSerialPorts(MagRequest("$", clock), &baud, &port, progress), 1);
    EXPECT_EQ(port, 4);
    EXPECT_EQ(baud, 0);
    // Every rate of the silent COM3, then COM5 at the first rate.
    ASSERT_EQ(progress.shown.size(), 16u);
    for (int j = 0; j < 15; ++j)
        EXPECT_EQ(progress.shown[j], std::make_pair(2, j));
    EXPECT_EQ(progress.shown[15], std::make_pair(4, 0));
    // Each silent pair gives up after more than five clock seconds, and not much later.
    const double perPair = static_cast<double>(clock.now - start) / 15;
    EXPECT_GE(perPair, 6.0);
    EXPECT_LE(perPair, 8.0);
}

TEST_F(ProbeTest, DigitCheckPassesBlanksAndDigitsAndCountsFailuresWithoutTheClock)
{
    {
        PtyInstrument t64(5, "= 123.45\r\n");
        SteppingClock clock;
        RecordingProgress progress;
        int baud = 6, port = 4;
        EXPECT_EQ(ProbeSerialPorts(MagRequest("=", clock), &baud, &port, progress), 1);
    }
    PtyInstrument letters(5, "$ABC 12\n");
    SteppingClock clock;
    RecordingProgress progress;
    progress.cancelAtShow = 1; // only the given pair
    ProbeRequest rq = MagRequest("$", clock);
    rq.accept = CountingPrefixRule;
    g_ruleAccepts = 0;
    int baud = 6, port = 4;
    EXPECT_EQ(ProbeSerialPorts(rq, &baud, &port, progress), 0);
    EXPECT_EQ(baud, 6);
    EXPECT_EQ(port, 4);
    // Every attempt was a line that failed the digit check or one that came
    // late or refused, and only those read the clock after the start.
    EXPECT_GT(g_ruleAccepts.load(), 0);
    EXPECT_EQ(g_ruleAccepts.load() + clock.reads - 1, PROBE_MAX_READS);
}

TEST_F(ProbeTest, CancelInTheFirstPairLeavesTheIndexes)
{
    PtyInstrument silent(5, "");
    SteppingClock clock;
    RecordingProgress progress;
    progress.cancelInPair = true;
    int baud = 6, port = 4;
    EXPECT_EQ(ProbeSerialPorts(MagRequest("$", clock), &baud, &port, progress), 0);
    EXPECT_EQ(baud, 6);
    EXPECT_EQ(port, 4);
    EXPECT_EQ(progress.shown.size(), 1u);
}

TEST_F(ProbeTest, NoPortPresentOpensNothing)
{
    SteppingClock clock;
    RecordingProgress progress;
    int baud = 6, port = 24;
    EXPECT_EQ(ProbeSerialPorts(MagRequest("$", clock), &baud, &port, progress), 0);
    EXPECT_TRUE(progress.shown.empty());
    EXPECT_EQ(port, 24);
}

// USB adapters have high COM numbers: the probe takes the first twenty ports
// present in COM-number order, one mapped in the settings among them.
TEST_F(ProbeTest, TheFirstTwentyPresentPortsAreProbedInComOrder)
{
    const int mappedMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(mappedMaster, 0);
    ASSERT_EQ(grantpt(mappedMaster), 0);
    ASSERT_EQ(unlockpt(mappedMaster), 0);
    {
        CProfileFile settings(masked.ini);
        settings.WriteString("PORT MAP", "COM34", ptsname(mappedMaster));
        settings.Save();
    }
    // Present ports that are no terminal fail at once, so that a scan of
    // twenty ports at every rate stays quick.
    const std::filesystem::path dead = std::filesystem::current_path() / "probe-dead-port";
    std::ofstream(dead).put('x');
    const std::vector<int> deadPorts = {33, 35, 36, 37, 38, 39, 40, 41, 42, 43,
                                        44, 45, 46, 47, 48, 49, 50, 51, 52};
    for (int com : deadPorts)
        RegisterComPortPath(com, dead.string());
    PtyInstrument mag(70, "$ 52345.123\n");
    {
        SteppingClock clock;
        RecordingProgress progress;
        progress.cancelAtShow = 2 * PROBE_BAUDS; // COM33 and COM34 at every rate, then COM35
        int baud = -1, port = -1;
        EXPECT_EQ(ProbeSerialPorts(MagRequest("$", clock), &baud, &port, progress), 0);
        ASSERT_EQ(progress.shown.size(), 2u * PROBE_BAUDS + 1);
        EXPECT_EQ(progress.shown[0], std::make_pair(32, 0));
        EXPECT_EQ(progress.shown[PROBE_BAUDS], std::make_pair(33, 0));
        EXPECT_EQ(progress.shown[2 * PROBE_BAUDS], std::make_pair(34, 0));
    }
    {
        // COM33..COM52 fill the twenty; the talking COM70 is the twenty-first.
        SteppingClock clock;
        RecordingProgress progress;
        int baud = -1, port = -1;
        EXPECT_EQ(ProbeSerialPorts(MagRequest("$", clock), &baud, &port, progress), 0);
        ASSERT_EQ(progress.shown.size(), static_cast<size_t>(PROBE_PORTS * PROBE_BAUDS));
        EXPECT_EQ(progress.shown.back(), std::make_pair(51, PROBE_BAUDS - 1));
    }
    // With only the mapped COM34 before it, the adapter at COM70 is found.
    for (int com : deadPorts)
        RegisterComPortPath(com, "");
    std::filesystem::remove(dead);
    SteppingClock clock;
    RecordingProgress progress;
    int baud = -1, port = -1;
    ASSERT_EQ(ProbeSerialPorts(MagRequest("$", clock), &baud, &port, progress), 1);
    EXPECT_EQ(port, 69);
    EXPECT_EQ(baud, 0);
    EXPECT_EQ(progress.shown.size(), PROBE_BAUDS + 1u);
    ::close(mappedMaster);
}

TEST_F(ProbeTest, GpsProbeProposesTheReceiversMeridian)
{
    PtyInstrument gps(2, "$GNGGA,123519,4807.038,N,01131.000,W,1,08,0.9,545.4,M,46.9,M,,*47\r\n");
    SteppingClock clock;
    RecordingProgress progress;
    ProbeRequest rq;
    rq.prefix = "$GPGGA";
    rq.accept = GpsAcceptRule;
    double cm = 0;
    rq.centralMeridian = &cm;
    rq.clock = clock.Fn();
    int baud = -1, port = -1;
    ASSERT_EQ(ProbeSerialPorts(rq, &baud, &port, progress), 1);
    EXPECT_EQ(port, 1);
    EXPECT_EQ(baud, 0);
    EXPECT_DOUBLE_EQ(cm, -9);
}

TEST_F(ProbeTest, LongLinesAreCutToTheProbesBuffer)
{
    const std::string longLine = "$ 12" + std::string(3000, '7') + "\n";
    PtyInstrument mag(5, longLine);
    SteppingClock clock;
    RecordingProgress progress;
    ProbeRequest rq = MagRequest("$", clock);
    static std::size_t longest;
    longest = 0;
    rq.accept = [](const char* line, const char* p, int n, void* c, double* cm) {
        longest = std::max(longest, std::strlen(line));
        return PrefixAcceptRule(line, p, n, c, cm);
    };
    int baud = 6, port = 4;
    ASSERT_EQ(ProbeSerialPorts(rq, &baud, &port, progress), 1);
    EXPECT_EQ(longest, static_cast<std::size_t>(PROBE_LINE_BUFFER - 1));
}
