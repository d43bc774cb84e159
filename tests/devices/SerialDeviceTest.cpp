// The generic serial device: its record versions, number parsing with the
// channel calibrations, port sharing on a pty, descriptions and the smoothing
// line hook of T70 links.
#include "DeviceTestSupport.h"
#include "PtyFixture.h"

#include "devices/Sample.h"
#include "devices/links/Serial.h"
#include "devices/links/SerialDemo.h"
#include "devices/SerialDevice.h"
#include "platform/Archive.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fstream>
#include <netinet/in.h>
#include <random>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The tests add small offsets to this number to get separate ports. The device field holds the
// zero-based index, so COM201 is stored as port index 200.
constexpr int kCom = 201; // COM numbers of these tests, mapped to ptys

// A record of an older version: the CDevice record, then the items that version carries.
template <class Fn>
std::vector<std::uint8_t> OldRecord(int version, Fn items)
{
    // The items are positional, with no names or tags between them, so what the callback writes
    // must fit the layout of the given version exactly; one item too many shifts what is read
    // after it.
    CMemFile f;
    {
        // The inner block destroys the archive before Detach is called, so whatever its destructor
        // still writes is part of the returned bytes.
        CArchive ar(&f, CArchive::store);
        CSerialDevice proto;
        proto.SetAlias("OLD");
        ar << version;
        // The qualified call bypasses the virtual Serialize of CSerialDevice, which would write
        // the current version's whole record instead of the base part alone.
        proto.CDevice::Serialize(ar);
        ar << 6 << 4 << 13 << 500; // baud 9600, COM5, CR, 500 bytes
        // The 250 comes back as m_replayPauseMs, and the last 0 is the binary flag, after which
        // the caller's items begin.
        if (version >= 2)
            ar << std::string("/no/such/T70.dat") << 0 << 1 << 250 << 0;
        items(ar);
    }
    return f.Detach();
}

// Reads a record into the device as it stands, without resetting it first, so a caller can plant
// old values and see which ones loading replaces. A CArchiveException passes through to the
// caller.
void LoadInto(CSerialDevice& dev, const std::vector<std::uint8_t>& bytes)
{
    CMemFile f(bytes);
    CArchive ar(&f, CArchive::load);
    dev.Serialize(ar);
}

struct Ring
{
    CSampleRing ring;
    explicit Ring(int values) { ring.Allocate(4, values); }
    // GetWrite names the slot after the newest sample. Adding the capacity before taking the
    // remainder keeps the index from going negative: with capacity 4 and write position 0 it gives
    // (0 + 4 - 1) % 4 = 3. The result means something only once a sample has been written, so
    // callers first check that one arrived.
    const SampleRecord& Last() { return *ring.GetSlot((ring.GetWrite() + ring.GetCapacity() - 1) % ring.GetCapacity()); }
};

// A T70-type device: the smoothing hook is installed only on its links.
class CTestT70Serial : public CSerialDevice
{
public:
    static const CRuntimeClass classT70;
    // Code that asks the object for its runtime class gets the name "CT70Mag" with CSerialDevice
    // as its base, and not the C++ name of this test class.
    const CRuntimeClass* GetRuntimeClass() const override { return &classT70; }
};
const CRuntimeClass CTestT70Serial::classT70 = {"CT70Mag", sizeof(CTestT70Serial), 1, nullptr,
                                               RUNTIME_CLASS(CSerialDevice), &typeid(CTestT70Serial)};

} // namespace

