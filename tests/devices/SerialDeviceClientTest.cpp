// The serial device client on a real link (a replay link fed through its
// mailbox): prefix filter, the data-file path, parsing, and its record.
#include "DeviceTestSupport.h"
#include "PtyFixture.h"
#include "platform/MailboxTable.h"
#include "devices/links/Serial.h"
#include "devices/links/SerialClient.h"
#include "devices/links/SerialDemo.h"
#include "devices/SerialDeviceClient.h"
#include "devices/PrinterClient.h"
#include "devices/recording/PlayBackData.h"
#include "devices/recording/RecordingSupport.h"
#include "devices/GpsFix.h"
#include "ManualClock.h"
#include "instruments/gps/Gps.h"
#include "instruments/gps/GpsSentence.h"
#include "platform/Archive.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

class CLinkedDevice : public CTestDevice
{
public:
    void SetLink(CConnection* link) { m_link = link; }
    int OnNoData() override { return ++noData; }
    std::atomic<int> noData{0};
    std::vector<std::string> droppedPrefixes;
    // The processing thread's own client, on this device's link.
    CDeviceClient* CreateDeviceClient(int minIntervalMs) override
    {
        auto* c = new CSerialDeviceClient;
        if (!c->Init(this, 1, 256, '\n')) {
            delete c;
            return nullptr;
        }
        c->SetMinInterval(minIntervalMs);
        c->SetPrefixFilter(droppedPrefixes, 1, 0);
        return c;
    }
};

const std::vector<std::string> kLines = {"$GPGGA,1\n", "$GPRMC,2\n", "$GPGGA,3\n", "12 34\n"};

class SerialDeviceClientTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        link->SetChannelMode();
        ASSERT_EQ(link->Init(6, 0, 0, 0, 8), 1);
        ASSERT_EQ(link->OpenPort(), 1);
        device.SetLink(link.get());
    }
    void TearDown() override
    {
        clients.clear(); // before the device and the link
        device.SetLink(nullptr);
    }
    CSerialDeviceClient* MakeClient(const std::vector<std::string>& prefixes, int policy, int unfiltered = 0)
    {
        auto c = std::make_unique<CSerialDeviceClient>();
        EXPECT_EQ(c->Init(&device, 1, 256, '\n'), 1);
        EXPECT_EQ(c->SetPrefixFilter(prefixes, policy, unfiltered), 0);
        clients.push_back(std::move(c));
        return clients.back().get();
    }
    // Sends each line and waits until the link has stored it.
    void Feed(const std::vector<std::string>& lines)
    {
        CSerialClient probe;
        ASSERT_EQ(probe.AttachToLink(link.get(), 0, 256, '\n'), 1);
        for (const std::string& l : lines) {
            const int before = probe.GetUnreadBytes();
            ASSERT_EQ(MailboxSend(link->GetChannel(), l.data(), static_cast<int>(l.size())),
                      static_cast<int>(l.size()));
            ASSERT_TRUE(WaitUntil([&] { return probe.GetUnreadBytes() >= before + static_cast<int>(l.size()); }));
        }
    }
    static std::vector<std::string> ReadAll(CSerialDeviceClient* c, bool stamped = false)
    {
        std::vector<std::string> got;
        while (c->GetPendingBytes() > 0) {
            std::string line;
            double t = 0;
            const int n = stamped ? c->GetStringTimeFormatted(line) : c->ReadString(line, &t);
            if (n > 0)
                got.push_back(line);
            else
                EXPECT_TRUE(line.empty());
        }
        return got;
    }

    std::unique_ptr<CSerialDemo> link = std::make_unique<CSerialDemo>();
    CLinkedDevice device;
    std::vector<std::unique_ptr<CSerialDeviceClient>> clients;
};

