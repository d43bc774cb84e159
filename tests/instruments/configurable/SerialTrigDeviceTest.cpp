// The triggered serial device: trigger bytes, binary records checked and
// parsed, the survey record, the trigger device file, its dialog, and the
// device answering triggers on a pty into samples and its data file.
#include "instruments/InstrumentSimSupport.h"
#include "instruments/RecordTestSupport.h"
#include "devices/DialogTestSupport.h"

#include "devices/DeviceClient.h"
#include "devices/links/SerialBinTrigger.h"
#include "instruments/configurable/SerialTrigDevice.h"
#include "instruments/dialogs/SerialTriggerDlg.h"
#include "platform/TextFile.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>

namespace {

// The device with a link of its own that tests can look at.
struct LinkedTrigDevice : CSerialTrigDevice
{
    CSerialBinTrigger link;
    // The device now reports to a link that no port stands behind, so record errors can be read
    // and reset directly through the member.
    LinkedTrigDevice() { m_link = &link; }
    // Members are destroyed before the base destructor runs. Without the reset, the base class
    // would still hold a pointer to a link that no longer exists.
    ~LinkedTrigDevice() override { m_link = nullptr; }
};

// Two big-endian shorts and the word sum of the 19 bytes as the last word.
std::string ChecksummedRecord(int a, int b, bool spoil = false)
{
    // a lies in bytes 0 and 1, b in bytes 2 and 3, high byte first: 300 is 01 2C and 40 is 00 28.
    // The bytes between them and the sum stay zero.
    std::string r(19, '\0');
    r[0] = static_cast<char>(a >> 8);
    r[1] = static_cast<char>(a & 255);
    r[2] = static_cast<char>(b >> 8);
    r[3] = static_cast<char>(b & 255);
    // Taken while bytes 17 and 18 are still zero, so it has to come before they are written. A
    // spoiled record is off by one in the sum only; its data bytes are the same as in the good
    // one.
    const unsigned sum = BinaryWordSum(reinterpret_cast<const unsigned char*>(r.data()), 18) + (spoil ? 1 : 0);
    r[17] = static_cast<char>((sum >> 8) & 255);
    r[18] = static_cast<char>(sum & 255);
    return r;
}

// Here the channels find their bytes by offset, 0 for a and 2 for b, with no pattern involved. The
// buffer size is also the shortest record that is accepted. The factor 0.5 turns a raw 40 into 20.
void TwoChannelParser(CBinaryParser& p, int bufferSize, int checksum)
{
    p.AddChannel("a", BIN_INT16, 1, 0, 1, 0, 0, -1);
    p.AddChannel("b", BIN_INT16, 1, 2, 0.5, 0, 1, -1);
    p.m_bufferSize = bufferSize;
    p.SetChecksumFunction(checksum);
}

} // namespace