TEST(SerialDeviceRecord, CurrentVersionRoundTrips)
{
    CSerialDevice out;
    out.SetAlias("DEV1");
    out.m_baudIndex = 6;
    out.m_portIndex = 2;
    out.m_prefixes = {"$GPGGA", "$GPZDA"};
    out.m_host = "10.0.0.1";
    out.m_connectionMode = CONNECTION_TCP;
    out.m_useAdvancedSettings = 1;
    out.m_parityIndex = 2;
    out.m_ppsPrefix = "$PPS";
    // The two entries differ in each of their four members, so an exchanged entry or a field read
    // out of order can show up in the checks on the second entry.
    out.GetChannelCalibrations() = {{2.0, 1.0, 1, 0}, {1.0, -5.0, 0, 1}};
    out.m_sendStartupScript = 1;
    out.m_commandTermination = "Custom";
    out.m_customTermination = "0D0A";
    out.m_startupCommands = {"*1", "*2"};
    out.m_shutdownCommands = {"STOP"};
    out.m_replayFile = "/surely/not/there.dat";
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        out.Serialize(ar);
    }
    CSerialDevice in;
    // An entry already in the list must be gone after loading: the stored list replaces the old
    // one and is not appended to it.
    in.m_startupCommands = {"stale"};
    LoadInto(in, f.Detach());
    // 10 is the version Serialize writes now. When it is raised, this check and the refused
    // version 11 in the next test have to move with it.
    EXPECT_EQ(in.GetLoadedVersion(), 10);
    EXPECT_EQ(in.GetAlias(), "DEV1");
    EXPECT_EQ(in.m_baudIndex, 6);
    EXPECT_EQ(in.m_portIndex, 2);
    EXPECT_EQ(in.m_prefixes, out.m_prefixes);
    EXPECT_EQ(in.m_host, "10.0.0.1");
    EXPECT_EQ(in.m_connectionMode, CONNECTION_TCP);
    EXPECT_EQ(in.m_parityIndex, 2);
    EXPECT_EQ(in.m_ppsPrefix, "$PPS");
    ASSERT_EQ(in.GetChannelCalibrations().size(), 2u);
    EXPECT_EQ(in.GetChannelCalibrations()[1].bias, -5.0);
    EXPECT_EQ(in.GetChannelCalibrations()[1].interpolator, 1);
    EXPECT_EQ(in.m_commandTermination, "Custom");
    EXPECT_EQ(in.m_customTermination, "0D0A");
    EXPECT_EQ(in.m_startupCommands, out.m_startupCommands);
    EXPECT_EQ(in.m_shutdownCommands, out.m_shutdownCommands);
}

TEST(SerialDeviceRecord, OlderVersionsLoadWithTheirRules)
{
    {   // 3: no switch flag, the prefix list follows the binary flag directly
        CSerialDevice d;
        LoadInto(d, OldRecord(3, [](CArchive& ar) {
                     ar.WriteCount(1);
                     ar << std::string("$X");
                 }));
        EXPECT_EQ(d.GetLoadedVersion(), 3);
        EXPECT_EQ(d.m_prefixes, std::vector<std::string>{"$X"});
        EXPECT_EQ(d.m_replayFromFile, 0);
        EXPECT_EQ(d.m_terminator, 13);
        EXPECT_EQ(d.m_replayPauseMs, 250);
        EXPECT_EQ(d.m_connectionMode, CONNECTION_COM); // later fields keep their defaults
        EXPECT_EQ(d.m_ppsPrefix, "$VARNOKPPS");
    }
    {   // 4: the switch flag inverts the source once
        CSerialDevice d;
        LoadInto(d, OldRecord(4, [](CArchive& ar) {
                     ar << 1;
                     ar.WriteCount(0);
                 }));
        // The record holds 0 as its source, as the version 3 case reads it back, and the flag
        // turns that into 1. Clearing the flag afterwards keeps a later save and load from turning
        // the source back.
        EXPECT_EQ(d.m_replayFromFile, 1);
        EXPECT_EQ(d.m_switchSourceOnLoad, 0);
    }
    {   // 7: without advanced settings the three indices are 0
        CSerialDevice d;
        LoadInto(d, OldRecord(7, [](CArchive& ar) {
                     ar << 0;
                     ar.WriteCount(0);
                     ar << 1 << 1 << std::string("h") << std::string("4001") << 0;
                     // The leading 0 says that advanced settings are off. The 3, 2 and 1 behind it
                     // are still in the record and have to be read past, yet the three fields end
                     // up 0.
                     ar << 0 << 3 << 2 << 1;
                 }));
        EXPECT_EQ(d.m_dataBitsIndex, 0);
        EXPECT_EQ(d.m_parityIndex, 0);
        EXPECT_EQ(d.m_stopBitsIndex, 0);
        EXPECT_EQ(d.m_service, "4001");
    }
    // Version 0 and version 11, one past the current 10, must end in an exception and not in a
    // half-filled device.
    for (int bad : {0, 11}) {
        CSerialDevice d;
        EXPECT_THROW(LoadInto(d, OldRecord(bad, [](CArchive&) {})), CArchiveException) << bad;
    }
}