TEST_F(SerialDeviceClientTest, PrefixPolicies)
{
    struct Case
    {
        std::vector<std::string> prefixes;
        int policy;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {{"$GPGGA"}, 0, {"$GPGGA,1\n", "$GPGGA,3\n"}},
        {{"$GPGGA"}, 1, {"$GPRMC,2\n", "12 34\n"}},
        {{}, 0, kLines},
        {{}, 1, kLines},
        {{"$GPRMC", "$GPGGA"}, 0, {"$GPGGA,1\n", "$GPRMC,2\n", "$GPGGA,3\n"}},
        {{"$GPRMC", "12"}, 1, {"$GPGGA,1\n", "$GPGGA,3\n"}},
        {{"$GPGGA"}, 2, kLines}, // any other policy filters nothing
    };
    std::vector<CSerialDeviceClient*> made;
    for (const Case& c : cases)
        made.push_back(MakeClient(c.prefixes, c.policy));
    Feed(kLines);
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(ReadAll(made[i]), cases[i].expected) << "case " << i;

    // A new filter applies to the next lines.
    made[0]->SetPrefixFilter({"12"}, 0, 0);
    Feed(kLines);
    EXPECT_EQ(ReadAll(made[0]), std::vector<std::string>{"12 34\n"});
}

TEST_F(SerialDeviceClientTest, UnfilteredLoggingWritesEveryLineToTheDataFile)
{
    CSerialDeviceClient* processing = MakeClient({"$GPGGA"}, 0);
    CSerialDeviceClient* logger = MakeClient({"$GPGGA"}, 0, 1);
    CSerialDeviceClient* filteredLogger = MakeClient({"$GPGGA"}, 0, 0);
    Feed(kLines);
    EXPECT_EQ(ReadAll(processing), (std::vector<std::string>{"$GPGGA,1\n", "$GPGGA,3\n"}));

    const std::vector<std::string> logged = ReadAll(logger, true);
    ASSERT_EQ(logged.size(), kLines.size());
    for (size_t i = 0; i < logged.size(); ++i) {
        const std::string raw = kLines[i].substr(0, kLines[i].size() - 1);
        // raw line, a blank, " mm/dd/yy hh:mm:ss.mmm", CR LF
        EXPECT_EQ(logged[i].substr(0, raw.size() + 2), raw + "  ") << logged[i];
        EXPECT_EQ(logged[i].size(), raw.size() + 1 + 22 + 2) << logged[i];
        EXPECT_EQ(logged[i].substr(logged[i].size() - 2), "\r\n");
        EXPECT_NE(CSerialDemo::ParseLineTime(logged[i].c_str()), -1) << logged[i];
    }
    const std::vector<std::string> filtered = ReadAll(filteredLogger, true);
    ASSERT_EQ(filtered.size(), 2u);
    EXPECT_EQ(filtered[1].substr(0, 8), "$GPGGA,3");
}

TEST_F(SerialDeviceClientTest, ErrorCodesPassTheFilterUnchanged)
{
    // Each client's last read leaves a line its filter judges: a match for the
    // dropping policy, a miss for the keeping one.
    CSerialDeviceClient* dropping = MakeClient({"$GPGGA"}, 1);
    CSerialDeviceClient* keeping = MakeClient({"$GPRMC"}, 0);
    Feed({"$GPGGA,9\n"});
    std::string line;
    double t = 0;
    EXPECT_EQ(dropping->ReadString(line, &t), 0);
    EXPECT_EQ(keeping->ReadString(line, &t), 0);
    EXPECT_EQ(dropping->ReadString(line, &t), 0); // nothing new
    // The link closes: the readers say so, the filter does not hide it.
    link->CloseConnection();
    EXPECT_EQ(dropping->ReadString(line, &t), -1);
    EXPECT_EQ(keeping->ReadString(line, &t), -1);
    EXPECT_EQ(dropping->GetStringTimeFormatted(line), -1);
}

TEST_F(SerialDeviceClientTest, ProcessDataParsesThroughTheDevice)
{
    CSerialDeviceClient* c = MakeClient({"$"}, 1);
    EXPECT_EQ(c->GetOwnVersion(), 1);
    CSampleRing ring;
    ring.Allocate(16, 4);
    Feed({"$GPGGA,1\n", "7 8.5\n"});
    EXPECT_EQ(c->ProcessData(&ring), 0); // dropped by the filter: no data
    EXPECT_EQ(device.noData.load(), 1);
    EXPECT_EQ(c->ProcessData(&ring), 1);
    std::string raw;
    EXPECT_EQ(c->ReadLineRaw(raw), 1);
    EXPECT_EQ(raw, "7 8.5\n");
    c->ClearLine();
    EXPECT_EQ(c->ReadLineRaw(raw), 0);
    EXPECT_EQ(c->GetPendingBytes(), 0);
    EXPECT_GT(c->GetLastDeliveredTime(), 0);
    EXPECT_EQ(c->GetLineDelay(), 0);
    EXPECT_EQ(c->ProcessData(&ring), 0);
    EXPECT_EQ(device.noData.load(), 2);
}