TEST(SerialTrigDevice, TriggerBytesAndTheDialogsRefusals)
{
    struct Case
    {
        const char* text;
        int type;
        const char* termination;
        bool valid;
        std::string bytes;
    };
    const Case cases[] = {
        {"0D0A", TRIG_TYPE_HEX, "", true, "\r\n"},
        {"A", TRIG_TYPE_ASCII, "13", true, "A\r"},
        {"0d", TRIG_TYPE_HEX, " 0 ", true, std::string("\r\0", 2)},
        {"G1", TRIG_TYPE_HEX, "", false, ""},
        {"A", TRIG_TYPE_ASCII, "300", false, ""},
        {"A", TRIG_TYPE_ASCII, "1x", false, ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that a refused trigger empties the output and does not leave
        // the old bytes to be sent.
        std::string bytes = "old";
        EXPECT_EQ(MakeTriggerBytes(c.text, c.type, c.termination, bytes), c.valid ? 1 : 0) << c.text;
        EXPECT_EQ(bytes, c.bytes) << c.text;
        std::string message;
        EXPECT_EQ(CheckTriggerSettings(c.text, c.type, c.termination, message), c.valid) << c.text;
    }
    // An odd HEX string is refused by the dialog; a stored one sends its last digit alone.
    std::string message;
    EXPECT_FALSE(CheckTriggerSettings("ABC", TRIG_TYPE_HEX, "", message));
    EXPECT_EQ(message, "Trigger HEX string has odd length. Please correct and try again");
    EXPECT_FALSE(CheckTriggerSettings("", TRIG_TYPE_ASCII, "", message));
    EXPECT_EQ(message, "Trigger string can not be empty. Please correct and try again");
    std::string bytes;
    EXPECT_EQ(MakeTriggerBytes("ABC", TRIG_TYPE_HEX, "", bytes), 1);
    EXPECT_EQ(bytes, "\xAB\x0C");
}

TEST(SerialTrigDevice, BinaryRecordsAreCheckedAndParsed)
{
    LinkedTrigDevice d;
    d.m_dataType = TRIG_DATA_BINARY;
    d.m_dataStringLength = 19;
    Ring ring(2);

    // No parser channel: every record is a sample whose first value is 1.
    // As the link delivers them: the record and its 4-byte delay.
    const std::string good = ChecksummedRecord(300, 40) + std::string(4, '\0');
    // The check before logging gets the bare record of 19 bytes, while ParseString gets all 23
    // with the delay. The two lengths must not be mixed up.
    EXPECT_EQ(d.CheckRawRecord(good.data(), 19), 1);
    EXPECT_EQ(d.ParseString(good.data(), 5000, &ring.ring, 23), 1);
    EXPECT_EQ(ring.Last()->values[0], 1);
    EXPECT_EQ(ring.Last()->values[1], 0);
    EXPECT_EQ(ring.Last()->time, 5000);
    std::string name;
    EXPECT_EQ(d.GetChannelName(0, name), 0);

    // From here on the parser has channels and a checksum, so the same bytes give 300 and 40 x 0.5
    // = 20 instead of the fixed 1.
    TwoChannelParser(d.m_binaryParser, 19, 1);
    EXPECT_EQ(d.ParseString(good.data(), 6000, &ring.ring, 23), 1);
    EXPECT_EQ(ring.Last()->values[0], 300);
    EXPECT_EQ(ring.Last()->values[1], 20);
    EXPECT_EQ(d.GetChannelName(1, name), 1);
    EXPECT_EQ(name, "b");
    EXPECT_EQ(d.link.GetRecordError(), 0);

    // A wrong word sum: not logged, a sample of zeros, the link told.
    const std::string bad = ChecksummedRecord(300, 40, true) + std::string(4, '\0');
    EXPECT_EQ(d.CheckRawRecord(bad.data(), 19), 0);
    EXPECT_EQ(d.link.GetRecordError(), 1);
    // Reset so that the error seen after the next call can only come from ParseString, which
    // checks the record on its own.
    d.link.SetRecordError(0);
    // The result is still 1: a refused record keeps its place in time as a sample of zeros at 7000
    // and leaves no gap in the ring.
    EXPECT_EQ(d.ParseString(bad.data(), 7000, &ring.ring, 23), 1);
    EXPECT_EQ(ring.Last()->values[0], 0);
    EXPECT_EQ(ring.Last()->values[1], 0);
    EXPECT_EQ(ring.Last()->time, 7000);
    EXPECT_EQ(d.link.GetRecordError(), 1);

    // Shorter than the parser's buffer: refused as well.
    d.link.SetRecordError(0);
    EXPECT_EQ(d.CheckRawRecord(good.data(), 18), 0);
    EXPECT_EQ(d.link.GetRecordError(), 1);
    // Without a ring there is nowhere to put the sample, and even a good record gives -1.
    EXPECT_EQ(d.ParseString(good.data(), 0, nullptr, 23), -1);

    // Text answers are not checked.
    d.m_dataType = TRIG_DATA_ASCII;
    // The spoiled record with a length of only 3 passes, so neither the sum nor the parser's
    // buffer size plays a part for text.
    EXPECT_EQ(d.CheckRawRecord(bad.data(), 3), 1);
}

TEST(SerialTrigDevice, SurveyRecordRoundTripAndVersionOne)
{
    CSerialTrigDevice a;
    // The values set here are unlike those a version 1 record leaves further down, such as limit 7
    // against 20 and sync mode 1 against 0, so a member missing from the record would show.
    a.m_triggerString = "0D";
    a.m_triggerInterval = 250;
    a.m_dataStringLength = 19;
    a.m_terminator = 13;
    a.m_dataType = TRIG_DATA_BINARY;
    a.m_triggerType = TRIG_TYPE_HEX;
    a.m_triggerTermination = "10";
    a.m_triggerFilePath = "/x/t.txt";
    a.m_missingTriggerLimit = 7;
    a.m_syncMode = 1;
    TwoChannelParser(a.m_binaryParser, 19, 1);
    CSerialTrigDevice b;
    ASSERT_EQ(Load(b, Store(a)), CArchiveException::none);
    EXPECT_EQ(b.m_triggerString, "0D");
    EXPECT_EQ(b.m_triggerInterval, 250);
    EXPECT_EQ(b.m_dataStringLength, 19);
    EXPECT_EQ(b.m_terminator, 13);
    EXPECT_EQ(b.m_dataType, TRIG_DATA_BINARY);
    EXPECT_EQ(b.m_triggerType, TRIG_TYPE_HEX);
    EXPECT_EQ(b.m_triggerTermination, "10");
    EXPECT_EQ(b.m_triggerFilePath, "/x/t.txt");
    EXPECT_EQ(b.m_missingTriggerLimit, 7);
    EXPECT_EQ(b.m_syncMode, 1);
    EXPECT_EQ(b.m_binaryParser.GetChannelCount(), 2);
    EXPECT_EQ(b.GetChannelCount(), 2); // the parser's channels

    // Version 1: trigger, interval and record length, then the base record.
    std::vector<std::uint8_t> bytes = Store(a);
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        // The interval is written as a double and the length as an int. The types matter as much
        // as the order, because the archive has no field names to go by.
        ar << 1 << std::string("Q") << 40.0 << 9;
        // The qualified call writes the base class part alone. An unqualified one would go to the
        // override and store the current record with its own version number.
        a.CSerialDevice::Serialize(ar);
    }
    CSerialTrigDevice c;
    ASSERT_EQ(Load(c, f.Detach()), CArchiveException::none);
    EXPECT_EQ(c.m_triggerString, "Q");
    EXPECT_EQ(c.m_triggerInterval, 40);
    EXPECT_EQ(c.m_dataStringLength, 9);
    // Nothing in the old record says anything about these members, so they have to come out at
    // their defaults: text data, a text trigger, a limit of 20 and no parser channels.
    EXPECT_EQ(c.m_dataType, TRIG_DATA_ASCII);
    EXPECT_EQ(c.m_triggerType, TRIG_TYPE_ASCII);
    EXPECT_EQ(c.m_missingTriggerLimit, 20);
    EXPECT_EQ(c.m_syncMode, 0);
    EXPECT_EQ(c.m_binaryParser.GetChannelCount(), 0);

    // The record begins with its version, and the first byte is enough to change it. A number the
    // loader does not know is refused as badSchema before the rest is interpreted.
    bytes[0] = 3;
    CSerialTrigDevice d;
    EXPECT_EQ(Load(d, bytes), CArchiveException::badSchema);
}

