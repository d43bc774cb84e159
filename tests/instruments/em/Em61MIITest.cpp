// The EM61 MK2 devices: the record decoders per model, the data-file check,
// the triggered device's start-up answer and records with their latency, and
// the free-run device finding records and answers in the instrument's stream.
#include "instruments/InstrumentSimSupport.h"
#include "instruments/RecordTestSupport.h"
#include "RegExpTestSupport.h"
#include "devices/DialogTestSupport.h"

#include "devices/DeviceClient.h"
#include "devices/links/SerialBinTrigger.h"
#include "instruments/em/Em61MII.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// Tests the EM61 MK2 devices from single bytes up to a running port. Record builds the 19-byte
// form, 15 instrument bytes and four latency bytes, which the decoder and parser tests use
// directly. The port tests send just the first 15 bytes, as the instrument does, and let the
// device supply the latency. The triggered device asks for a record with "A", while the free-run
// device picks records out of an unrequested stream by a pattern. Both send "HX" at start and go
// on even after a bad answer.
struct Record
{
    char mode = 'D';
    int gains = 0; // two bits a channel, channel 1 highest
    int raw[4] = {0, 0, 0, 1000};
    int current = 2900;
    int volt = 80;
    // One 0x7F in either of the two end bytes is enough: 7F 00, 00 7F and 7F 7F pass, while 00 00
    // and 00 01 are refused.
    int end13 = 0x7F;
    int end14 = 0x00;
    std::string Bytes(int latency = 0) const
    {
        std::string r(19, '\0');
        r[0] = mode;
        r[1] = static_cast<char>(gains);
        for (int k = 0; k < 4; ++k) {
            // Readings go high byte first in two's complement, so -2900 becomes F4 AC.
            r[2 + 2 * k] = static_cast<char>((raw[k] >> 8) & 255);
            r[3 + 2 * k] = static_cast<char>(raw[k] & 255);
        }
        r[10] = static_cast<char>((current >> 8) & 255);
        r[11] = static_cast<char>(current & 255);
        r[12] = static_cast<char>(volt);
        r[13] = static_cast<char>(end13);
        r[14] = static_cast<char>(end14);
        const auto u = static_cast<unsigned>(latency);
        // The latency goes low byte first, the reverse of the readings: 321 is 0x141 and becomes
        // 41 01 00 00.
        for (int b = 0; b < 4; ++b)
            r[15 + b] = static_cast<char>((u >> (8 * b)) & 255);
        return r;
    }
};

// Passes the string's real length, so wrong lengths can be tried. On success v holds the mode at
// 0, the channels at 1 to 4, the current at 5 and the battery voltage at 6.
int Decode(const std::string& r, int model, double* v)
{
    return DecodeEm61MIIRecord(reinterpret_cast<const unsigned char*>(r.data()), static_cast<int>(r.size()), model, v);
}

} // namespace