// A reader waiting for the next line with a long read wait (as while
// re-interpolating) is woken by the line, not by the end of its wait.
TEST_F(SerialDeviceClientTest, AWaitingReaderWakesOnTheLine)
{
    CSerialDeviceClient* c = MakeClient({}, 1);
    SetReadWaitMs(20000);
    std::string line;
    double t = 0;
    int n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    std::thread reader([&] { n = c->ReadString(line, &t); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(MailboxSend(link->GetChannel(), "5 6\n", 4), 4);
    reader.join();
    SetReadWaitMs(10);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(line, "5 6\n");
}

TEST_F(SerialDeviceClientTest, InitNeedsADeviceWithALink)
{
    CSerialDeviceClient loose;
    EXPECT_EQ(loose.Init(nullptr, 1, 256, '\n'), 0);
    CLinkedDevice unlinked;
    {
        CSerialDeviceClient refused;
        EXPECT_EQ(refused.Init(&unlinked, 1, 256, '\n'), 0);
        EXPECT_EQ(unlinked.GetClientCount(), 0);
        EXPECT_EQ(refused.GetReader(), nullptr);
        std::string line;
        EXPECT_EQ(refused.ReadString(line, nullptr), 0);
        EXPECT_EQ(refused.GetBufferFill(), 0);
    }
    CSerialDeviceClient* c = MakeClient({}, 1);
    EXPECT_EQ(device.GetClientCount(), 1);
    EXPECT_EQ(c->GetReader()->GetLink(), link.get());
    EXPECT_EQ(link->GetClientCount(), 1);
    clients.clear();
    EXPECT_EQ(device.GetClientCount(), 0);
    EXPECT_EQ(link->GetClientCount(), 0);
}

TEST(SerialDeviceClientRecord, OwnVersionThenTheClientRecord)
{
    CSerialDeviceClient client;
    client.SetIndex(2);
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        client.Serialize(ar);
    }
    const std::vector<std::uint8_t> bytes = f.Detach();
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}));

    CSerialDeviceClient back;
    {
        CMemFile in(bytes);
        CArchive ar(&in, CArchive::load);
        back.Serialize(ar);
    }
    EXPECT_EQ(back.GetIndex(), 2);
    EXPECT_EQ(back.GetPrefixPolicy(), 1);

    std::vector<std::uint8_t> newer = bytes;
    newer[0] = 2;
    CMemFile in(newer);
    CArchive ar(&in, CArchive::load);
    CSerialDeviceClient refused;
    try {
        refused.Serialize(ar);
        ADD_FAILURE() << "no exception";
    } catch (const CArchiveException& e) {
        EXPECT_EQ(e.m_cause, CArchiveException::badSchema);
    }
    std::unique_ptr<CObject> made(RUNTIME_CLASS(CSerialDeviceClient)->CreateObject());
    EXPECT_NE(dynamic_cast<CSerialDeviceClient*>(made.get()), nullptr);
}

} // namespace

// The processing thread sleeps until a line comes rather than looking every
// few milliseconds, still tells the device once per burst that nothing is
// left, and stops at once.
TEST_F(SerialDeviceClientTest, ProcessingThreadWaitsForLinesNotForAClock)
{
    CPrinterClient processing;
    ASSERT_EQ(processing.Start(&device), 1);
    ASSERT_TRUE(WaitUntil([&] { return device.noData.load() >= 1; }));
    const int quietBefore = device.noData.load();
    // A quiet second: a thread that polls wakes the device far more often.
    EXPECT_FALSE(WaitUntil([&] { return device.noData.load() - quietBefore > 3; }, 1000));
    EXPECT_LE(device.noData.load() - quietBefore, 3);

    const int burstBefore = device.noData.load();
    Feed({"12 34\n", "56 78\n"});
    ASSERT_TRUE(WaitUntil([&] { return processing.GetClient()->GetLastDeliveredTime() > 0; }));
    ASSERT_TRUE(WaitUntil([&] { return device.noData.load() > burstBefore; }));

    const auto stopStart = std::chrono::steady_clock::now();
    processing.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::milliseconds(500));
}

