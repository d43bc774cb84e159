// The gamma-ray spectrometers: GR800 check digits and channels; GR-820 records
// cut from the byte stream by each client's state machine, their counts, and
// the data file of binary records with their time text.
#include "instruments/InstrumentSimSupport.h"
#include "instruments/RecordTestSupport.h"
#include "devices/DialogTestSupport.h"

#include "devices/DeviceClient.h"
#include "devices/recording/PlayBackData.h"
#include "instruments/gamma/Gamma.h"
#include "instruments/timing/TimeSource.h"
#include "platform/MailboxTable.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

namespace {

char HexDigit(int v) { return "0123456789ABCDEF"[v & 15]; }

// A GR800 line: six header digits, six digits a channel, the check digit, CR LF.
std::string Gr800Line(const std::vector<unsigned>& channels, bool spoil = false)
{
    std::string body = "00A001";
    for (unsigned c : channels)
        for (int shift = 20; shift >= 0; shift -= 4)
            body += HexDigit(static_cast<int>(c >> shift));
    int sum = 0;
    for (char ch : body)
        sum += ch < 58 ? ch - 48 : ch - 55;
    return body + HexDigit(sum + (spoil ? 1 : 0)) + "\r\n";
}

// A GR-820 record of the mode's length: "UU", header, checksum word, ROI sums.
std::string Gr820Record(int mode, std::uint32_t firstRoi, bool spoil = false)
{
    std::string r(static_cast<std::size_t>(GR820RecordLength(mode)), '\0');
    r[0] = r[1] = 'U';
    for (int i = 2; i < 30; ++i)
        r[static_cast<std::size_t>(i)] = static_cast<char>(i);
    for (int k = 0; k < 8; ++k) {
        const std::uint32_t v = firstRoi + static_cast<std::uint32_t>(k);
        for (int b = 0; b < 4; ++b)
            r[static_cast<std::size_t>(32 + 4 * k + b)] = static_cast<char>((v >> (8 * b)) & 255);
    }
    for (std::size_t i = 64; i < r.size(); ++i)
        r[i] = static_cast<char>(i * 7);
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < r.size(); i += 2)
        sum += static_cast<unsigned char>(r[i]) | (static_cast<unsigned char>(r[i + 1]) << 8);
    const unsigned word = (0x10000 - (sum & 0xFFFF) + (spoil ? 1 : 0)) & 0xFFFF;
    r[30] = static_cast<char>(word & 255);
    r[31] = static_cast<char>(word >> 8);
    return r;
}

// A GR-820 on a pty with one client.
struct Gr820Scope
{
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port;
    OpenSurveyScope open;
    CGR820* device = new CGR820;
    std::unique_ptr<CDeviceClient> client;
    explicit Gr820Scope(int com, int mode) : port(com)
    {
        device->SetAlias("G8");
        device->m_portIndex = com - 1;
        device->m_channelMode = mode;
        device->SetRecordLength();
        open.survey->AddDevice(device);
    }
    bool Start()
    {
        if (device->Start() != 1)
            return false;
        client.reset(device->CreateDeviceClient(0));
        return client != nullptr;
    }
    // The first ROI sum of each record the client reads, until want came.
    std::vector<double> Firsts(std::size_t want)
    {
        Ring ring(8, 64);
        std::vector<double> got;
        WaitUntil([&] {
            if (client->ProcessData(&ring.ring) == 1)
                got.push_back(ring.Last()->values[0]);
            return got.size() >= want;
        });
        return got;
    }
};

} // namespace

TEST(GR800, CheckDigitAndChannelCount)
{
    CGR800 d;
    Ring ring(12);
    const std::vector<unsigned> twelve = {1, 2, 3, 0xABCDEF, 5, 6, 7, 8, 9, 10, 11, 0xFFFFFF};
    const std::string line = Gr800Line(twelve);
    ASSERT_EQ(line.size(), 78u + 3u); // 6 x 12 + 6 digits, the check digit, CR LF
    ASSERT_EQ(d.ParseString(line.data(), 5, &ring.ring, static_cast<int>(line.size())), 1);
    EXPECT_EQ(ring.Last()->values[3], 0xABCDEF);
    EXPECT_EQ(ring.Last()->values[11], 0xFFFFFF);
    EXPECT_EQ(ring.Last()->time, 5);
    const std::string spoilt = Gr800Line(twelve, true);
    EXPECT_EQ(d.ParseString(spoilt.data(), 5, &ring.ring, static_cast<int>(spoilt.size())), -1);

    // Digits summing to 0x2B (the header's 0x0B, then F + F + 2) need the check digit B.
    std::vector<unsigned> sums(12, 0);
    sums[0] = 0x000F0F;
    sums[1] = 2;
    std::string checked = Gr800Line(sums);
    ASSERT_EQ(checked[78], 'B');
    EXPECT_EQ(d.ParseString(checked.data(), 5, &ring.ring, 81), 1);
    checked[78] = 'A';
    EXPECT_EQ(d.ParseString(checked.data(), 5, &ring.ring, 81), -1);

    // Twelve channels need 78 characters before the check digit.
    const std::vector<unsigned> eleven(twelve.begin(), twelve.end() - 1);
    const std::string shortLine = Gr800Line(eleven);
    EXPECT_EQ(d.ParseString(shortLine.data(), 5, &ring.ring, static_cast<int>(shortLine.size())), -1);
    d.SetChannelCount(11);
    Ring ring11(11);
    EXPECT_EQ(d.ParseString(shortLine.data(), 5, &ring11.ring, static_cast<int>(shortLine.size())), 1);
    EXPECT_EQ(d.ParseString("AB\r", 5, &ring11.ring, 3), -1);
    EXPECT_EQ(d.ParseString(line.data(), 5, nullptr, static_cast<int>(line.size())), -1);
}