TEST(Em61MII, DecodersByModel)
{
    double v[EM61MII_VALUES] = {};
    Record r;
    r.gains = 1; // channel 4: code 1, gain 10
    ASSERT_EQ(Decode(r.Bytes(), EM61MII_STANDARD, v), 1);
    EXPECT_EQ(v[0], 0);
    // The exact result is 1999.986, hence the tolerance. Mode D doubles channel 4; mode T below
    // gives half of it, 999.993.
    EXPECT_NEAR(v[4], 2000, 0.02); // 1000 x 28999.8 / (10 x 2900) x 2
    EXPECT_EQ(v[5], 2900);
    // 80 counts make 12.0, so a count is worth 0.15; the signed byte -10 further down gives -1.5.
    EXPECT_DOUBLE_EQ(v[6], 12.0);
    r.mode = 'T';
    ASSERT_EQ(Decode(r.Bytes(), EM61MII_STANDARD, v), 1);
    EXPECT_EQ(v[0], 1);
    EXPECT_NEAR(v[4], 1000, 0.01);
    EXPECT_DOUBLE_EQ(v[4], 1000 * 28999.8 / (10 * 2900));

    // Channel 1 at gain code 3 (100), a negative voltage byte.
    Record g;
    g.gains = 0xC0;
    g.raw[0] = -2900;
    g.volt = -10;
    ASSERT_EQ(Decode(g.Bytes(), EM61MII_STANDARD, v), 1);
    // Gain code 3 divides by 100: -2900 x 28999.8 / (100 x 2900) = -289.998.
    EXPECT_NEAR(v[1], -289.998, 1e-9);
    EXPECT_DOUBLE_EQ(v[6], -1.5);

    // High power: the current picks the normalisation.
    Record h;
    h.mode = 'd';
    h.raw[0] = 100;
    // The two currents lie on either side of a switch in the factor. At 1400 channel 1 comes to
    // about 1090.34, at 1300 to about 587.11, though the raw value is 100 both times.
    for (const auto& [current, norm] : {std::pair{1400, 1840.0 / 1400}, std::pair{1300, 920.0 / 1300}}) {
        h.current = current;
        ASSERT_EQ(Decode(h.Bytes(), EM61MII_HP_1X05, v), 1);
        EXPECT_NEAR(v[1], 100 * 4.8333 * 1.71644 * norm, 1e-9) << current;
        EXPECT_NEAR(v[4], 1000 * 4.8333 * 6.0756 * norm, 1e-9) << current; // the mode leaves ch4 alone
    }
    // The 1x1 model has its own factor, 2230 at this current, while the channel constants stay the
    // same.
    h.current = 1700;
    ASSERT_EQ(Decode(h.Bytes(), EM61MII_HP_1X1, v), 1);
    EXPECT_NEAR(v[1], 100 * 4.8333 * 1.71644 * 2230.0 / 1700, 1e-9);
    EXPECT_EQ(Decode(h.Bytes(), EM61MII_STANDARD, v), 0); // lower case only for high power
    // The current is a divisor, so zero cannot be normalised. A high power record is then refused
    // as a whole, unlike the standard record below.
    h.current = 0;
    EXPECT_EQ(Decode(h.Bytes(), EM61MII_HP_1X05, v), 0);

    // No current: the standard channels are missing, the record stays good.
    Record z;
    z.current = 0;
    ASSERT_EQ(Decode(z.Bytes(), EM61MII_STANDARD, v), 1);
    for (int k = 1; k <= 4; ++k)
        EXPECT_EQ(v[k], -99999999) << k;
    EXPECT_EQ(v[5], 0);

    // End marks and length.
    Record e;
    e.end13 = 0;
    e.end14 = 0x7F;
    EXPECT_EQ(Decode(e.Bytes(), EM61MII_STANDARD, v), 1);
    e.end14 = 1;
    EXPECT_EQ(Decode(e.Bytes(), EM61MII_STANDARD, v), 0);
    // A good record is 19 bytes exactly; 18 and 20 are both refused, so a cut or overlong one is
    // not decoded in part.
    const std::string good = Record{}.Bytes();
    EXPECT_EQ(Decode(good.substr(0, 18), EM61MII_STANDARD, v), 0);
    EXPECT_EQ(Decode(good + "x", EM61MII_STANDARD, v), 0);
    Record m;
    m.mode = 'E';
    EXPECT_EQ(Decode(m.Bytes(), EM61MII_STANDARD, v), 0);
}

TEST(Em61MII, ParsedRecordsCarryTheLatencyAndBadOnesTellTheLink)
{
    struct Linked : CEm61MII
    {
        CSerialBinTrigger link;
        Linked() { m_link = &link; }
        // The link member is destroyed before the base destructor runs, so the pointer is cleared
        // first to keep the base from reaching a dead object.
        ~Linked() override { m_link = nullptr; }
    } d;
    Ring ring(8);
    const std::string r = Record{}.Bytes(321);
    // A good record returns 7, the index of its last value, and a bad one -1.
    EXPECT_EQ(d.ParseString(r.data(), 1000, &ring.ring, 19), 7);
    EXPECT_EQ(ring.Last()->values[7], 321);
    EXPECT_EQ(ring.Last()->time, 1000);
    EXPECT_EQ(d.link.GetRecordError(), 0);
    Record bad;
    bad.end13 = 0;
    EXPECT_EQ(d.ParseString(bad.Bytes().data(), 1000, &ring.ring, 19), -1);
    // The parser raises the flag on the link, and it stays up until it is cleared by hand.
    EXPECT_EQ(d.link.GetRecordError(), 1);

    // The data file's record: binary part and the 22-character stamp.
    d.link.SetRecordError(0);
    const std::string logged = r + " 12/14/26 10:00:00.000";
    EXPECT_EQ(d.CheckRawRecord(logged.data(), static_cast<int>(logged.size())), 1);
    EXPECT_EQ(d.link.GetRecordError(), 0);
    // A logged record is 19 + 22 = 41 characters. 0 and 21 are shorter than the stamp, 22 leaves
    // no room for the binary part, and 40 is one short.
    for (int length : {0, 21, 22, 40}) {
        // Cleared on each pass, because a flag left from the previous length would hide one that
        // fails to raise it.
        d.link.SetRecordError(0);
        EXPECT_EQ(d.CheckRawRecord(logged.data(), length), 0) << length;
        EXPECT_EQ(d.link.GetRecordError(), 1) << length;
    }
    std::string name;
    EXPECT_EQ(d.GetChannelName(7, name), 1);
    EXPECT_EQ(name, "latency");
    EXPECT_EQ(d.GetChannelName(8, name), 0);
}

