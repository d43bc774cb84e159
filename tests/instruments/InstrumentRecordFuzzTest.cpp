// Random input into the readers of the EM, gamma and triggered instruments:
// lines, records and trigger device files never crash, hang or read past
// what they were given (the sanitizers and _GLIBCXX_ASSERTIONS watch).
#include "instruments/InstrumentSimSupport.h"

#include "devices/DeviceClient.h"
#include "instruments/configurable/SerialTrigDevice.h"
#include "instruments/em/Em.h"
#include "instruments/em/Em61MII.h"
#include "instruments/gamma/Gamma.h"
#include "devices/DialogTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <random>
#include <vector>

namespace {

// Feeds pseudo-random bytes to line and record parsers, to the trigger file loader and to a
// running client behind a pseudo port. Each test seeds its generator with a fixed number, so the
// same input comes back on every run. RandomBytes picks characters from the given alphabet, or
// from all 256 byte values when that is empty. Narrow alphabets resemble real records more
// closely, which gives input a better chance of getting past a parser's first checks.
std::vector<char> RandomBytes(std::mt19937& rng, int length, const std::string& alphabet)
{
    std::vector<char> bytes(static_cast<std::size_t>(length));
    for (char& c : bytes)
        c = alphabet.empty() ? static_cast<char>(rng() & 255) : alphabet[rng() % alphabet.size()];
    return bytes;
}

} // namespace

TEST(InstrumentRecordFuzz, LineAndRecordParsersTakeAnyBytes)
{
    std::mt19937 rng(40);
    CEm31 em31;
    CEm61 em61;
    CGR800 gr800;
    CEm61MII mk2;
    CSerialTrigDevice trig;
    trig.m_dataType = TRIG_DATA_BINARY;
    trig.m_binaryParser.AddChannel("a", BIN_DOUBLE, 0, 12, 1, 0, 2, -1);
    trig.m_binaryParser.m_bufferSize = 19;
    trig.m_binaryParser.SetChecksumFunction(1);
    Ring ring(20, 8);
    const std::string alphabets[] = {"", "T0123456789ABCDEF -.\r\n\x08\x7F", "0123456789ABCDEF"};
    // The three alphabets take turns, which gives each of them 1000 lines of 0 to 89 bytes.
    for (int i = 0; i < 3000; ++i) {
        const std::string& alphabet = alphabets[i % 3];
        const int length = static_cast<int>(rng() % 90);
        // Exactly as long as given: a reader that runs past it trips the sanitizers.
        const std::vector<char> bytes = RandomBytes(rng, length, alphabet);
        // The extra byte holds the closing zero, which length does not count.
        std::unique_ptr<char[]> line(new char[static_cast<std::size_t>(length) + 1]);
        std::copy(bytes.begin(), bytes.end(), line.get());
        line[static_cast<std::size_t>(length)] = 0;
        em31.ParseString(line.get(), 1, &ring.ring, length);
        em61.ParseString(line.get(), 1, &ring.ring, length);
        gr800.ParseString(line.get(), 1, &ring.ring, length);
        mk2.ParseString(line.get(), 1, &ring.ring, length);
        mk2.CheckRawRecord(line.get(), length);
        // The trigger device, set up with a buffer size of 19, is given only lines of at least 23
        // bytes.
        if (length >= 23) {
            trig.ParseString(line.get(), 1, &ring.ring, length);
            trig.CheckRawRecord(line.get(), length);
        }
        double v[EM61MII_VALUES];
        for (int model = 0; model < 3; ++model)
            DecodeEm61MIIRecord(reinterpret_cast<const unsigned char*>(line.get()), length, model, v);
    }
}

TEST(InstrumentRecordFuzz, TriggerFilesAreReadOrRefused)
{
    std::mt19937 rng(41);
    TempDir dir;
    const std::string path = dir.File("t.trg");
    for (int i = 0; i < 300; ++i) {
        std::string text;
        const int lines = static_cast<int>(rng() % 20);
        for (int k = 0; k < lines; ++k) {
            // A line has 0 to 11 characters, so empty lines occur, and with no lines at all the
            // file itself can be empty.
            const std::vector<char> b = RandomBytes(rng, static_cast<int>(rng() % 12), "-0123456789 ;,x\r#");
            text.append(b.begin(), b.end());
            text += "\n";
        }
        // About one file in four ends in a run of 3000 nines with no line break, far beyond what
        // an integer type can hold.
        if (rng() % 4 == 0)
            text += std::string(3000, '9');
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        TriggerFileData d;
        std::string message;
        const int result = LoadTriggerFile(path, d, message);
        // Random text may be read or refused, but a file that is read must give a record length
        // within the limits.
        ASSERT_TRUE(result == 1 || result == -1);
        if (result == 1) {
            EXPECT_GE(d.recordLength, 1);
            EXPECT_LE(d.recordLength, TRIG_MAX_RECORD_LENGTH);
        }
    }
}

TEST(InstrumentRecordFuzz, Gr820ClientTakesAnyStream)
{
    constexpr int kCom = 240;
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port(kCom);
    OpenSurveyScope open;
    auto* d = new CGR820;
    d->SetAlias("G");
    d->m_portIndex = kCom - 1;
    d->m_channelMode = 4;
    d->SetRecordLength();
    open.survey->AddDevice(d);
    ASSERT_EQ(d->Start(), 1);
    std::unique_ptr<CDeviceClient> client(d->CreateDeviceClient(0));
    ASSERT_NE(client, nullptr);
    std::mt19937 rng(42);
    Ring ring(8, 8);
    for (int i = 0; i < 20; ++i) {
        // Even rounds send any byte value. Odd rounds send only "U" and the byte 1, with "U" twice
        // as likely because it is listed twice.
        const std::vector<char> b = RandomBytes(rng, 4000, i % 2 ? "UU\x01" : "");
        port.pty.Write(std::string(b.begin(), b.end()));
        // The number of calls is fixed, so the loop ends whatever the client makes of the bytes.
        for (int k = 0; k < 50; ++k)
            client->ProcessData(&ring.ring);
    }
    // Frees the client while the ring still exists; at the end of the scope the ring, declared
    // later, would go first.
    client.reset();
}