// While a survey is re-interpolated, the playback feeds its next record only
// once the processing thread has handed this one to the interpolator too: the
// interpolator's engine then takes the records of all devices in their order.
TEST_F(SerialDeviceClientTest, AReinterpolatedRecordIsTakenOnceItsSampleHasReachedTheInterpolator)
{
    OpenSurveyScope open;
    open.survey->m_reinterpolating = 1;
    device.SetOwner(open.survey);
    std::atomic<int> timed{0}, taken{0};
    SetReinterpolationAcknowledge(
        [&](double& recordMs) {
            recordMs = 1000.0;
            ++timed;
            return true;
        },
        [&] { ++taken; });
    CPrinterClient processing;
    ASSERT_EQ(processing.Start(&device), 1);
    {
        // The interpolator is busy: the sample waits for it.
        std::lock_guard busy(open.survey->m_interpolator.GetLock());
        Feed({"12 34\n"});
        ASSERT_TRUE(WaitUntil([&] { return timed.load() == 1; }));
        EXPECT_FALSE(WaitUntil([&] { return taken.load() > 0; }, 300)) << "taken before the interpolator had it";
    }
    EXPECT_TRUE(WaitUntil([&] { return taken.load() == 1; }));
    processing.Stop();
    SetReinterpolationAcknowledge(nullptr, nullptr);
    device.SetOwner(nullptr);
}

// A record that makes no sample is taken as soon as the processing thread has
// read it: one the device cannot parse, one its prefix filter drops, one too
// long for it. Nothing is taken without a record, and a sample once.
TEST_F(SerialDeviceClientTest, AReinterpolatedRecordWithoutASampleIsTakenOnceRead)
{
    OpenSurveyScope open;
    open.survey->m_reinterpolating = 1;
    device.SetOwner(open.survey);
    device.droppedPrefixes = {"77"};
    std::atomic<int> taken{0};
    SetReinterpolationAcknowledge(
        [](double& recordMs) {
            recordMs = 1000.0;
            return true;
        },
        [&] { ++taken; });
    CPrinterClient processing;
    ASSERT_EQ(processing.Start(&device), 1);
    ASSERT_TRUE(WaitUntil([&] { return device.noData.load() >= 1; }));
    EXPECT_EQ(taken.load(), 0);
    const std::vector<std::string> records = {"no numbers\n", "77 12\n", std::string(300, '5') + "\n", "12 34\n"};
    for (std::size_t i = 0; i < records.size(); ++i) {
        Feed({records[i]});
        EXPECT_TRUE(WaitUntil([&] { return taken.load() == static_cast<int>(i) + 1; }))
            << records[i].substr(0, 20) << " taken " << taken.load();
    }
    processing.Stop();
    EXPECT_EQ(taken.load(), 4);
    SetReinterpolationAcknowledge(nullptr, nullptr);
    device.SetOwner(nullptr);
}

namespace {

// A GPS on the fixture's replay link, fed by the playback through its mailbox.
class CReplayedGps : public CGps
{
public:
    void SetLink(CConnection* link) { m_link = link; }
};

// "$" + body + "*" + its checksum, as a receiver sends it.
std::string Nmea(const std::string& body)
{
    std::string digits;
    NmeaChecksumText("$" + body, digits);
    return "$" + body + "*" + digits;
}

// A survey opened in playback with one GPS, on the given link, whose recorded
// file holds the given records.
struct GpsPlayback
{
    struct Context : TestSurveyContext
    {
        CPlayBackData* CreatePlaybackDialog(int capacity) override { return new CPlayBackData(capacity); }
        int IsProgressCancelled() override { return cancelled && cancelled() ? 1 : 0; }
        std::function<bool()> cancelled; // the loading window's Cancel
    } context;
    TempDir dir;
    OpenSurveyScope open;
    CReplayedGps gps;

    GpsPlayback(CConnection* link, const std::string& records)
    {
        gps.SetLink(link);
        gps.SetAlias("G1");
        gps.SetDataFileName(dir.File("n.Survey"));
        std::ofstream(gps.GetDataFileName(), std::ios::binary) << records;
        open.survey->m_playback = 1;
        open.survey->m_devices.push_back(&gps);
    }
    ~GpsPlayback()
    {
        open.survey->DeletePlayback();
        open.survey->m_devices.clear();
        gps.SetOwner(nullptr);
        gps.SetLink(nullptr);
    }
};

} // namespace