TEST(Em61MII, SurveyRecordsOfBothDevices)
{
    CEm61MII a;
    a.m_batteryWarning = 9.5;
    a.m_missingLimit = 33;
    a.m_model = EM61MII_HP_1X1;
    a.m_triggerInterval = 100;
    CEm61MII b;
    ASSERT_EQ(Load(b, Store(a)), CArchiveException::none);
    EXPECT_EQ(b.m_batteryWarning, 9.5);
    EXPECT_EQ(b.m_missingLimit, 33);
    EXPECT_EQ(b.m_model, EM61MII_HP_1X1);
    EXPECT_EQ(b.m_triggerInterval, 100);
    // The name follows the loaded model, so a lost model would show here too.
    EXPECT_EQ(b.GetName(), "EM61MIIHP_1x1m");

    CEm61FreeRun f;
    f.m_model = EM61MII_HP_1X05;
    f.m_initCommand = 1;
    f.m_batteryWarning = 10;
    CEm61FreeRun g;
    std::vector<std::uint8_t> bytes = Store(f);
    ASSERT_EQ(Load(g, bytes), CArchiveException::none);
    // The test sets just the command number 1; after loading, the device holds the matching string
    // to send.
    EXPECT_EQ(g.m_initString, "LX");
    EXPECT_EQ(g.m_model, EM61MII_HP_1X05);
    EXPECT_EQ(g.GetName(), "EM61MIIHP_1x05m");
    EXPECT_EQ(g.m_regExp, kEm61RecordPattern);
    // The first stored byte carries the schema, so an unknown number there stops the load instead
    // of letting the other fields be misread.
    bytes[0] = 2;
    CEm61FreeRun h;
    EXPECT_EQ(Load(h, bytes), CArchiveException::badSchema);
}

// The parameter is the instrument's answer to the start command, so the same run covers accepted
// and unknown answers.
class Em61MIIPtyTest : public ::testing::TestWithParam<const char*>
{
};

TEST_P(Em61MIIPtyTest, StartAnswerThenTriggeredRecordsBecomeSamplesAndDataFileRecords)
{
    const std::string answer = GetParam();
    constexpr int kCom = 234;
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port(kCom);
    OpenSurveyScope open;
    auto* d = new CEm61MII;
    d->SetAlias("MK");
    // The port index counts from 0 while the port number counts from 1.
    d->m_portIndex = kCom - 1;
    d->m_triggerInterval = 20;
    d->SetStartPauses(0, 200);
    open.survey->AddDevice(d);
    int n = 0;
    // Plays the instrument: a message with X gets the start answer, otherwise a record goes back
    // for each A, even when several arrive in one read.
    PtyResponder instrument(port.pty, [&](const std::string& got) {
        if (got.find('X') != std::string::npos)
            return answer;
        std::string reply;
        for (char c : got)
            if (c == 'A') {
                Record r;
                r.raw[3] = 1000 + n++;
                reply += r.Bytes().substr(0, 15);
            }
        return reply;
    });
    ASSERT_EQ(d->Start(), 1);
    // An unknown answer warns but does not stop the start; "ok" passes silently in either case.
    if (answer == "xx")
        EXPECT_EQ(boxes.texts, std::vector<std::string>{"Cannot use initialize EM61 MARK II. Go ahead anyway."});
    else
        EXPECT_TRUE(boxes.texts.empty());
    DataFileScope file(d);
    ASSERT_TRUE(file.Open());
    std::unique_ptr<CDeviceClient> client(d->CreateDeviceClient(0));
    ASSERT_NE(client, nullptr);
    Ring ring(8, 64);
    int samples = 0;
    ASSERT_TRUE(WaitUntil([&] {
        // 7 means a whole record was placed in the ring; other results are not counted, as the
        // loop may look before one has arrived.
        if (client->ProcessData(&ring.ring) == 7)
            ++samples;
        return samples >= 3;
    }));
    const SampleRecord* s = ring.Last();
    EXPECT_EQ(s->values[0], 0);
    // Raw 1000 at gain 1 in mode D gives about 20000, so this is a loose lower bound that the
    // rising counter cannot break.
    EXPECT_GT(s->values[4], 1999);
    EXPECT_GE(s->values[7], 0);
    EXPECT_LT(s->values[7], 2000);
    // The start commands must come before the first trigger, or the instrument would be asked for
    // records too early.
    EXPECT_EQ(instrument.Received().substr(0, 3), "HXA");
    ASSERT_TRUE(WaitUntil([&] { return file.Bytes().size() >= 2 * 41; }));
    // Copied once, so the checks below look at the same content even if more records are still
    // being written.
    const std::string bytes = file.Bytes();
    EXPECT_EQ(bytes.size() % 41, 0u); // 15 bytes, the latency and the stamp
    EXPECT_EQ(bytes.substr(0, 1), "D");
    EXPECT_EQ(bytes.substr(19, 1), " ");
    // The client is released while its device still exists, and the file is closed last.
    client.reset();
    instrument.Stop();
    d->CloseDataFile();
}

