/*
 * Takes devices through creation, start, data flow, logging, printing, recording and removal
 * inside a survey, with small fakes for the printing library, the port link and the chart
 * recorder. Samples go from a client's queued lines into a ring, and from there to the
 * latest-value mailbox, the survey's value table and the print interface. The survey owns an added
 * device until Destroy takes it out; from then on the test has to delete it. The fakes keep their
 * findings in objects that live in the test, so they can be read after the device has let go.
 */
#include "DeviceTestSupport.h"
#include "RegExpTestSupport.h"
#include "devices/links/Connection.h"

#include "devices/recording/DataFileWriter.h"
#include "devices/PrintLibrary.h"
#include "devices/Alarm.h"
#include "devices/DeviceInterface.h"
#include "devices/recording/FileAsDevice.h"
#include "output/ChartRecorder.h"
#include "output/Transmitter.h"
#include "platform/Socket.h"
#include "platform/Archive.h"
#include "platform/Trace.h"

#include <gtest/gtest.h>

#include <thread>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <map>

// Registers the class under its name, which both CreateDeviceByClassName and the loading of tagged
// records need. It must stand in one source file of the test program only, and
// DeviceRecordTest.cpp depends on it as well.
IMPLEMENT_SERIAL(CTestDevice, CDevice, 1)

namespace {

// The printing library's interface array as the program sees it through the two exports.
struct FakeInterfaceArray
{
    std::map<std::string, CDeviceInterfaceBase*> byName;
};
FakeInterfaceArray* g_array = nullptr;

// Files the interface under the first text it reports, which for a device is its alias. An
// interface without names is refused with -1. The array only keeps the pointer, so a second
// interface with the same name replaces the first.
int FakeAddInterface(void* array, CDeviceInterfaceBase* di)
{
    std::string texts[3], message;
    if (di->GetNames(3, texts, message) == -1)
        return -1;
    static_cast<FakeInterfaceArray*>(array)->byName[texts[0]] = di;
    return 1;
}

void FakeRemoveInterface(void* array, const char* name)
{
    static_cast<FakeInterfaceArray*>(array)->byName.erase(name);
}

struct PrintLibraryScope
{
    FakeInterfaceArray array;
    PrintLibraryScope()
    {
        g_array = &array;
        // The program asks for the library's functions by name and gets plain addresses, as from a
        // dynamic library. The compiler cannot compare signatures across that cast, so the two
        // fakes must keep exactly the parameters the program calls them with. Other names resolve
        // to nothing.
        SetPrintExportResolver([](const char* name) -> void* {
            if (!std::strcmp(name, "AddInterfaceToArray"))
                return reinterpret_cast<void*>(&FakeAddInterface);
            if (!std::strcmp(name, "RemoveDeviceInterface"))
                return reinterpret_cast<void*>(&FakeRemoveInterface);
            return nullptr;
        });
    }
    ~PrintLibraryScope()
    {
        SetPrintExportResolver(nullptr);
        g_array = nullptr;
    }
};

// Makes a device the way the program does, by class name, and gives it to the survey, which then
// owns it. A test that wants it gone calls Destroy and then delete, in that order.
CTestDevice* AddTestDevice(CDeviceArray& survey, const std::string& alias)
{
    auto* d = static_cast<CTestDevice*>(CreateDeviceByClassName("CTestDevice"));
    survey.AddDevice(d);
    d->SetAlias(alias);
    return d;
}

} // namespace