// The playback itself wires the processing threads to its engine: a
// re-interpolated sample takes the instant its record was stamped, also in the
// hour a zone repeats as daylight saving ends, and the engine feeds the next
// record only once the sample has reached the interpolator.
TEST_F(SerialDeviceClientTest, ThePlaybacksEngineFeedsTheNextRecordOnceASampleOfItsInstantReachedTheInterpolator)
{
    ZoneScope zone("America/New_York");
    // 01:59:59 EDT, then 01:00:10 EST, eleven seconds later; the receiver's
    // clock runs 2 s, then 3 s, ahead of the records' stamps.
    const double first = 1793512799.0, second = first + 11.0;
    GpsPlayback playback(link.get(),
                         Nmea("GPGGA,060001.000,5000.0,N,00300.0,E,1,08,1.0,10.0,M,0.0,M,,") +
                             " 11/01/26 01:59:59.000\r\n" +
                             Nmea("GPGGA,060013.000,5000.0,N,00300.0,E,1,08,1.0,10.0,M,0.0,M,,") +
                             " 11/01/26 01:00:10.000\r\n");
    playback.context.commDrvReady = 1; // the GPS's time offset shows each sample's time
    OpenSurveyScope& open = playback.open;
    CReplayedGps& gps = playback.gps;
    ASSERT_EQ(open.survey->PreparePlayback(), 1);
    CPlayBackData* engine = open.survey->m_playbackDialog.load();
    ASSERT_EQ(engine->GetRecordCount(), 2);
    engine->SetHandshakeTimes(CPlayBackData::ACK_WAIT_MS, 2000);

    open.survey->m_reinterpolating = 1;
    gps.SetOwner(open.survey);
    CPrinterClient processing;
    ASSERT_EQ(processing.Start(&gps), 1);
    std::thread run;
    {
        // The interpolator is busy: the first sample waits for it.
        std::lock_guard busy(open.survey->m_interpolator.GetLock());
        run = std::thread([&] { engine->Reinterpolate(-1, -1); });
        EXPECT_TRUE(WaitUntil([&] { return open.survey->GetGpsTimeOffset() == -2000.0; }))
            << open.survey->GetGpsTimeOffset();
        EXPECT_FALSE(WaitUntil([&] { return engine->GetCurrentRecordInstant() == second; }, 300))
            << "the next record went before the interpolator had this one";
    }
    EXPECT_TRUE(WaitUntil([&] { return open.survey->GetGpsTimeOffset() == -3000.0; }))
        << open.survey->GetGpsTimeOffset();
    run.join();
    processing.Stop();
}

// A receiver without a fix sends quality 0 with empty position fields; with
// them, a sentence cut short and one of a talker the GPS filters out: none
// makes a sample, and each is taken at once, so the run goes through without a
// sync error and the fix after them is the GPS's last.
TEST_F(SerialDeviceClientTest, AReinterpolationGoesThroughAGpsOutageWithoutASyncError)
{
    ZoneScope zone("UTC");
    const std::string noFix = Nmea("GPGGA,100001.00,,,,,0,00,99.9,,M,,M,,");
    const std::vector<std::string> sentences = {
        Nmea("GPGGA,100000.00,5000.0000,N,00300.0000,E,1,08,1.0,10.0,M,0.0,M,,"), noFix, noFix, noFix,
        "$GPGGA,100004.00,5000.0", Nmea("GNGGA,100005.00,5200.0000,N,00300.0000,E,1,08,1.0,10.0,M,0.0,M,,"),
        Nmea("GPGGA,100006.00,5100.0000,N,00300.0000,E,1,08,1.0,10.0,M,0.0,M,,")};
    std::string records;
    for (std::size_t i = 0; i < sentences.size(); ++i)
        records += sentences[i] + " 11/01/26 10:00:0" + std::to_string(i) + ".000\r\n";
    GpsPlayback playback(link.get(), records);
    playback.gps.m_prefixes = {"$GN"};
    playback.gps.m_prefixPolicy = 1;
    ASSERT_EQ(playback.open.survey->PreparePlayback(), 1);
    CPlayBackData* engine = playback.open.survey->m_playbackDialog.load();
    ASSERT_EQ(engine->GetRecordCount(), static_cast<int>(sentences.size()));
    // One record without its acknowledgement ends the run.
    engine->SetHandshakeTimes(10000, 2000);
    engine->m_maxSyncErrors = 1;
    playback.open.survey->m_reinterpolating = 1;
    playback.gps.SetOwner(playback.open.survey);
    CPrinterClient processing;
    ASSERT_EQ(processing.Start(&playback.gps), 1);
    engine->Reinterpolate(-1, -1);
    EXPECT_EQ(engine->IsAborted(), 0);
    double lon = 0, lat = 0, fixTime = 0;
    EXPECT_TRUE(WaitUntil([&] { return playback.gps.GetLastFix(&lon, &lat, &fixTime) == 1 && lat == 51.0; }))
        << lat;
    processing.Stop();
}