TEST(GR820, RecordLengthsAndSurveyRecord)
{
    const int lengths[] = {64, 576, 1088, 1088, 2112};
    for (int mode = 0; mode < 5; ++mode)
        EXPECT_EQ(GR820RecordLength(mode), lengths[mode]);
    CGR820 a;
    a.m_channelMode = 4;
    a.SetRecordLength();
    EXPECT_EQ(a.GetRecordLength(), 2112);
    CGR820 b;
    ASSERT_EQ(Load(b, Store(a)), CArchiveException::none);
    EXPECT_EQ(b.GetChannelMode(), 4);
    EXPECT_EQ(b.GetRecordLength(), 2112);
    a.m_channelMode = 9;
    a.SetRecordLength();
    EXPECT_EQ(a.GetChannelMode(), 0);
    EXPECT_EQ(a.GetRecordLength(), 64);
}

TEST(GR820, ResynchronisesOnTheSyncPairAndSkipsBadChecksums)
{
    Gr820Scope s(237, 0);
    ASSERT_TRUE(s.Start());
    const std::string bad = Gr820Record(0, 500, true);
    // "U", another byte, then a record; a record with a bad checksum that holds a
    // good one starting right after its first byte is not possible, so the good
    // one follows: the reader resumes after the bad one's first byte and finds it.
    s.port.pty.Write("xU" + std::string(1, '\x01') + Gr820Record(0, 100) + bad + Gr820Record(0, 200));
    EXPECT_EQ(s.Firsts(2), (std::vector<double>{100, 200}));
    // A record split over reads.
    const std::string r = Gr820Record(0, 300);
    s.port.pty.Write(r.substr(0, 40));
    EXPECT_EQ(s.client->ProcessData(nullptr), 0);
    s.port.pty.Write(r.substr(40));
    EXPECT_EQ(s.Firsts(1), (std::vector<double>{300}));
}

// "U" begins a record and ends the link's line: each record still carries the
// time its own bytes came, not that of the record before it, also after
// garbage that holds the sync pair.
TEST(GR820, EachRecordIsStampedWhenItsOwnBytesCame)
{
    Gr820Scope s(242, 0);
    ASSERT_TRUE(s.Start());
    Ring ring(8, 64);
    auto now = [] {
        TimeStamp t;
        GetTimeStamp(t);
        return TimeStampToMs(t);
    };
    auto next = [&] {
        return WaitUntil([&] { return s.client->ProcessData(&ring.ring) == 1; });
    };
    const double beforeFirst = now();
    s.port.pty.Write(Gr820Record(0, 100));
    ASSERT_TRUE(next());
    const double afterFirst = now();
    EXPECT_GE(ring.Last()->time, beforeFirst);
    EXPECT_LE(ring.Last()->time, afterFirst);
    for (const std::string& before : {std::string(), std::string("UU\x01\x02")}) {
        const double sent = now();
        s.port.pty.Write(before + Gr820Record(0, 200));
        ASSERT_TRUE(next());
        EXPECT_EQ(ring.Last()->values[0], 200);
        EXPECT_GE(ring.Last()->time, sent) << before.size();
        EXPECT_LE(ring.Last()->time, now());
    }
}

TEST(GR820, LongModesAreReadWhole)
{
    for (int mode : {2, 3, 4, 1}) {
        Gr820Scope s(238, mode);
        ASSERT_TRUE(s.Start()) << mode;
        s.port.pty.Write(Gr820Record(mode, 10) + Gr820Record(mode, 20));
        EXPECT_EQ(s.Firsts(2), (std::vector<double>{10, 20})) << mode;
    }
}