TEST(Device, CreatedByClassNameWithDefaults)
{
    ASSERT_EQ(CRuntimeClass::FromName("CTestDevice"), RUNTIME_CLASS(CTestDevice));
    std::unique_ptr<CDevice> base(CreateDeviceByClassName("CDevice"));
    ASSERT_TRUE(base);
    EXPECT_EQ(base->GetRuntimeClass(), RUNTIME_CLASS(CDevice));
    EXPECT_STREQ(base->GetRuntimeClass()->m_lpszClassName, "CDevice");
    EXPECT_EQ(RUNTIME_CLASS(CDevice)->m_wSchema, 1u);
    EXPECT_EQ(base->GetName(), "Undefined Device");
    EXPECT_EQ(base->GetIndex(), -1);
    EXPECT_EQ(base->GetChannelCount(), 1);
    EXPECT_NE(base->GetAlarmWindow(), nullptr);
    EXPECT_TRUE(base->GetAlarmWindow()->IsWatchdogRunning());
    EXPECT_EQ(CreateDeviceByClassName("CNoSuchDevice"), nullptr);
    // Creatable by name, but not a device.
    ASSERT_NE(CRuntimeClass::FromName("CDeviceClient"), nullptr);
    // The class is registered, so the lookup succeeds, but the result must be a kind of CDevice;
    // otherwise the caller gets nullptr.
    EXPECT_EQ(CreateDeviceByClassName("CDeviceClient"), nullptr);

    // While this flag is set, a new device gets no alarm window. The flag is global and has to be
    // cleared at once, or devices made by later tests would lack their window too.
    g_bCreatingDevice = 1;
    std::unique_ptr<CDevice> quiet(CreateDeviceByClassName("CTestDevice"));
    g_bCreatingDevice = 0;
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->GetRuntimeClass(), RUNTIME_CLASS(CTestDevice));
    EXPECT_TRUE(quiet->IsKindOf(RUNTIME_CLASS(CDevice)));
    EXPECT_EQ(quiet->GetAlarmWindow(), nullptr);
}

TEST(Device, SamplesTravelFromLineToEveryConsumer)
{
    OpenSurveyScope open;
    PrintLibraryScope lib;
    // The array has to be known to the survey before Start, which registers the device's print
    // interface in it under the alias.
    open.survey->m_interfaceArray = &lib.array;
    CTestDevice* dev = AddTestDevice(*open.survey, "M1");
    ASSERT_EQ(dev->GetIndex(), 0);

    ASSERT_EQ(dev->Start(), 1);
    const std::vector<std::string> names = {"[M1][1]", "[M1][2]", "[M1][3]"};
    EXPECT_EQ(dev->GetChannelNames(), names);
    ASSERT_NE(dev->GetLatestValues(), nullptr);
    ASSERT_NE(dev->GetPrintInterface(), nullptr);
    EXPECT_EQ(lib.array.byName["M1"], dev->GetPrintInterface());

    // Three consumers, each with its own client and ring.
    std::vector<CTestClient*> clients;
    for (int i = 0; i < 3; ++i)
        clients.push_back(static_cast<CTestClient*>(dev->CreateDeviceClient(0)));
    ASSERT_EQ(dev->GetClientCount(), 3);

    const double t0 = 1700000000000.0;
    // Line k carries k, 10 * k and 100 * k, one second apart in milliseconds. The last line is
    // therefore "4 40 400" at t0 + 4000.
    for (int k = 0; k < 5; ++k)
        for (CTestClient* c : clients)
            c->Feed(std::to_string(k) + " " + std::to_string(10 * k) + " " + std::to_string(100 * k), t0 + 1000 * k);

    // The processing thread's part: one-sample ring, then mailbox, table and print ring.
    CSampleRing processing;
    // With room for a single sample, the next ProcessData overwrites the record, so the loop below
    // must pass it to every consumer before it asks again.
    ASSERT_EQ(processing.Allocate(1, dev->GetChannelCount()), 1);
    CSampleRing display;
    ASSERT_EQ(display.Allocate(2 * 4, dev->GetChannelCount()), 8);
    while (clients[0]->ProcessData(&processing) == 1) {
        int index;
        SampleRecord* s = processing.GetLatest(index);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(dev->GetLatestValues()->Store(s->time, s->values, s->count), 0);
        open.survey->m_currentValues.SetValues(dev->GetChannelNames(), s->values, s->count);
        static_cast<CDeviceInterface*>(dev->GetPrintInterface())->AddSample(s->values, s->count, s->time);
    }
    while (clients[1]->ProcessData(&display) == 1) {
    }
    EXPECT_EQ(display.GetCount(), 5);
    int index;
    EXPECT_EQ(display.GetLatest(index)->values[2], 400);
    EXPECT_EQ(display.GetOldest()->values[1], 0);
    EXPECT_EQ(clients[2]->GetPendingBytes(), 0);

    double latest[3];
    double when = 0;
    int stores = 0;
    // The mailbox holds only the last of the five records, but it counts the stores, so a reader
    // can tell how many arrived in between.
    EXPECT_EQ(dev->GetLatestValues()->Take(3, latest, &when, &stores), 0);
    EXPECT_EQ(latest[1], 40);
    EXPECT_EQ(when, t0 + 4000);
    EXPECT_EQ(stores, 5);

    double v = 0;
    EXPECT_EQ(open.survey->m_currentValues.GetValue("[M1][3]", v), 0);
    EXPECT_EQ(v, 400);

    // The printing library's refresh over the whole window.
    CDeviceInterfaceBase* di = dev->GetPrintInterface();
    ASSERT_EQ(di->AddChannel("2"), 1);
    const double first = di->GetFirstTime();
    ASSERT_EQ(di->SetInterval(first + 1, first + 3), 3);
    int n = 0, kind = -1, size = 0;
    double* times = nullptr;
    void* values = nullptr;
    ASSERT_EQ(di->GetChannelData("2", &n, &times, &values, &kind, &size), 1);
    ASSERT_EQ(di->Commit(), 1);
    ASSERT_EQ(n, 3);
    EXPECT_EQ(static_cast<double*>(values)[0], 10);
    EXPECT_EQ(static_cast<double*>(values)[2], 30);
    EXPECT_DOUBLE_EQ(times[2] - times[0], 2.0);

    // Removing the device unregisters its interface and leaves the survey empty.
    delete clients[2];
    EXPECT_EQ(dev->GetClientCount(), 2);
    // Destroy clears the clients and takes the device out of the survey, but the object itself
    // lives on, so its index can still be read and it has to be deleted here.
    EXPECT_EQ(dev->Destroy(), 1);
    EXPECT_EQ(dev->GetClientCount(), 0);
    EXPECT_EQ(dev->GetIndex(), -1);
    EXPECT_EQ(open.survey->GetDeviceCount(), 0);
    delete dev;
    EXPECT_EQ(lib.array.byName.count("M1"), 0u);
}

