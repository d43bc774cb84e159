// Event marks: the program-wide tables and their text, the TTL link's
// counting and holdoff, and the serial event-mark device.
#include "devices/DeviceTestSupport.h"
#include "devices/Sample.h"
#include "devices/links/SerialClient.h"
#include "instruments/timing/EventMarkDevice.h"
#include "instruments/timing/EventMarks.h"
#include "platform/Archive.h"
#include "platform/DriverDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// Exercises the event-mark tables, the TTL counting link and the serial mark device, mostly
// through the text that FormatEventMarks builds. The tables are program-wide, so the fixture
// empties them before and after each test. Pulses are made by hand: a stamp from AtMs goes into a
// link's OnEvent, and the count comes back as lines from an attached client or as a table value.
// The last test has several threads store for one owner at once and counts the entries that
// result.
TimeStamp AtMs(long long ms)
{
    TimeStamp s;
    s.time = ms / 1000;
    s.millitm = static_cast<std::uint16_t>(ms % 1000);
    return s;
}

class EventMarkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No driver and no port simulator: links open without a source.
        folder = std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "no-drivers";
        std::filesystem::create_directories(folder);
        SetDriverSimulatorFolder(folder.string());
        ResetEventMarks();
    }
    void TearDown() override
    {
        ResetEventMarks();
        SetDriverSimulatorFolder("");
    }
    std::filesystem::path folder;
};

std::vector<std::string> Lines(CSerialClient& reader)
{
    // Reads until ReadLineTimed returns zero or less. The returned length sets the string's size,
    // so the closing newline stays in the text and has to appear in the expected lines.
    std::vector<std::string> out;
    char buf[400];
    double ms;
    int n;
    while ((n = reader.ReadLineTimed(buf, &ms)) > 0)
        out.emplace_back(buf, static_cast<std::size_t>(n));
    return out;
}

TEST_F(EventMarkTest, FormatListsTtlEntriesFirstThenSerialEntries)
{
    EXPECT_EQ(FormatEventMarks(), "");
    CSerialEventMark serial;
    CSampleRing ring;
    ring.Allocate(4, 10);
    // The serial mark is stored before the TTL entries are acquired, yet 12 comes out last: the
    // text follows the tables, not the order of storing.
    ASSERT_EQ(serial.ParseString("12", 0, &ring, 2), 1);
    const int a = AcquireTtlEventMark();
    const int b = AcquireTtlEventMark();
    SetTtlEventMarkValue(b, 7);
    SetTtlEventMarkValue(a, 5);
    EXPECT_EQ(FormatEventMarks(), "5 7 12 ");
    ReleaseTtlEventMark(a);
    EXPECT_EQ(FormatEventMarks(), "7 12 ");
    ResetEventMarks();
    EXPECT_EQ(FormatEventMarks(), "");
}

TEST_F(EventMarkTest, TtlTableHoldsTenEntries)
{
    for (int i = 0; i < EVENT_MARK_ENTRIES; ++i)
        EXPECT_EQ(AcquireTtlEventMark(), i);
    // A full table answers -1. Freeing entry 3 makes it the only free one, so the next call must
    // return 3.
    EXPECT_EQ(AcquireTtlEventMark(), -1);
    ReleaseTtlEventMark(3);
    EXPECT_EQ(AcquireTtlEventMark(), 3);
}

TEST_F(EventMarkTest, HoldoffCountsEveryOtherPulse150MsApart)
{
    CTTLMark link;
    link.OpenEventSource(-1, -1, 7);
    link.m_holdoffMs = 200;
    CSerialClient reader;
    reader.AttachToLink(&link, 1, 300, 10);
    // The pulses fall at 0, 150, 300, 450, 600 and 750 ms. With a holdoff of 200 ms those at 0,
    // 300 and 600 count. The holdoff runs from the last counted pulse; if dropped pulses restarted
    // it, the count would stop at 1.
    for (int i = 0; i < 6; ++i) {
        TimeStamp s = AtMs(1700000000000LL + 150 * i);
        link.OnEvent(&s);
    }
    EXPECT_EQ(Lines(reader), (std::vector<std::string>{" 1 \n", " 2 \n", " 3 \n"}));
    reader.DetachFromLink();
}