// Records of the hour a zone repeats whose pass nothing in the survey tells:
// as the playback opens, the operator hears which they are and where they play.
TEST_F(SerialDeviceClientTest, APlaybackSaysWhichRecordsOfARepeatedHourNothingPlaced)
{
    ZoneScope zone("America/New_York");
    MessageRecorder boxes;
    GpsPlayback playback(link.get(),
                         Nmea("GPGGA,062000.000,5000.0,N,00300.0,E,1,08,1.0,10.0,M,0.0,M,,") +
                             " 11/01/26 01:20:00.000\r\n" +
                             Nmea("GPGGA,062100.000,5000.0,N,00300.0,E,1,08,1.0,10.0,M,0.0,M,,") +
                             " 11/01/26 01:21:00.000\r\n");
    EXPECT_EQ(playback.open.survey->PreparePlayback(), 1);
    const std::string name = playback.gps.GetDataFileName().substr(playback.dir.path.size() + 1);
    EXPECT_EQ(boxes.texts.size(), 1u);
    for (std::size_t i = 0; i < boxes.texts.size(); ++i) {
        EXPECT_EQ(boxes.types[i] & MB_ICONMASK, MB_ICONINFORMATION);
        const std::string said = "\n" + name + ": 2 records, 11/01/26 01:20:00 to 01:21:00, played in the first pass\n";
        EXPECT_NE(boxes.texts[i].find(said), std::string::npos) << boxes.texts[i];
    }
}

// Cancel in the loading window while the records are being placed in their
// lines ends the playback as a Cancel while they are read and sorted does.
TEST_F(SerialDeviceClientTest, ACancelWhileTheRecordsArePlacedInTheirLinesEndsThePlayback)
{
    std::string records;
    for (int i = 0; i < 5000; ++i) {
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, " 12/14/26 %02d:%02d:%02d.000\r\n", 10 + i / 3600, i / 60 % 60, i % 60);
        records += Nmea("GPGGA,100000.000,5000.0,N,00300.0,E,1,08,1.0,10.0,M,0.0,M,,") + stamp;
    }
    GpsPlayback playback(link.get(), records);
    std::ofstream(playback.dir.File("n.Survey.LineNumber"), std::ios::binary)
        << "START LINE 1 0.00  12/14/26 10:00:00.000\r\nSTOP  LINE 1 0.00  12/14/26 11:23:20.000 \r\n";
    CDeviceArray& survey = *playback.open.survey;
    ASSERT_EQ(survey.m_currentLine.OpenFile(playback.dir.File("n.Survey"), OPEN_ALWAYS, 0), 1);
    // Cancelled once the records are sorted, after the look that follows the
    // sort; a Cancel once clicked stays.
    bool looked = false, clicked = false;
    playback.context.cancelled = [&] {
        CPlayBackData* engine = survey.m_playbackDialog.load();
        if (clicked || !engine || !engine->IsSorted())
            return clicked;
        if (!looked)
            return !(looked = true);
        return clicked = true;
    };
    EXPECT_EQ(survey.PreparePlayback(), 0);
    EXPECT_TRUE(looked);
    EXPECT_EQ(survey.m_playbackState, 1);
    EXPECT_EQ(survey.m_playbackDialog.load()->IsSorted(), 0); // stopped in the middle
}