TEST(Device, ChannelCountAboveTheMaximumIsCorrected)
{
    MessageRecorder boxes;
    OpenSurveyScope open;
    CTestDevice* dev = AddTestDevice(*open.survey, "M7");
    // This device allows 4 channels. Start refuses 9 with a warning and returns 0, but sets the
    // count to 4 on the way, so the next Start can succeed.
    dev->SetChannelCount(9);
    EXPECT_EQ(dev->Start(), 0);
    EXPECT_EQ(dev->GetChannelCount(), 4);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Number of channel/sensors for device Tester M7 is set to invalide value");
    EXPECT_EQ(boxes.types[0], MB_ICONWARNING);

    // A negative count is corrected to the maximum as well. The Start that follows works and shows
    // no further box, which leaves two in all.
    dev->SetChannelCount(-1);
    EXPECT_EQ(dev->Start(), 0);
    EXPECT_EQ(dev->GetChannelCount(), 4);
    EXPECT_EQ(dev->Start(), 1);
    EXPECT_EQ(boxes.texts.size(), 2u);
}

TEST(Device, AliasRules)
{
    CTestDevice loose;
    // A device not yet in a survey clashes with nothing but the reserved names.
    EXPECT_EQ(loose.IsAliasUsed("X"), 0);
    EXPECT_EQ(loose.IsAliasUsed("Flags"), 1);
    EXPECT_EQ(loose.IsAliasUsed(""), 1);

    OpenSurveyScope open;
    CTestDevice* a = AddTestDevice(*open.survey, "Mag1");
    AddTestDevice(*open.survey, "GPS");
    EXPECT_EQ(a->IsAliasUsed("FLAG"), 1);
    EXPECT_EQ(a->IsAliasUsed("flag"), 1);
    EXPECT_EQ(a->IsAliasUsed("FLAGS"), 1);
    EXPECT_EQ(a->IsAliasUsed("flags"), 1);
    // Reserved words are compared as a whole and without regard to case, so a longer word that
    // begins with one is free. The device's own alias does not count as taken, while another
    // device's does, even when typed as "gps".
    EXPECT_EQ(a->IsAliasUsed("Flagship"), 0);
    EXPECT_EQ(a->IsAliasUsed(""), 1);
    EXPECT_EQ(a->IsAliasUsed("Mag1"), 0);
    EXPECT_EQ(a->IsAliasUsed("gps"), 1);
    EXPECT_EQ(a->IsAliasUsed("Mag2"), 0);
}

namespace {
// A header line with the kind and the name, a description line, the expression over two lines with
// its named groups, and END. Each named group becomes a channel of the device once the sentence is
// selected.
const std::string kMagPattern = "2 user 13 2000 MAGX\nMag pattern\n(?<FIELD>[-\\d.]+),\n(?<DEPTH>[-\\d.]+)\nEND\n";
}