TEST(GR820, CountsAndDataFileOfRecordsWithTheirTime)
{
    Gr820Scope s(239, 0);
    ASSERT_TRUE(s.Start());
    DataFileScope file(s.device);
    ASSERT_TRUE(file.Open());
    const std::string a = Gr820Record(0, 7);
    const std::string b = Gr820Record(0, 0xFFFFFFF0);
    s.port.pty.Write(a + b);
    Ring ring(8, 8);
    ASSERT_EQ(CollectSamples(s.client.get(), &ring.ring, 2), 2);
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ(ring.Last()->values[k], 0xFFFFFFF0u + static_cast<unsigned>(k)) << k;
    // Each record, its text time " mm/dd/yy hh:mm:ss.mmm" and CR LF.
    ASSERT_TRUE(WaitUntil([&] { return file.Bytes().size() >= 2 * (64 + 24); }));
    const std::string bytes = file.Bytes();
    ASSERT_EQ(bytes.size(), 2u * (64 + 24));
    EXPECT_EQ(bytes.substr(0, 64), a);
    EXPECT_EQ(bytes.substr(64, 1), " ");
    EXPECT_EQ(bytes.substr(67, 1), "/");
    EXPECT_EQ(bytes.substr(86, 2), "\r\n");
    EXPECT_EQ(bytes.substr(88, 64), b);
    s.client.reset();
    s.device->CloseDataFile();
    EXPECT_TRUE(s.boxes.texts.empty());
}

// Played back, the GR-820 gets every record it recorded: its records hold line
// feeds, carriage returns and blanks (the header counts through them, and one
// count reads as CR LF), which end no record; only the stamp after it does.
TEST(GR820, APlaybackFeedsEveryRecordedRecordWhole)
{
    struct Context : TestSurveyContext
    {
        CPlayBackData* CreatePlaybackDialog(int capacity) override { return new CPlayBackData(capacity); }
    } context;
    TempDir dir;
    OpenSurveyScope open;
    open.survey->m_playback = 1;
    auto* device = new CGR820;
    device->SetAlias("G8");
    open.survey->AddDevice(device);
    ASSERT_EQ(device->Start(), 1);
    device->SetDataFileName(dir.File("n.Survey"));
    const std::vector<std::uint32_t> counts = {0x20, 0x0A0D, 0x0A0A0A0A, 7};
    {
        std::ofstream out(device->GetDataFileName(), std::ios::binary);
        for (std::size_t i = 0; i < counts.size(); ++i)
            out << Gr820Record(0, counts[i]) << " 11/01/26 01:59:5" << i << ".250\r\n";
    }
    ASSERT_EQ(open.survey->PreparePlayback(), 1);
    CPlayBackData* engine = open.survey->m_playbackDialog.load();
    ASSERT_EQ(engine->GetRecordCount(), static_cast<int>(counts.size()));
    engine->m_minFeedInterval = 0;
    std::unique_ptr<CDeviceClient> client(device->CreateDeviceClient(0));
    ASSERT_NE(client, nullptr);
    SetMailboxTimeout(2000); // each record waits for the link to take the one before
    engine->Play(-1, -1);
    SetMailboxTimeout(0);
    std::vector<std::string> got, sent;
    for (const std::uint32_t c : counts)
        sent.push_back(Gr820Record(0, c));
    WaitUntil([&] {
        std::string record;
        double time = 0;
        if (client->ReadString(record, &time) > 0)
            got.push_back(record);
        return got.size() >= sent.size();
    });
    EXPECT_EQ(got, sent);
    client.reset();
    open.survey->DeletePlayback();
}

TEST(GR800, LinesFromThePtyBecomeSamplesAndDataFileLines)
{
    constexpr int kCom = 241;
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port(kCom);
    OpenSurveyScope open;
    auto* d = new CGR800;
    d->SetAlias("G800");
    d->m_portIndex = kCom - 1;
    open.survey->AddDevice(d);
    ASSERT_EQ(d->Start(), 1);
    DataFileScope file(d);
    ASSERT_TRUE(file.Open());
    std::unique_ptr<CDeviceClient> client(d->CreateDeviceClient(0));
    ASSERT_NE(client, nullptr);
    std::vector<unsigned> counts(12, 0);
    counts[0] = 0x123;
    const std::string good = Gr800Line(counts);
    port.pty.Write(Gr800Line(counts, true) + good);
    Ring ring(12, 8);
    ASSERT_EQ(CollectSamples(client.get(), &ring.ring, 1), 1);
    EXPECT_EQ(ring.Last()->values[0], 0x123);
    // Both lines are logged as received: the line without CR LF, a blank, the stamp.
    const std::size_t each = good.size() - 2 + 1 + 22 + 2;
    ASSERT_TRUE(WaitUntil([&] { return file.Bytes().size() >= 2 * each; }));
    const std::string bytes = file.Bytes();
    EXPECT_EQ(bytes.substr(each, good.size() - 2), good.substr(0, good.size() - 2));
    EXPECT_EQ(bytes.substr(2 * each - 2, 2), "\r\n");
    client.reset();
    d->CloseDataFile();
    EXPECT_TRUE(boxes.texts.empty());
}