// Played back at x10, the receiver's last fix of 10:00:00 is followed by two
// sentences of quality 0 with empty position fields, then by silence, while the
// magnetometer's records go on to 10:00:50. Its age is told in the recording's
// time at the moment played: 50 s, however fast the play went; not current.
TEST_F(SerialDeviceClientTest, APlayedFixAgesInTheRecordedTimeOfTheMomentPlayed)
{
    ZoneScope zone("UTC");
    ManualClock clock;
    SetPcClock(&clock);
    TempDir dir;
    OpenSurveyScope open;
    CReplayedGps gps;
    gps.SetLink(link.get());
    gps.SetAlias("G1");
    gps.SetOwner(open.survey);
    const std::string noFix = Nmea("GPGGA,100010.00,,,,,0,00,99.9,,M,,M,,");
    const std::vector<std::pair<std::string, std::string>> gpsLines = {
        {Nmea("GPGGA,100000.00,5000.0000,N,00300.0000,E,1,08,1.0,10.0,M,0.0,M,,"), "10:00:00.000"},
        {noFix, "10:00:10.000"},
        {noFix, "10:00:20.000"},
        {Nmea("GPVTG,054.7,T,034.4,M,005.5,N,010.2,K"), "10:00:20.500"}};
    {
        std::ofstream out(dir.File("s.GPS.G1"), std::ios::binary);
        for (const auto& [text, time] : gpsLines)
            out << text << " 11/01/26 " << time << "\r\n";
        std::ofstream mag(dir.File("s.Mag.M"), std::ios::binary);
        for (const char* time : {"10:00:05", "10:00:15", "10:00:25", "10:00:35", "10:00:45", "10:00:50"})
            mag << "48000.1 11/01/26 " << time << ".000\r\n";
    }
    // The pauses of x10 pass on the clock once the link has every line fed before them.
    struct PacedEngine : CPlayBackData
    {
        ManualClock* clock = nullptr;
        CSerialClient* probe = nullptr;
        std::vector<int> bytesBefore; // GPS bytes fed before each pause
        int pauses = 0;
        PacedEngine() : CPlayBackData(4) { m_minFeedInterval = 0; }
        void Delay(int ms) override
        {
            const int expected = bytesBefore[static_cast<std::size_t>(++pauses)];
            EXPECT_TRUE(WaitUntil([&] { return probe->GetUnreadBytes() >= expected; }));
            clock->ms += ms;
        }
    };
    auto* played = new PacedEngine; // the survey's, as the playback window is
    open.survey->m_playbackDialog = played;
    PacedEngine& engine = *played;
    CSerialClient probe;
    ASSERT_EQ(probe.AttachToLink(link.get(), 0, 4096, '\n'), 1);
    engine.clock = &clock;
    engine.probe = &probe;
    ASSERT_EQ(engine.AddFile(dir.File("s.GPS.G1"), link->GetChannel(), PLAYBACK_KIND_GPS), 1);
    ASSERT_EQ(engine.AddFile(dir.File("s.Mag.M"), 0, PLAYBACK_KIND_MAG), 1);
    ASSERT_EQ(engine.SortRecords(), 1);
    ASSERT_EQ(engine.GetRecordCount(), 10);
    int fed = 0;
    for (int i = 0, g = 0; i < engine.GetRecordCount(); ++i) {
        engine.bytesBefore.push_back(fed);
        if (engine.GetRecord(i).kind == PLAYBACK_KIND_GPS)
            fed += static_cast<int>(gpsLines[static_cast<std::size_t>(g++)].first.size()) + 2;
    }
    open.survey->m_playback = 1;
    CPrinterClient processing;
    ASSERT_EQ(processing.Start(&gps), 1);

    engine.SetSpeed(10);
    engine.Play(-1, -1);
    EXPECT_TRUE(WaitUntil([&] { return gps.GetHeading() == 54.7; })); // every GPS line is through
    double lon = 0, lat = 0, fixTime = 0;
    ASSERT_EQ(gps.GetLastFix(&lon, &lat, &fixTime), 1);
    EXPECT_EQ(lat, 50.0);
    const double age = GpsFixAgeMs(fixTime);
    EXPECT_EQ(age, 50000.0);
    EXPECT_FALSE(IsFixCurrent(age));
    // A re-interpolation runs the recording through unpaced: no moment played
    // tells an age then.
    open.survey->m_reinterpolating = 1;
    EXPECT_TRUE(std::isnan(GpsFixAgeMs(fixTime)));
    open.survey->m_reinterpolating = 0;

    processing.Stop();
    gps.SetOwner(nullptr);
    gps.SetLink(nullptr);
    SetPcClock(nullptr);
}