TEST(Device, ChannelNamesAndSentences)
{
    CTestDevice dev;
    std::string name;
    // Without a selected sentence the channels are named by number from 1, while the index counts
    // from 0. With three channels, index 3 and -1 are refused.
    EXPECT_EQ(dev.GetChannelName(0, name), 1);
    EXPECT_EQ(name, "1");
    EXPECT_EQ(dev.GetChannelName(3, name), 0);
    EXPECT_EQ(dev.GetChannelName(-1, name), 0);

    // A name that is not found leaves both the selection and the channel count as they were.
    EXPECT_EQ(dev.SelectSentence("NOPE"), -1);
    EXPECT_EQ(dev.GetSelectedSentence(), -1);
    EXPECT_EQ(dev.GetChannelCount(), 3);

    // An NMEA entry first: the selection counts user patterns only.
    ASSERT_EQ(LoadSentenceText(dev.GetSentenceSet(), "1 nmea 13 2000 GGA\nChecksum\n\\$(?<nmea_string>.*)\nEND\n" + kMagPattern), 2);
    EXPECT_EQ(dev.SelectSentence("GGA"), -1); // not a user pattern
    EXPECT_EQ(dev.SelectSentence("magx"), -1); // exact comparison
    // MAGX is the second entry of the set but the first user pattern, hence 0.
    EXPECT_EQ(dev.SelectSentence("MAGX"), 0);
    EXPECT_EQ(dev.GetChannelCount(), 2);
    // The names come in alphabetical order, not in the order of the pattern: DEPTH is channel 0
    // and FIELD channel 1.
    EXPECT_EQ(dev.GetChannelName(1, name), 1);
    EXPECT_EQ(name, "FIELD");
    EXPECT_EQ(dev.GetChannelName(2, name), 0);
}

TEST(Device, ChannelDescriptionGoesToTheServiceLog)
{
    LoggedSurveyScope open;
    CTestDevice* dev = AddTestDevice(*open.survey, "T1");
    ASSERT_EQ(LoadSentenceText(dev->GetSentenceSet(), kMagPattern), 1);
    ASSERT_EQ(dev->SelectSentence("MAGX"), 0);
    dev->WriteChannelDescription(); // calibrations do not match the fields yet
    EXPECT_TRUE(open.LogLines().empty());
    // The entries follow the sorted field names, so the first belongs to DEPTH and the second to
    // FIELD, although FIELD comes first in the pattern.
    dev->GetChannelCalibrations() = {{1.0, 0.0, 0, 1}, {0.5, -2.25, 1, 0}};
    dev->WriteChannelDescription();
    const std::vector<std::string> expected = {
        "Device description:Mag pattern",
        "Device,Alias,ChannelNum,ChannelName,Scale,Bias,Depth,Interpolator,Date,Time",
        "Tester,T1,1,DEPTH,1.000000,0.000000,No,Yes",
        "Tester,T1,2,FIELD,0.500000,-2.250000,Yes,No",
        "",
    };
    EXPECT_EQ(open.LogLines(), expected);
}

TEST(Device, MaxDataRateIsCappedBySlotDuration)
{
    // Samples times the fastest rate (1.0), capped by "Default slot duration" (120).
    const std::pair<int, double> cases[] = {{1000, 120}, {100, 100}, {120, 120}, {119, 119}};
    for (const auto& [samples, expected] : cases) {
        CTestDevice dev;
        dev.SetMaxSamples(samples);
        EXPECT_EQ(dev.GetMaxDataRate(), expected) << samples;
    }
}