TEST_F(EventMarkTest, DeviceStartsFromItsStartCountAndStepsByTheIncrement)
{
    OpenSurveyScope open;
    TestSurveyContext context;
    auto dev = std::make_unique<CEventMarkDevice>();
    dev->SetAlias("EM");
    dev->m_startCount = 100;
    dev->m_increment = 10;
    dev->m_holdoffMs = 0;
    dev->Start();
    auto* link = dynamic_cast<CTTLMark*>(dev->GetLink());
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->m_tableIndex, 0);
    std::string name;
    ASSERT_EQ(dev->GetChannelName(0, name), 1);
    EXPECT_EQ(name, "Mark");
    EXPECT_EQ(dev->GetChannelName(1, name), 0);
    EXPECT_EQ(FormatEventMarks(), "100 ");
    for (int i = 1; i <= 3; ++i) {
        TimeStamp s = AtMs(1700000000000LL + 1000 * i);
        link->OnEvent(&s);
        // The table value is updated within OnEvent, so it reads 110, 120 and 130 directly after
        // each pulse.
        EXPECT_EQ(GetTtlEventMarkValue(0), 100 + 10 * i);
    }
    // A restart without reset keeps counting; with reset it starts over.
    dev->m_reset = 0;
    dev->Start();
    EXPECT_EQ(FormatEventMarks(), "130 ");
    dev->m_reset = 1;
    dev->Start();
    EXPECT_EQ(FormatEventMarks(), "100 ");
    // A restart keeps the link object, so the pointer taken after the first Start stays usable.
    EXPECT_EQ(dev->GetLink(), link);

    // A second device takes the next entry and names its channel after it.
    auto second = std::make_unique<CEventMarkDevice>();
    second->SetAlias("EM2");
    second->Start();
    ASSERT_EQ(second->GetChannelName(0, name), 1);
    // The first device still holds entry 0, named plain "Mark"; entry 1 becomes "Mark2".
    EXPECT_EQ(name, "Mark2");
    dev->Remove();
    second->Remove();
}

TEST_F(EventMarkTest, SerialMarkTakesTheFieldAndKeepsOneEntryPerDevice)
{
    CSampleRing ring;
    ring.Allocate(8, 10);
    struct Case
    {
        int field;
        const char* line;
        int result;
        double value;
    };
    // Fields count from 1, and words are passed over: field 1 of "FIX 17" is 17. A field beyond
    // the last number, or one below 1, gives 0.
    const Case cases[] = {
        {3, "12 4.5 33.9", 1, 33.9},
        {1, "FIX 17", 1, 17},
        {3, "12 4.5", 0, 0},
        {2, "no numbers", 0, 0},
        {0, "12 4.5 33.9", 0, 0},
        {-1, "12", 0, 0},
    };
    for (const Case& c : cases) {
        ResetEventMarks();
        CSerialEventMark dev;
        dev.SetFieldNumber(c.field);
        // The length argument is 0 even where a value is expected, so parsing must go by the text
        // itself.
        EXPECT_EQ(dev.ParseString(c.line, 1000.0, &ring, 0), c.result) << c.line << " field " << c.field;
        if (c.result == 1) {
            int index = -1;
            SampleRecord* s = ring.GetLatest(index);
            ASSERT_NE(s, nullptr);
            EXPECT_DOUBLE_EQ(s->values[0], c.value);
            EXPECT_EQ(s->time, 1000.0);
            // The table text shows whole numbers: 33.9 is kept in the sample but listed as "33 ".
            EXPECT_EQ(FormatEventMarks(), std::to_string(static_cast<long>(c.value)) + " ");
        } else {
            EXPECT_EQ(FormatEventMarks(), "");
        }
    }
    // A null ring gives -1, which keeps it apart from the 0 of a line lacking the field.
    EXPECT_EQ(CSerialEventMark().ParseString("1", 0, nullptr, 1), -1);
}