INSTANTIATE_TEST_SUITE_P(Answers, Em61MIIPtyTest, ::testing::Values("ok", "OK", "xx"));

TEST(Em61FreeRun, RecordsInTheStreamBecomeSamplesAndAnErrorAnswerIsReported)
{
    // The free-run device finds its records by a pattern, so the regular expression library has to
    // be bound before it starts.
    ASSERT_TRUE(BindRegExpLibrary());
    constexpr int kCom = 235;
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port(kCom);
    OpenSurveyScope open;
    auto* d = new CEm61FreeRun;
    d->SetAlias("FR");
    d->m_portIndex = kCom - 1;
    d->SetStartPauses(0, 300);
    open.survey->AddDevice(d);
    // The instrument answers, then sends its records.
    Record streamed;
    streamed.end14 = 0x7F;
    PtyResponder instrument(port.pty, [&](const std::string& got) {
        // The record follows directly behind the answer, as from an instrument that is already
        // streaming, so the answer must be recognised with more bytes attached.
        return got.find('X') != std::string::npos ? "ER" + streamed.Bytes().substr(0, 15) : std::string();
    });
    ASSERT_EQ(d->Start(), 1);
    // No "A" follows the start commands, since this device waits for records and does not trigger
    // them.
    EXPECT_EQ(instrument.Received(), "HX");
    EXPECT_EQ(d->IsErrorAnswer(), 1);
    EXPECT_EQ(boxes.texts, std::vector<std::string>{
                               "EM POLYCORDER receiving error.\n\"ER\" was received from the device.\nGoing ahead anyway."});
    EXPECT_EQ(d->GetChannelCount(), 8);

    std::unique_ptr<CDeviceClient> client(d->CreateDeviceClient(0));
    ASSERT_NE(client, nullptr);
    Ring ring(8, 16);
    // Free-run records end in two 0x7F marks.
    Record a;
    a.end14 = 0x7F;
    Record b = a;
    // Mode T decodes to 1 in the first value, which marks b as the last record and tells the wait
    // loop when to stop.
    b.mode = 'T';
    Record withNewline = a;
    withNewline.raw[1] = 0x0A; // the byte 0x0A inside: "." does not take it
    // The record sent with the answer may still be read first.
    ring.ring.Empty();
    // The leading junk has to be skipped, and the records stand back to back, so they are told
    // apart by the pattern alone.
    port.pty.Write("junk" + a.Bytes().substr(0, 15) + withNewline.Bytes().substr(0, 15) + b.Bytes().substr(0, 15));
    std::vector<double> ids;
    // The result is not checked here; a timeout shows up in the size and order checks below.
    WaitUntil([&] {
        if (client->ProcessData(&ring.ring) == 7)
            ids.push_back(ring.Last()->values[0]);
        return !ids.empty() && ids.back() == 1;
    });
    // a and b; the record with 0x0A is not found (and the one sent with the
    // answer only when the reader came before it).
    ASSERT_GE(ids.size(), 2u);
    ASSERT_LE(ids.size(), 3u);
    // Comparing the last two leaves out the record that may have come with the answer.
    EXPECT_EQ(std::vector<double>(ids.end() - 2, ids.end()), (std::vector<double>{0, 1}));
    EXPECT_DOUBLE_EQ(ring.Last()->values[4], 1000 * 28999.8 / 2900); // mode T, gain 1
    // Nothing was triggered, so there is no delay to measure and the latency stays 0.
    EXPECT_EQ(ring.Last()->values[7], 0);
    // With b read the stream holds no further record, and the client reports 0.
    EXPECT_EQ(client->ProcessData(&ring.ring), 0);
    client.reset();
}

TEST(Em61FreeRun, OkAnswerStartsWithoutAWarning)
{
    ASSERT_TRUE(BindRegExpLibrary());
    constexpr int kCom = 236;
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port(kCom);
    OpenSurveyScope open;
    auto* d = new CEm61FreeRun;
    d->SetAlias("FR");
    d->m_portIndex = kCom - 1;
    d->SetStartPauses(0, 2000);
    open.survey->AddDevice(d);
    Record streamed;
    streamed.end14 = 0x7F;
    PtyResponder instrument(port.pty, [&](const std::string& got) {
        // Same layout as the error case but with "OV" in front, so the answer alone accounts for
        // the missing warning.
        return got.find('X') != std::string::npos ? "OV" + streamed.Bytes().substr(0, 15) : std::string();
    });
    ASSERT_EQ(d->Start(), 1);
    EXPECT_EQ(d->IsErrorAnswer(), 0);
    EXPECT_TRUE(boxes.texts.empty());
}