TEST(Device, DataFileOpensOnceAndReportsFailure)
{
    MessageRecorder boxes;
    OpenSurveyScope open;
    CTestDevice* dev = AddTestDevice(*open.survey, "E1");
    // The process id keeps test programs that run at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / ("varnok-dev-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string base = (dir / "north.Survey").string();

    // There is no data file yet, so there is nothing to log to.
    EXPECT_EQ(dev->StartLogging(), 0);
    ASSERT_EQ(dev->CreateDataFile(base, 0), 1);
    CDataFileWriter* writer = dev->GetDataFileWriter();
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(dev->GetDataFileName(), base + ".Tester.E1");
    EXPECT_TRUE(std::filesystem::exists(base + ".Tester.E1"));
    // With a file already open a second call succeeds and keeps the same writer, so nothing
    // already logged is lost by a repeated call.
    ASSERT_EQ(dev->CreateDataFile(base, 0), 1);
    EXPECT_EQ(dev->GetDataFileWriter(), writer);
    EXPECT_EQ(dev->StartLogging(), 1);
    EXPECT_EQ(writer->GetLogging(), 1);
    EXPECT_EQ(dev->StopLogging(), 1);
    EXPECT_EQ(writer->GetLogging(), 0);
    EXPECT_TRUE(boxes.texts.empty());

    // The open file has to be closed first; otherwise the next call would keep it and report
    // success without trying the new path.
    dev->CloseDataFile();
    // The parent directory does not exist, so the file cannot be opened. Two boxes result, one
    // about the file and one naming the device.
    EXPECT_EQ(dev->CreateDataFile((dir / "missing" / "x.Survey").string(), 0), 0);
    EXPECT_EQ(dev->GetDataFileWriter(), nullptr);
    const std::string name = (dir / "missing" / "x.Survey").string() + ".Tester.E1";
    EXPECT_EQ(boxes.texts, (std::vector<std::string>{"Could not open file " + name,
                                                     "Could not create data file data file " + name +
                                                         " for device Tester alias E1"}));
    std::filesystem::remove_all(dir);
}

namespace {

// What a link shared by several devices saw, counted the way the link layer counts.
struct LinkLog
{
    int shareCount = 0;
    int readers = 0;
    int releases = 0;
    bool deleted = false;
};

class CCountingLink : public CConnection
{
public:
    explicit CCountingLink(LinkLog* log) : m_log(log) {}
    ~CCountingLink() override { m_log->deleted = true; }
    void GetShareCount(int* count) override { *count = m_log->shareCount; }
    int GetClientCount() override { return m_log->readers; }
    void RemoveShare() override { --m_log->shareCount; }
    // Returns 0 as long as another user shares the link, and takes one share off. It returns 1
    // when nobody shares it any more, which tells the caller that the link may be deleted.
    int Release() override
    {
        ++m_log->releases;
        if (m_log->shareCount > 0) {
            --m_log->shareCount;
            return 0;
        }
        return 1;
    }

private:
    LinkLog* m_log;
};

class CLinkedDevice : public CTestDevice
{
public:
    // Puts the link in place directly, so two devices can hold the same one without a port being
    // opened.
    explicit CLinkedDevice(CConnection* link) { m_link = link; }
};

} // namespace

TEST(Device, SharedLinkGoesWithTheLastDevice)
{
    struct Case
    {
        int leftoverReaders;
    };
    // Once without and once with readers still on the link; the outcome must be the same.
    for (const Case& c : {Case{0}, Case{2}}) {
        SCOPED_TRACE(c.leftoverReaders);
        OpenSurveyScope open;
        LinkLog link;
        link.readers = c.leftoverReaders;
        CConnection* shared = new CCountingLink(&link);
        auto* first = new CLinkedDevice(shared);
        auto* second = new CLinkedDevice(shared);
        open.survey->AddDevice(first);
        open.survey->AddDevice(second);
        // The count covers only the users beyond the first, so two devices on one link make 1.
        link.shareCount = 1; // the second device shares the first one's port

        std::vector<std::string> trace;
        SetTraceSink([&](const std::string& t) { trace.push_back(t); });
        // The first device to go only gives up its share: the count falls from 1 to 0, its own
        // pointer is cleared, and the link stays for the other one.
        EXPECT_EQ(second->Destroy(), 1);
        EXPECT_EQ(second->GetLink(), nullptr);
        EXPECT_FALSE(link.deleted);
        EXPECT_EQ(link.shareCount, 0);
        EXPECT_EQ(first->GetLink(), shared);

        // Readers left on the link (a terminal, a tap) must not keep the port.
        EXPECT_EQ(first->Destroy(), 1);
        // The sink refers to a local vector, so it is removed before the round ends.
        SetTraceSink(nullptr);
        EXPECT_TRUE(link.deleted);
        EXPECT_EQ(link.releases, 1);
        EXPECT_EQ(first->GetLink(), nullptr);
        EXPECT_NE(std::find(trace.begin(), trace.end(), "*** removing serial port ***\n"), trace.end());
        delete first;
        delete second;
    }
}