TEST(SerialTrigDevice, TriggerFileRoundTripAndRefusals)
{
    TempDir dir;
    TriggerFileData a;
    a.maxHardwareChannels = 4;
    a.recordLength = 19;
    a.terminator = 13;
    a.alias = "TRG";
    a.dataType = TRIG_DATA_BINARY;
    a.channels = 3;
    a.triggerType = TRIG_TYPE_HEX;
    a.triggerString = "0D0A";
    a.triggerTermination = "7";
    TwoChannelParser(a.parser, 19, 1);
    const std::string path = dir.File("trigger.txt");
    ASSERT_EQ(SaveTriggerFile(path, a), 1);
    const std::string bytes = ReadFileBytes(path);
    // A number is followed by a remark after the semicolon, the alias stands alone, and lines end
    // in CR LF. The reader has to cut the remark off to get the value back.
    const std::string head = "4  ; max. hardware channel\r\n19  ; record length\r\n13  ; termination char\r\nTRG\r\n";
    EXPECT_EQ(bytes.substr(0, head.size()), head);
    EXPECT_EQ(bytes.find("\n\n"), std::string::npos);

    TriggerFileData b;
    std::string message;
    ASSERT_EQ(LoadTriggerFile(path, b, message), 1);
    EXPECT_EQ(b.maxHardwareChannels, 4);
    EXPECT_EQ(b.recordLength, 19);
    EXPECT_EQ(b.terminator, 13);
    EXPECT_EQ(b.alias, "TRG");
    EXPECT_EQ(b.dataType, TRIG_DATA_BINARY);
    EXPECT_EQ(b.channels, 3);
    EXPECT_EQ(b.triggerType, TRIG_TYPE_HEX);
    EXPECT_EQ(b.triggerString, "0D0A");
    EXPECT_EQ(b.triggerTermination, "7");
    ASSERT_EQ(b.parser.GetChannelCount(), 2);
    EXPECT_EQ(b.parser.GetChannel(1)->m_name, "b");
    EXPECT_EQ(b.parser.m_checksumChoice, 1);

    // A file written with LF alone reads the same.
    std::string lf = bytes;
    // Removes the CR of one pair per round and ends when no pair is left.
    for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;)
        lf.erase(at, 1);
    // The stream is a temporary and closes at the end of the statement, so the file is complete
    // before it is loaded.
    std::ofstream(dir.File("lf.txt"), std::ios::binary) << lf;
    TriggerFileData c;
    ASSERT_EQ(LoadTriggerFile(dir.File("lf.txt"), c, message), 1);
    EXPECT_EQ(c.triggerString, "0D0A");

    // Numbers out of range or missing: refused, nothing taken.
    const std::pair<int, const char*> spoiled[] = {
        {1, "-1"}, {2, "-5  ; record length"}, {2, "99999999"}, {3, "256"}, {5, "2"}, {6, "0"}, {7, "x"}};
    for (const auto& [line, text] : spoiled) {
        std::vector<std::string> lines;
        std::size_t from = 0;
        for (std::size_t at; (at = bytes.find("\r\n", from)) != std::string::npos; from = at + 2)
            lines.push_back(bytes.substr(from, at - from));
        lines[static_cast<std::size_t>(line - 1)] = text;
        std::string spoilt;
        for (const std::string& l : lines)
            spoilt += l + "\r\n";
        std::ofstream(dir.File("bad.txt"), std::ios::binary | std::ios::trunc) << spoilt;
        // A new object each round. Its record length starts at 15 while the file says 19, so the
        // 15 found afterwards shows that values read before the bad line are not handed over
        // either.
        TriggerFileData d;
        message.clear();
        EXPECT_EQ(LoadTriggerFile(dir.File("bad.txt"), d, message), -1) << text;
        EXPECT_NE(message.find("line " + std::to_string(line)), std::string::npos) << message;
        EXPECT_EQ(d.recordLength, 15);
    }
    // A file that can't be opened gives 0, unlike the -1 for one that was read and refused.
    EXPECT_EQ(LoadTriggerFile(dir.File("missing.txt"), b, message), 0);
    EXPECT_EQ(SaveTriggerFile(dir.File("no/such/folder.txt"), a), 0);
}