TEST(SerialDeviceRecord, TruncatedOrMutatedRecordsNeverCrash)
{
    CSerialDevice out;
    out.m_startupCommands = {"A", "B"};
    out.GetChannelCalibrations() = {{1, 0, 0, 0}};
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        out.Serialize(ar);
    }
    const std::vector<std::uint8_t> good = f.Detach();
    // The fixed seed gives the same damaged records on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    for (int i = 0; i < 300; ++i) {
        std::vector<std::uint8_t> b = good;
        // The remainder is at most size - 1, so the record gets shorter here and may become empty.
        // The loop below tests for that, because a remainder by zero is undefined.
        if (i % 3 == 0)
            b.resize(rng() % b.size());
        for (int k = 0; k < 3 && !b.empty(); ++k)
            b[rng() % b.size()] = static_cast<std::uint8_t>(rng());
        CSerialDevice d;
        // A damaged record may load or be refused. Only CArchiveException counts as a refusal;
        // another exception type escapes and fails the test.
        try {
            LoadInto(d, b);
        } catch (const CArchiveException&) {
        }
    }
}

TEST(SerialDeviceParse, NumbersCalibrationsAndUnits)
{
    TestSurveyContext context;
    // With calibration {2, 1, 1, 0} the number 10 becomes 10 * 2 + 1 = 21. The third member marks
    // the channel for conversion when the survey is in feet, giving 21 * 3.2808. In "10 20" the
    // flag is 0, and the second number has no calibration, so the result is 21 and 20. In "12.5,
    // abc, -3e2" the word is skipped without using up a channel. The binary line yields 1 * 3 +
    // 0.5 = 3.5.
    const struct
    {
        const char* line;
        int binary, feet;
        std::vector<ChannelCalibration> cal;
        int result;
        std::vector<double> values;
    } cases[] = {
        {"12.5, abc, -3e2", 0, 0, {}, 1, {12.5, -300, 0, 0, 0}},
        {"no numbers here", 0, 0, {}, 0, {}},
        {"10", 0, 1, {{2.0, 1.0, 1, 0}}, 1, {21 * 3.280839895013123, 0, 0, 0, 0}},
        {"10", 0, 0, {{2.0, 1.0, 1, 0}}, 1, {21, 0, 0, 0, 0}},
        {"10 20", 0, 1, {{2.0, 1.0, 0, 0}}, 1, {21, 20, 0, 0, 0}},
        {"\x01\x02", 1, 0, {{3.0, 0.5, 0, 0}}, 1, {3.5, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        CSerialDevice d;
        d.m_binaryData = c.binary;
        d.GetChannelCalibrations() = c.cal;
        context.settings.surveyUnits = c.feet;
        Ring r(5);
        // The length is passed beside the text. strlen can supply it even for the binary line
        // because no test line contains a zero byte.
        EXPECT_EQ(d.ParseString(c.line, 1000.0, &r.ring, static_cast<int>(std::strlen(c.line))), c.result) << c.line;
        // A line without a number returns 0 and must leave the ring without a sample, so there is
        // no last record to look at.
        if (!c.result) {
            EXPECT_EQ(r.ring.GetCount(), 0) << c.line;
            continue;
        }
        const SampleRecord& s = r.Last();
        EXPECT_EQ(s.time, 1000.0);
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_NEAR(s.values[i], c.values[i], 1e-9) << c.line << " value " << i;
    }
    CSerialDevice d;
    // A missing ring gives -1, which keeps it apart from the 0 of a line without numbers.
    EXPECT_EQ(d.ParseString("1", 0, nullptr, 1), -1);
}

TEST(SerialDevice, DescriptionsAndBaudIndex)
{
    CSerialDevice d;
    d.SetAlias("DEV1");
    d.m_portIndex = 2;
    d.m_baudIndex = 6;
    std::string text;
    d.GetShortDescription(text);
    EXPECT_EQ(text, "SerialDevice, DEV1, COM3,9600Bd");
    d.GetDescription(text);
    EXPECT_EQ(text, "SerialDevice, DEV1, COM3,9600Bd, 0 Windows, 0 Slots");
    // The indices 256, 257 and 258 select TCP, UDP and multicast instead of a COM port. The plain
    // UDP text leaves out the host although m_host is still "h".
    d.m_portIndex = 256;
    d.m_host = "h";
    d.m_service = "9";
    EXPECT_EQ(d.GetPortText(), "TCP/IP h:9");
    d.m_portIndex = 257;
    EXPECT_EQ(d.GetPortText(), "UDP Port: 9");
    d.m_portIndex = 258;
    EXPECT_EQ(d.GetPortText(), "Multicast UDP h:9");
    // While a file is replayed, its name leads the description and the port and baud rate drop
    // out. The directory is cut at backslashes, whatever separator the platform itself uses.
    d.m_replayFromFile = 1;
    d.m_replayFile = "C:\\data\\T70.dat";
    d.GetShortDescription(text);
    EXPECT_EQ(text, "T70.dat, SerialDevice, DEV1");

    EXPECT_EQ(FindBaudIndex(9600), 6);
    EXPECT_EQ(FindBaudIndex(921600), 15);
    EXPECT_EQ(FindBaudIndex(12345), -1);
}

TEST(SerialDevice, SmoothingHookRewritesTheLineInTheRing)
{
    SmoothingState state;
    std::vector<char> ring(64, '\0');
    int pos = 0;
    // Writes one line with its terminator into the ring as a reader thread would, runs the hook on
    // it, and returns the same span read back. pos counts on without wrapping; only the index is
    // reduced modulo 64.
    auto feed = [&](const std::string& line) {
        const int start = pos;
        for (char ch : line + "\n")
            ring[pos++ % ring.size()] = ch;
        // The hook gets a pointer just past the terminator. When pos is a multiple of the ring
        // size, that is the end of the buffer and not its start, so the remainder 0 is replaced by
        // the size.
        SmoothLineHook(&state, ring.data(), ring.data() + (pos % ring.size() ? pos % ring.size() : ring.size()),
                       static_cast<int>(ring.size()), '\n');
        std::string back;
        for (int i = start; i < pos - 1; ++i)
            back += ring[i % ring.size()];
        return back;
    };
    EXPECT_EQ(feed("52100.000 X"), "52100.000 X");
    // A step of 0.5 comes out as 0.028, about an eighteenth of it, written with the same number of
    // characters so that the line keeps its length in the ring.
    EXPECT_EQ(feed("52100.500 X"), "52100.028 X");
    EXPECT_EQ(feed("52102.000 X"), "52102.000 X"); // a jump restarts both pairs
    EXPECT_EQ(state.firstOutput, 52102.0);
    EXPECT_EQ(feed("52102.000 X"), "52102.000 X");
    EXPECT_EQ(feed("1.5"), "1.5"); // the field would begin before the line: left alone
    EXPECT_EQ(feed("no point"), "no point");
    // The lines so far took 12 + 12 + 12 + 12 + 4 + 9 = 61 bytes, so this one starts at index 61
    // and continues at 0 after three characters. That it is still smoothed from 52102 shows that
    // the two lines before it left the state alone.
    EXPECT_EQ(feed("52102.600 X"), "52102.033 X"); // across the ring's end
}

// --- on a pty

namespace {

CSerialDevice* AddSerial(CDeviceArray& survey, const std::string& alias, int com)
{
    auto* d = new CSerialDevice;
    d->SetAlias(alias);
    d->m_portIndex = com - 1;
    d->m_baudIndex = 6;
    // The survey takes the device over here. A test that deletes a device itself calls Destroy on
    // it first.
    survey.AddDevice(d);
    return d;
}

} // namespace

TEST(SerialDevicePort, SecondDeviceOnAPortAsksAndShares)
{
    PtyPort port(kCom);
    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    CSerialDevice* a = AddSerial(*open.survey, "A", kCom);
    CSerialDevice* b = AddSerial(*open.survey, "B", kCom);
    ASSERT_EQ(a->Start(), 1);
    ASSERT_NE(a->GetLink(), nullptr);
    EXPECT_TRUE(context.portTakenTexts.empty());

    // Refusing to share makes Start fail and leaves the device without a link; the device already
    // on the port keeps its own.
    context.portTakenAnswer = IDNO;
    EXPECT_EQ(b->Start(), 0);
    EXPECT_EQ(b->GetLink(), nullptr);
    ASSERT_EQ(context.portTakenTexts.size(), 1u);
    EXPECT_EQ(context.portTakenTexts[0],
              "Port COM" + std::to_string(kCom) + " is already taken by device \"A\"\nAppend device to the serial port?");

    context.portTakenAnswer = IDYES;
    context.portTakenDontAsk = 1;
    EXPECT_EQ(b->Start(), 1);
    EXPECT_EQ(b->GetLink(), a->GetLink());
    int shares = -1;
    a->GetLink()->GetShareCount(&shares);
    // The count is of additional users, not of devices: 1 while A and B use the link, 0 when A is
    // alone on it.
    EXPECT_EQ(shares, 1);
    // Asked no more for this survey.
    EXPECT_EQ(b->Start(), 1);
    // Two questions in total: one answered No and one answered Yes. The third Start finds the
    // "don't ask" choice and puts no new one.
    EXPECT_EQ(context.portTakenTexts.size(), 2u);
    EXPECT_TRUE(boxes.texts.empty());

    // Both read the shared link.
    std::unique_ptr<CDeviceClient> ca(a->CreateDeviceClient(0));
    std::unique_ptr<CDeviceClient> cb(b->CreateDeviceClient(0));
    port.pty.Write("1.5 2.5\n");
    Ring ra(5), rb(5);
    ASSERT_TRUE(WaitUntil([&] { return ca->ProcessData(&ra.ring) == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return cb->ProcessData(&rb.ring) == 1; }));
    EXPECT_EQ(ra.Last().values[1], 2.5);
    EXPECT_EQ(rb.Last().values[0], 1.5);
    // The readers are released before the device goes, so none is left on the link when a share of
    // it is given up.
    ca.reset();
    cb.reset();

    // The last device to go takes the link with it; the first only a share.
    b->Destroy();
    delete b;
    a->GetLink()->GetShareCount(&shares);
    EXPECT_EQ(shares, 0);
}

TEST(SerialDevicePort, ADeviceReplayingAFileLeavesItsPortToADeviceAddedThere)
{
    PtyPort port(kCom + 5);
    TempDir dir;
    const std::string file = dir.File("T70.dat");
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before the replay opens it.
    std::ofstream(file) << "3.5\n";
    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    CSerialDevice* replaying = AddSerial(*open.survey, "TALVIN", kCom + 5);
    replaying->m_replayFromFile = 1;
    replaying->m_replayFile = file;
    replaying->m_replayPacing = 0;
    replaying->m_replayPauseMs = 5;
    ASSERT_EQ(replaying->Start(), 1);
    CSerialDevice* added = AddSerial(*open.survey, "T64", kCom + 5);
    added->m_replayFile = dir.File("T64.dat"); // its own default, not for the replaying link
    ASSERT_EQ(added->Start(), 1);
    EXPECT_TRUE(context.portTakenTexts.empty());
    EXPECT_TRUE(boxes.texts.empty());
    ASSERT_NE(added->GetLink(), nullptr);
    EXPECT_NE(added->GetLink(), replaying->GetLink());
    // The cast holds because a device with m_replayFromFile set has a CSerialDemo as its link. The
    // name must still be the replaying device's own, not the one set on the device added later.
    EXPECT_EQ(static_cast<CSerialDemo*>(replaying->GetLink())->GetFileName(), file);
    int shares = -1;
    replaying->GetLink()->GetShareCount(&shares);
    EXPECT_EQ(shares, 0);

    // The added device reads the port, the other one its file, both at once.
    std::unique_ptr<CDeviceClient> live(added->CreateDeviceClient(0));
    std::unique_ptr<CDeviceClient> replay(replaying->CreateDeviceClient(0));
    port.pty.Write("7\n");
    Ring fromPort(5), fromFile(5);
    ASSERT_TRUE(WaitUntil([&] { return live->ProcessData(&fromPort.ring) == 1; }));
    EXPECT_EQ(fromPort.Last().values[0], 7.0);
    ASSERT_TRUE(WaitUntil([&] { return replay->ProcessData(&fromFile.ring) == 1; }));
    EXPECT_EQ(fromFile.Last().values[0], 3.5);
}

TEST(SerialDevicePort, PortThatCannotBeOpenedIsReportedAndTheDeviceStarts)
{
    RegisterComPortPath(kCom + 1, "/no/such/tty");
    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    CSerialDevice* d = AddSerial(*open.survey, "X", kCom + 1);
    EXPECT_EQ(d->Start(), 1);
    ASSERT_EQ(boxes.texts.size(), 1u);
    EXPECT_EQ(boxes.texts[0], "Could not open COM" + std::to_string(kCom + 1) + "!");
    // The box type can carry button flags as well, so only the icon bits are compared.
    EXPECT_EQ(boxes.types[0] & MB_ICONMASK, MB_ICONWARNING);

    // the report of a failed open also answers for a port set-up the link refused
    RegisterComPortPath(kCom + 2, "/no/such/tty");
    CSerialDevice* bad = AddSerial(*open.survey, "Y", kCom + 2);
    bad->m_baudIndex = 99;
    EXPECT_EQ(bad->Start(), 1);
    EXPECT_EQ(boxes.texts.size(), 2u);
    // Port paths are registered by number outside any survey, and the T70 test uses kCom + 2
    // again, so the bad paths are taken out here.
    RegisterComPortPath(kCom + 2, "");
    RegisterComPortPath(kCom + 1, "");
}

TEST(SerialDevicePort, T70LinkSmoothsWhenTheFilterIsOn)
{
    PtyPort port(kCom + 2);
    TestSurveyContext context;
    // Both filter settings are in place before Start, which is where the link is made and the hook
    // goes on it.
    context.settings.mFilterParameter = 5.0;
    context.settings.spikeFilterParameter = 1.0;
    OpenSurveyScope open;
    auto* d = new CTestT70Serial;
    d->SetAlias("MAG");
    d->m_portIndex = kCom + 1;
    open.survey->AddDevice(d);
    ASSERT_EQ(d->Start(), 1);
    ASSERT_NE(d->GetSmoothingState(), nullptr);
    std::unique_ptr<CDeviceClient> c(d->CreateDeviceClient(0));
    port.pty.Write("52100.000\n52100.500\n");
    Ring r(5);
    ASSERT_TRUE(WaitUntil([&] { return c->ProcessData(&r.ring) == 1; }));
    // One line gives one sample. The first wait takes 52100.000, this one takes the smoothed
    // 52100.500, with the same result as in the direct test of the hook.
    ASSERT_TRUE(WaitUntil([&] { return c->ProcessData(&r.ring) == 1; }));
    EXPECT_NEAR(r.Last().values[0], 52100.028, 1e-9);
}

TEST(SerialDevicePort, SurveyRunGoesPastAFailingDevice)
{
    PtyPort port(kCom + 3);
    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    CSerialDevice* bad = AddSerial(*open.survey, "BAD", kCom + 3);
    bad->m_baudIndex = 16; // no such rate: the link cannot be set up
    // This overrides the index set by AddSerial and moves the device to COM kCom + 4, where no pty
    // is registered. The good device therefore has the pty of kCom + 3 to itself.
    bad->m_portIndex = kCom + 3;
    CSerialDevice* good = AddSerial(*open.survey, "GOOD", kCom + 3);
    // the failed open is reported and the run goes on
    EXPECT_EQ(open.survey->StartAllDevices(), 1);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{"Could not open COM" + std::to_string(kCom + 4) + "!"});
    ASSERT_NE(good->GetLink(), nullptr);
    std::unique_ptr<CDeviceClient> c(good->CreateDeviceClient(0));
    port.pty.Write("7\n");
    Ring r(5);
    ASSERT_TRUE(WaitUntil([&] { return c->ProcessData(&r.ring) == 1; }));
    EXPECT_EQ(r.Last().values[0], 7.0);
}

TEST(SerialDevicePort, NetworkDevicesOnOneEndpointEachGetTheirOwnLink)
{
    // A listener on loopback: both connections wait in its backlog.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is still 0, so the system picks a free one; getsockname then reads it back
    // for the devices to connect to.
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    const std::string service = std::to_string(ntohs(addr.sin_port));

    TestSurveyContext context;
    MessageRecorder boxes;
    OpenSurveyScope open;
    CSerialDevice* devs[2];
    for (int i = 0; i < 2; ++i) {
        devs[i] = AddSerial(*open.survey, i ? "N2" : "N1", kCom);
        // This replaces the COM port given to AddSerial. Both devices get the same host and
        // service, which on a COM port would have led to the sharing question.
        devs[i]->SetPortSettings(256, 12, CONNECTION_TCP, "127.0.0.1", service);
        EXPECT_EQ(devs[i]->Start(), 1);
    }
    // The streamed text is evaluated only when the check fails, that is when there is at least one
    // box text to index.
    EXPECT_TRUE(boxes.texts.empty()) << boxes.texts[0];
    ASSERT_NE(devs[0]->GetLink(), nullptr);
    EXPECT_NE(devs[0]->GetLink(), devs[1]->GetLink());
    EXPECT_TRUE(context.portTakenTexts.empty());
    devs[0]->Destroy();
    devs[1]->Destroy();
    delete devs[0];
    delete devs[1];
    ::close(listener);
}