TEST(Device, RemoveRenumbersTheSurvey)
{
    OpenSurveyScope open;
    CTestDevice* a = AddTestDevice(*open.survey, "A");
    CTestDevice* b = AddTestDevice(*open.survey, "B");
    CTestDevice* c = AddTestDevice(*open.survey, "C");
    // Taking out the middle device moves C from index 2 to 1, while A keeps 0.
    EXPECT_EQ(b->Destroy(), 1);
    delete b;
    EXPECT_EQ(open.survey->GetDeviceCount(), 2);
    EXPECT_EQ(a->GetIndex(), 0);
    EXPECT_EQ(c->GetIndex(), 1);
    EXPECT_EQ(open.survey->GetDevice(1), c);
    // A device that is not at its index any more takes nobody else with it.
    CTestDevice stray;
    // The stray claims index 0, where A really is. Remove must compare the object at that index
    // with itself, return 0 and clear only its own index; going by the number alone would take A
    // out of the survey.
    stray.SetOwner(open.survey);
    stray.SetIndex(0);
    EXPECT_EQ(stray.Remove(), 0);
    EXPECT_EQ(open.survey->GetDeviceCount(), 2);
    EXPECT_EQ(stray.GetIndex(), -1);
}

TEST(Device, ForwardRawDataReachesTheRetransmitters)
{
    OpenSurveyScope open;
    CTestDevice* dev = AddTestDevice(*open.survey, "G1");
    // Port 0 lets the system pick a free one, and LocalPort tells the transmitters where to send.
    auto rx = UdpOpen(MakeInAddr("0.0.0.0"), 0, false);
    ASSERT_TRUE(rx);
    auto make = [&rx](const char* alias) {
        auto* t = new CTransmitter;
        t->Assign(0, 9600, "127.0.0.1", rx->LocalPort(), CTransmitter::NET_UDP, 0, 1, {alias});
        t->m_enabled = 1;
        std::string error;
        EXPECT_EQ(t->Open(error), 0) << error;
        return t;
    };
    // Only the first transmitter lists G1 among its aliases. The one for X must stay silent, or a
    // second copy of the line would be waiting at the last read.
    open.survey->m_transmitters = {make("G1"), make("X")};
    dev->ForwardRawData("$GPGGA,1", 8);
    dev->ForwardRawData("", 0);
    char buf[64];
    // A failed or timed-out read may return a negative number, which would turn into a huge length
    // for the string. Raised to 0 it gives an empty string, and the comparison fails in the
    // ordinary way.
    EXPECT_EQ(std::string(buf, std::max(rx->Read(buf, sizeof buf, 2000), 0)), "$GPGGA,1");
    // Once the transmitters are being closed, forwarding must send nothing. The count of users has
    // to be back at 0 afterwards, also for the call that was turned away.
    open.survey->m_transmittersClosing = 1;
    dev->ForwardRawData("late", 4);
    EXPECT_LE(rx->Read(buf, sizeof buf, 200), 0);
    EXPECT_EQ(open.survey->m_transmitterUsers, 0);
}

TEST(Device, TwoDevicesForwardToOneRetransmitterAtOnce)
{
    OpenSurveyScope open;
    CTestDevice* a = AddTestDevice(*open.survey, "A");
    CTestDevice* b = AddTestDevice(*open.survey, "B");
    auto rx = UdpOpen(MakeInAddr("0.0.0.0"), 0, false);
    ASSERT_TRUE(rx);
    auto* t = new CTransmitter;
    t->Assign(0, 9600, "127.0.0.1", rx->LocalPort(), CTransmitter::NET_UDP, 0, 1, {"A", "B"});
    t->m_enabled = 1;
    std::string error;
    ASSERT_EQ(t->Open(error), 0) << error;
    open.survey->m_transmitters = {t};
    constexpr int kLines = 2000;
    // Each record is one letter repeated eight times, so a record mixed from both devices would
    // show at once.
    auto forward = [](CTestDevice* d, char c) {
        for (int i = 0; i < kLines; ++i)
            d->ForwardRawData(std::string(8, c).c_str(), 8);
    };
    std::thread ta(forward, a, 'a');
    std::thread tb(forward, b, 'b');
    ta.join();
    tb.join();
    // Whole records only: a full queue may drop some, never mix two.
    char buf[64];
    int received = 0;
    // The loop ends at the first 300 milliseconds without data. Datagrams may be lost, so the
    // total is only held between 1 and 4000, twice the lines per device.
    for (int n; (n = rx->Read(buf, sizeof buf, 300)) > 0; ++received) {
        const std::string line(buf, static_cast<std::size_t>(n));
        EXPECT_TRUE(line == std::string(8, 'a') || line == std::string(8, 'b')) << line;
    }
    EXPECT_GT(received, 0);
    EXPECT_LE(received, 2 * kLines);
}