TEST_F(EventMarkTest, DestroyedSerialDeviceFreesItsEntryForTheNext)
{
    auto first = std::make_unique<CSerialEventMark>();
    auto second = std::make_unique<CSerialEventMark>();
    first->UpdateMark("5");
    second->UpdateMark("6");
    second->UpdateMark("8"); // same entry again
    EXPECT_EQ(FormatEventMarks(), "5 8 ");
    first.reset();
    EXPECT_EQ(FormatEventMarks(), "8 ");
    auto third = std::make_unique<CSerialEventMark>();
    third->UpdateMark("9");
    // The third device takes the freed first entry and so is listed ahead of the older 8.
    EXPECT_EQ(FormatEventMarks(), "9 8 ");
}

TEST_F(EventMarkTest, RecordsRoundTripAndOtherVersionsFail)
{
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        CEventMarkDevice ttl;
        ttl.SetAlias("T");
        ttl.m_holdoffMs = 50;
        ttl.m_portChoice = 2;
        ttl.m_portAddress = 956;
        ttl.Serialize(ar);
        CSerialEventMark serial;
        serial.SetFieldNumber(4);
        // Both records share one archive without a separator, so they must be loaded in the order
        // they were stored.
        serial.Serialize(ar);
    }
    std::vector<std::uint8_t> bytes = f.Detach();
    {
        CMemFile in(bytes);
        CArchive ar(&in, CArchive::load);
        CEventMarkDevice ttl;
        ttl.Serialize(ar);
        EXPECT_EQ(ttl.GetAlias(), "T");
        EXPECT_EQ(ttl.m_holdoffMs, 50);
        EXPECT_EQ(ttl.m_portChoice, 2);
        EXPECT_EQ(ttl.m_portAddress, 956);
        CSerialEventMark serial;
        serial.Serialize(ar);
        EXPECT_EQ(serial.GetFieldNumber(), 4);
    }
    // The first byte is the version of the first record; changing it alone must make the load
    // throw.
    bytes[0] = 2;
    CMemFile in(bytes);
    CArchive ar(&in, CArchive::load);
    CEventMarkDevice ttl;
    EXPECT_THROW(ttl.Serialize(ar), CArchiveException);
}

} // namespace

TEST_F(EventMarkTest, OneDeviceHandledOnTwoThreadsAtOnceTakesOneEntry)
{
    // The processing thread and the data-file writer see a device's first
    // line together: both store its mark, and only one entry may be claimed.
    const auto* owner = reinterpret_cast<const CDevice*>(&folder);
    constexpr int kThreads = 4;
    constexpr int kRounds = 5000;
    // Starting at -1 holds the workers back until the first reset is done.
    std::atomic<int> round{-1};
    std::atomic<int> arrived{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                while (round.load() < r)
                    std::this_thread::yield();
                // Each thread stores a different value, 100 to 103. Which one remains is left
                // open; only the number of entries is checked.
                StoreSerialEventMark(owner, 100 + t);
                ++arrived;
            }
        });
    int duplicates = 0;
    for (int r = 0; r < kRounds; ++r) {
        ResetEventMarks();
        // Must be cleared before the round advances, or an early worker's arrival would be wiped
        // out and the wait below would never end.
        arrived = 0;
        round = r;
        while (arrived.load() < kThreads)
            std::this_thread::yield();
        std::string marks = FormatEventMarks();
        // Each entry is written with one trailing space, so the number of spaces is the number of
        // entries.
        if (std::count(marks.begin(), marks.end(), ' ') != 1)
            ++duplicates;
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(duplicates, 0);
}