TEST(SerialTrigDevice, DialogRefusesBadTriggersAndSavesAndLoadsItsFile)
{
    TestSurveyContext context;
    TempDir dir;
    MessageRecorder boxes;
    CSerialTriggerDlg dlg;
    dlg.m_alias = "T1";
    dlg.m_configured = 1;
    // Carries the members over to the controls. The test then edits the controls as a user would,
    // and accept has to read them back.
    dlg.DataToControls();
    dlg.m_triggerTypeCombo->setCurrentIndex(1);
    dlg.m_triggerEdit->setText("ABC");
    dlg.accept();
    // The result of a dialog starts as Rejected, so this shows that accept did not go through with
    // the odd string.
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
    EXPECT_EQ(boxes.texts.back(), "Trigger HEX string has odd length. Please correct and try again");
    dlg.m_triggerEdit->setText("G1");
    dlg.accept();
    EXPECT_NE(boxes.texts.back().find("hexadecimal"), std::string::npos);

    // Saved as shown; the interval, the limit and the sync mode stay out of the file.
    dlg.m_triggerEdit->setText("0D0A");
    dlg.m_dataTypeCombo->setCurrentIndex(1);
    // Called directly, so that the enabled states match the binary choice before they are checked:
    // the field count no longer applies, the limit for missing answers does.
    dlg.OnDataType();
    EXPECT_FALSE(dlg.m_fieldsEdit->isEnabled());
    EXPECT_TRUE(dlg.m_missingEdit->isEnabled());
    dlg.m_lengthEdit->setText("21");
    dlg.m_intervalEdit->setText("125");
    const std::string path = dir.File("t.trg");
    // Takes the place of the file dialog, which would wait for a user.
    dlg.m_askSavePath = [&](const std::string&) { return path; };
    dlg.OnSave();
    EXPECT_EQ(dlg.m_triggerFilePath, path);

    CSerialTriggerDlg other;
    other.DataToControls();
    other.m_askOpenPath = [&](const std::string&) { return path; };
    other.OnLoad();
    EXPECT_EQ(other.m_alias, "T1");
    EXPECT_EQ(other.m_dataType, 1);
    EXPECT_EQ(other.m_triggerType, 1);
    EXPECT_EQ(other.m_triggerString, "0D0A");
    EXPECT_EQ(other.m_dataStringLength, 21);
    // The saved dialog had 125, but the interval is not in the file, so the second dialog keeps
    // its own 1000.
    EXPECT_EQ(other.m_triggerInterval, 1000.0);
    EXPECT_EQ(other.m_lengthEdit->text(), "21");
    EXPECT_TRUE(other.m_parserButton->isEnabled());

    // A file that cannot be saved is reported.
    const std::size_t before = boxes.texts.size();
    dlg.m_askSavePath = [&](const std::string&) { return dir.File("none/t.trg"); };
    dlg.OnSave();
    ASSERT_EQ(boxes.texts.size(), before + 1);
    EXPECT_NE(boxes.texts.back().find("could not be saved"), std::string::npos);

    // A refused file leaves the dialog as it was.
    std::ofstream(dir.File("bad.trg"), std::ios::binary) << "1\r\n-4\r\n";
    other.m_askOpenPath = [&](const std::string&) { return dir.File("bad.trg"); };
    other.OnLoad();
    EXPECT_NE(boxes.texts.back().find("line 2"), std::string::npos);
    EXPECT_EQ(other.m_dataStringLength, 21);
}