TEST(Device, PrinterTracesFollowTheModelColumns)
{
    struct Case
    {
        int model;
        int firstColumn;
        int width;
        bool added;
    };
    // First column plus width decides at the right edge: on model 0 a sum of 21 fits and 22 does
    // not, on model 2 it is 19 against 20, and on model 4 a sum of 31 fits. A slot that begins
    // before column 0 is refused as well.
    const Case cases[] = {
        {0, 0, 21, true},  {0, 0, 22, false}, {2, 10, 9, true},   {2, 10, 10, false}, {4, 20, 11, true},
        {5, 20, 12, false}, {4, 29, 1, false}, {4, -1, 2, false}, {6, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "model " << c.model << " column " << c.firstColumn << " width " << c.width);
        OpenSurveyScope open;
        open.survey->m_chartPrinter.m_nModel = c.model;
        CTestDevice* dev = AddTestDevice(*open.survey, "P");
        EXPECT_EQ(dev->SetupPrinterTraces(), 1); // no trace set yet
        ASSERT_EQ(dev->CreatePrinterTraces(), 1);
        PrinterSlot slot;
        slot.firstColumn = c.firstColumn;
        slot.width = c.width;
        slot.traces = {{1, "", 2.0}};
        dev->GetPrinterLayout().m_slots = {slot};
        // The result is 1 whether or not the slot fits, so only the number of traces tells if it
        // was accepted.
        EXPECT_EQ(dev->SetupPrinterTraces(), 1);
        EXPECT_EQ(dev->GetPrinterTraceSet()->GetTraces().size(), c.added ? 1u : 0u);
    }

    OpenSurveyScope open;
    CTestDevice* dev = AddTestDevice(*open.survey, "P");
    ASSERT_EQ(dev->CreatePrinterTraces(), 1);
    PrinterSlot slot;
    // The slot's scale and the trace's own multiply, 3.0 * 0.5 = 1.5. The limits keep their
    // midpoint of 30, but the distance from it to either end shrinks from 20 to 10, giving 40 and
    // 20. Low stays above high, so the reversed direction survives.
    slot.scale = 3.0;
    slot.low = 50;
    slot.high = 10; // reversed orientation
    slot.centre = 1;
    slot.traces = {{2, "", 0.5}};
    dev->GetPrinterLayout().m_slots = {slot};
    dev->SetupPrinterTraces();
    const auto traces = dev->GetPrinterTraceSet()->GetTraces(); // a copy
    ASSERT_FALSE(traces.empty());
    const auto& tr = traces.front();
    EXPECT_EQ(tr.factor, 1.5);
    EXPECT_EQ(tr.low, 40);
    EXPECT_EQ(tr.high, 20);
    EXPECT_EQ(dev->DeletePrinterTraces(), 1);
    EXPECT_EQ(open.survey->m_chartPrinter.GetTraceSetCount(), 0);
}

TEST(Device, ErrorConditionsPrintOnceEach)
{
    OpenSurveyScope open;
    CTestDevice* dev = AddTestDevice(*open.survey, "Q");
    ASSERT_EQ(dev->CreatePrinterTraces(), 1);
    QualityCondition* q = dev->GetQualityConditions();
    // State 1 is a condition that has begun but is not printed yet, and state 3 one that has
    // ended. Printing moves 1 to 2 and 3 to 0, so the second call finds nothing new to print.
    q[0] = {1, "signal low"};
    q[2] = {3, "no lock"};
    dev->PrintErrorConditions();
    dev->PrintErrorConditions();
    const std::vector<std::string> expected = {"*** Start error condition: signal low",
                                               "### Stop error condition: no lock"};
    EXPECT_EQ(open.survey->m_chartPrinter.GetEventMarks(), expected);
    EXPECT_EQ(q[0].state, 2);
    EXPECT_EQ(q[2].state, 0);
}