TEST(SerialTrigDevice, AnswersToTriggersBecomeSamplesAndDataFileRecords)
{
    constexpr int kCom = 231;
    TestSurveyContext context;
    MessageRecorder boxes;
    ComPty port(kCom);
    OpenSurveyScope open;
    auto* d = new CSerialTrigDevice;
    d->SetAlias("TR");
    d->m_portIndex = kCom - 1;
    d->m_dataType = TRIG_DATA_BINARY;
    d->m_triggerType = TRIG_TYPE_HEX;
    // The hexadecimal 51 is the letter Q, and the decimal 13 of the termination is a CR, so the
    // trigger goes out as "Q\r".
    d->m_triggerString = "51";
    d->m_triggerTermination = "13";
    d->m_triggerInterval = 20;
    d->m_dataStringLength = 19;
    TwoChannelParser(d->m_binaryParser, 19, 1);
    d->SetChannelCount(2); // as its dialog's OK leaves it
    open.survey->AddDevice(d);
    int n = 0;
    // Plays the instrument and is in place before Start, so the first trigger already gets an
    // answer. It answers per CR and not per read, since one read may bring several triggers or
    // only a part of one. In answer n, a is 100 + n and b is 2n.
    PtyResponder instrument(port.pty, [&](const std::string& got) {
        std::string reply;
        for (char c : got)
            if (c == '\r') {
                reply += ChecksummedRecord(100 + n, 2 * n);
                ++n;
            }
        return reply;
    });
    ASSERT_EQ(d->Start(), 1);
    EXPECT_EQ(d->GetTriggerBytes(), "Q\r");
    EXPECT_EQ(d->GetChannelCount(), 2);
    DataFileScope file(d);
    ASSERT_TRUE(file.Open());
    std::unique_ptr<CDeviceClient> client(d->CreateDeviceClient(0));
    ASSERT_NE(client, nullptr);
    Ring ring(2, 64);
    // Generous bounds: a busy machine may starve the instrument or the writer for seconds.
    ASSERT_EQ(CollectSamples(client.get(), &ring.ring, 3, 30000), 3);
    const double a = ring.Last()->values[0];
    EXPECT_GE(a, 100);
    // b halved is n, and so is a - 100. The check thus holds for whichever answer is the last in
    // the ring, and a pair taken from two different records would fail it.
    EXPECT_EQ(ring.Last()->values[1], (a - 100)); // b = 2n x 0.5
    // Each logged record: 19 bytes, the 4-byte delay and the text time stamp.
    // The file grows while it is read, so only its whole records are looked at.
    ASSERT_TRUE(WaitUntil([&] { return file.Bytes().size() >= 3 * 45; }, 30000));
    std::string bytes = file.Bytes();
    // Cuts off a record that is still being written: 150 bytes become 3 x 45 = 135.
    bytes.resize(bytes.size() / 45 * 45);
    // The data file is opened after the device has started, so the first logged record need not be
    // answer 0. Its number is read from the data, and the expected bytes are built from that.
    const int first = ReadUInt16BE(reinterpret_cast<const unsigned char*>(bytes.data())) - 100;
    EXPECT_EQ(bytes.substr(0, 19), ChecksummedRecord(100 + first, 2 * first));
    EXPECT_EQ(bytes.substr(23, 1), " ");
    EXPECT_EQ(bytes.substr(26, 1), "/");
    // The next record begins right at 45 with the next number, so no answer is lost and nothing
    // stands between two records.
    EXPECT_EQ(bytes.substr(45, 19), ChecksummedRecord(101 + first, 2 * first + 2));
    EXPECT_EQ(instrument.Received().substr(0, 4), "Q\rQ\r");
    // The client goes first, while the ring still exists, then the instrument, whose callback uses
    // the local counter, and then the file. Message boxes are checked last so that trouble while
    // closing counts too.
    client.reset();
    instrument.Stop();
    d->CloseDataFile();
    EXPECT_TRUE(boxes.texts.empty());
}