namespace {
struct FakeChannel : IRecorderChannel
{
    bool* released;
    explicit FakeChannel(bool* r) : released(r) {}
    // The channel deletes itself here, so the device must not use its pointer afterwards. The flag
    // belongs to the recorder and can still be read.
    void Release() override
    {
        *released = true;
        delete this;
    }
    void SetState(int) override {}
};
struct FakeRecorder : IChartRecorder
{
    std::string alias;
    int count = 0, gps = -1, timeout = 0;
    double range = 0;
    bool released = false;
    // Keeps the arguments for the test to compare and hands a new channel out through the last
    // parameter; 0 means success. The channel lives until its Release.
    int CreateChannel(const std::string& a, int n, int g, int, double r, int t, IRecorderChannel** ch) override
    {
        alias = a;
        count = n;
        gps = g;
        range = r;
        timeout = t;
        *ch = new FakeChannel(&released);
        return 0;
    }
};
struct FakeLightBar : ILightBar
{
    int Refresh() override { return 0; }
};
} // namespace

TEST(Device, RecorderChannelIsMadeWithTheDeviceTimeout)
{
    OpenSurveyScope open;
    CTestDevice* dev = AddTestDevice(*open.survey, "R");
    EXPECT_EQ(dev->CreateRecorderChannel(), 0); // no recorder in this survey
    FakeRecorder recorder;
    FakeLightBar bar;
    open.survey->m_recorderObject = &recorder;
    dev->SetSamplingInterval(2.5);
    // The recorder is asked before the light bar is needed: the call returns 0, yet the recorder
    // has already seen the alias, the count and the timeout.
    EXPECT_EQ(dev->CreateRecorderChannel(), 0); // no light bar to refresh
    EXPECT_EQ(recorder.alias, "R");
    EXPECT_EQ(recorder.count, 3);
    EXPECT_EQ(recorder.gps, 0);
    EXPECT_EQ(recorder.range, 100.0);
    EXPECT_EQ(recorder.timeout, 7000);
    open.survey->m_lightBarInterface = &bar;
    EXPECT_EQ(dev->CreateRecorderChannel(), 1);
    EXPECT_EQ(dev->ReleaseRecorderChannel(), 1);
    EXPECT_TRUE(recorder.released);
    EXPECT_EQ(dev->GetRecorderChannel(), nullptr);
    // The recorder and the bar were declared after the survey scope and are destroyed before it,
    // so the survey must not keep their addresses when it closes.
    open.survey->m_recorderObject = nullptr;
    open.survey->m_lightBarInterface = nullptr;
}

TEST(Device, ClosingTheSurveyReleasesEveryLink)
{
    LinkLog link;
    link.readers = 1;
    CConnection* shared = new CCountingLink(&link);
    // Made on the heap so that its deletion can be the step under test. It owns the two devices,
    // and their shared link must be deleted with the last of them even though one reader is still
    // counted.
    auto* survey = new CDeviceArray;
    survey->AddDevice(new CLinkedDevice(shared));
    survey->AddDevice(new CLinkedDevice(shared));
    link.shareCount = 1;
    delete survey;
    EXPECT_TRUE(link.deleted);
    EXPECT_EQ(link.shareCount, 0);
}

TEST(Device, PlaybackInterfaceServesTheRecordedFileThroughTheParser)
{
    OpenSurveyScope open;
    PrintLibraryScope lib;
    open.survey->m_interfaceArray = &lib.array;
    CTestDevice* dev = AddTestDevice(*open.survey, "M1");
    const std::string base = (std::filesystem::temp_directory_path() / ("varnok-playback-" + std::to_string(getpid())))
                                 .string();
    dev->SetDataFileName(base);
    dev->CreatePrintInterface(1);
    EXPECT_EQ(dev->GetPrintInterface(), nullptr); // no recorded file: no interface

    // The unnamed stream closes at the end of the statement, so the whole file is on disk before
    // the interface is made from it.
    std::ofstream(dev->GetDataFileName(), std::ios::binary) << "1 2 3 01/15/24 12:00:00.000\r\n"
                                                             << "no numbers 01/15/24 12:00:01.000\r\n";
    dev->CreatePrintInterface(1);
    auto* recorded = dynamic_cast<CDeviceFromFile*>(dev->GetPrintInterface());
    ASSERT_NE(recorded, nullptr);
    EXPECT_EQ(recorded->GetDevice(), dev);
    // The second line has no numbers for the parser and does not enter the index, which leaves one
    // record of two lines.
    EXPECT_EQ(recorded->GetIndexSize(), 1);
    EXPECT_EQ(lib.array.byName["M1"], recorded);
    std::string channels, name;
    recorded->GetNameAndChannels(name, channels);
    // These are the channel names, numbered from 1 since no sentence is selected; that they look
    // like the recorded values is chance.
    EXPECT_EQ(channels, "1 2 3 ");
    std::filesystem::remove(dev->GetDataFileName());
}
