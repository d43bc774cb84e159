// The survey file: the device array's top-level record and its files on disk.
#include "DeviceTestSupport.h"

#include "devices/SerialDevice.h"
#include "devices/SurveyPassword.h"
#include "display/SlotEx.h"
#include "display/SlotWnd.h"
#include "display/Trace.h"
#include "display/WndPlacement.h"
#include "interpolator/Interpolator.h"
#include "interpolator/geodesy/Geodesy.h"
#include "output/Transmitter.h"
#include "platform/Archive.h"
#include "platform/File.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <thread>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Bytes of the layout table, little-endian.
struct Builder
{
    Bytes b;
    template <class T>
    Builder& Raw(T v)
    {
        // The bytes are copied in the order of the machine running the test, so they match the
        // little-endian layout only on a little-endian host.
        std::uint8_t tmp[sizeof v];
        std::memcpy(tmp, &v, sizeof v);
        b.insert(b.end(), tmp, tmp + sizeof v);
        return *this;
    }
    Builder& I(std::int32_t v) { return Raw(v); }
    Builder& D(double v) { return Raw(v); }
    Builder& F(float v) { return Raw(v); }
    Builder& W(std::uint16_t v) { return Raw(v); }
    Builder& T(const std::string& s)
    {
        // One length byte, then the characters without a closing zero. The cast would cut a length
        // above 255.
        b.push_back(static_cast<std::uint8_t>(s.size())); // short texts only
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Builder& Bytes_(const Bytes& more)
    {
        // Appends the bytes as they are, with no length or count in front, for fixed-size fields
        // and for joining ready-made pieces.
        b.insert(b.end(), more.begin(), more.end());
        return *this;
    }
    // No displays and an empty printer layout, as a new device has.
    Builder& EmptyDisplaysAndPrinter() { return I(1).I(-1).W(0).I(1).D(1.0).W(0); }
};

struct TempDir
{
    std::filesystem::path path;
    TempDir()
    {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/varnok-survey-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string File(const std::string& name) const { return (path / name).string(); }
};

Bytes ReadFile(const std::string& path)
{
    // A file that cannot be opened gives an empty vector, not an error. The empty braces stand for
    // the end-of-stream iterator.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const Bytes& bytes)
{
    // An existing file is replaced, not extended. The stream is a temporary, so the file is closed
    // when the statement ends and can be loaded at once.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

// The records every new survey carries after its devices, by the layouts of
// their owners: line, titler, chart printer, interpolator, status output.
void NewSurveyMiddle(Builder& f)
{
    f.I(1).I(0).I(0);                                                    // line (a new survey's is 0)
    f.I(1).I(0).I(0);                                                    // titler
    f.I(5).D(1.5).I(110).I(1).D(1.0).I(0).I(0).I(0x378).I(0).I(1).I(0).I(0).D(2.0).D(1.0); // chart printer
    f.I(9).I(4).I(-1).T("INTERPOLATOR").T("INT").I(1).D(1.0).I(0).EmptyDisplaysAndPrinter().I(-1);
    f.I(0).D(0).I(1);
    // 16 by 8 sensor cells, each a layback channel followed by four floats. The third float is the
    // scale, hence the 1, and the fourth the bias.
    for (int cell = 0; cell < 16 * 8; ++cell)
        f.I(0).F(0).F(0).F(1).F(0);
    f.I(1).I(0).I(0).I(0).F(0).F(0).I(0);
    f.I(0);                                                              // position points
    f.D(0).I(0).D(0).D(0).D(0.9996).D(6378137.0).D(298.257223563);
    f.I(1).I(0).I(0).I(0).I(0).I(0).I(44965).I(0);
    // The log name is a fixed field of 200 bytes filled up with zeros, unlike the other texts,
    // which carry a length.
    Bytes logName(200, 0);
    std::memcpy(logName.data(), "log.dat", 7);
    f.Bytes_(logName);
    f.I(2).I(9).I(38400).I(0).D(0).D(0).I(0);
    f.T("").I(0).D(1.0).D(1.0).I(1).I(1).I(2);
    f.I(0).I(0).I(0).T("").T("").I(0).I(0).I(1).I(0).T("ML").I(-1).I(-1);
    f.I(0).T("localhost").I(10).I(1).D(0);
    f.I(1).I(0).I(2).I(8).I(19200).I(1000).I(0).T("0x00 0x00 0x00 0x08").I(0); // status output
}

// The expected file of a survey with no devices. The two texts are parameters because the save
// time differs from run to run, and the incremental logging values let the tests place both valid
// and invalid ones in the file.
Bytes EmptyVersion13(const std::string& created, const std::string& saved, int incrementalLogging = 0,
                     int incrementalPeriod = 0)
{
    Builder f;
    // The file number, two integers, the version, the password switch and the password. The
    // version therefore sits at offset 12, which the test of unknown versions relies on.
    f.I(2364006).I(1).I(0).I(13).I(0).T("");
    // The name and the 255 come from the settings the fixture prepares, so the two have to be
    // changed together.
    f.T("flags.dat").I(255).I(0).I(1);
    f.W(0); // no devices
    NewSurveyMiddle(f);
    f.T("").I(0).I(0);                                                   // page file, printed pages, units
    f.I(-11).I(400).I(80).I(0).Raw<std::uint8_t>(0).T("Courier New").I(0); // user flags
    f.I(0).I(incrementalLogging).I(incrementalPeriod);                   // re-transmitters, incremental logging
    // The leading 2 is the version of this block, followed by its colours. Another test looks for
    // the first three values to find the block in a file.
    f.I(2).I(0xFF).I(0xFF0000).I(0x808080).I(3).I(0).I(0).I(0).I(2).I(2).I(1).I(1).D(75.0).I(0).D(0).I(0).I(0).T("");
    f.I(0);                                                              // assessment files
    f.T(created).T(saved);
    // The window placement starts with its own size: 4 bytes for this number plus ten integers of
    // 4 bytes make 44.
    f.I(44);
    for (int i = 0; i < 10; ++i)
        f.I(0);
    return f.b;
}

struct SurveyFile : ::testing::Test
{
    TestSurveyContext context;
    MessageRecorder boxes;
    TempDir dir;
    SurveyFile()
    {
        // New surveys take these two values from the settings, so they must be set before a test
        // creates one.
        context.settings.userFlagFile = "flags.dat";
        context.settings.userFlagColor = 255;
    }

    // Loads the file into a new survey: the result and the survey.
    std::pair<int, std::unique_ptr<CDeviceArray>> Load(const std::string& path)
    {
        auto survey = std::make_unique<CDeviceArray>();
        const int r = survey->LoadProject(path);
        // The survey is returned after a failed load as well, so that a test can look at
        // m_loadFailed.
        return {r, std::move(survey)};
    }
};

} // namespace

TEST_F(SurveyFile, EmptyVersion13SurveyMatchesTheLayoutByteForByte)
{
    CDeviceArray survey;
    survey.m_createdText = "Varnok 1.0 time: 01/02/26 10:00";
    const std::string path = dir.File("empty.Survey");
    ASSERT_EQ(survey.SaveProject(path, 1), 1);
    EXPECT_EQ(survey.m_loadFailed, 0);
    // SaveProject puts the save time into m_savedText, so the expected bytes can be built only
    // after the save.
    EXPECT_EQ(ReadFile(path), EmptyVersion13(survey.m_createdText, survey.m_savedText));
    // rfind with position 0 succeeds only if the text begins with these words; the time behind
    // them is left open.
    EXPECT_EQ(survey.m_savedText.rfind("Varnok time: ", 0), 0u) << survey.m_savedText;

    // A survey without a created text writes the save time in both fields.
    survey.m_createdText.clear();
    ASSERT_EQ(survey.SaveProject(path, 1), 1);
    EXPECT_EQ(ReadFile(path), EmptyVersion13(survey.m_savedText, survey.m_savedText));

    auto [loaded, back] = Load(path);
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(back->m_formatVersion, 13);
    // The version is also readable through a free function, without the survey at hand, and must
    // follow the file that was just loaded.
    EXPECT_EQ(GetArchiveVersion(), 13);
    EXPECT_EQ(back->m_flagsFileName, "flags.dat");
    EXPECT_EQ(back->m_flagsSetting1, 255);
    EXPECT_EQ(back->GetDeviceCount(), 0);
    EXPECT_EQ(context.surveyUnits, 0);
    EXPECT_TRUE(boxes.texts.empty());
}

// The on/off switch, then the period index, after the re-transmitters; a
// survey opened again logs as it was saved.
TEST_F(SurveyFile, IncrementalLoggingIsStoredInItsPlaceAndComesBack)
{
    const std::string path = dir.File("inc.Survey");
    for (int logging : {0, 1}) {
        for (int period = 0; period < CDeviceArray::INCREMENTAL_PERIODS; ++period) {
            CDeviceArray survey;
            survey.m_createdText = "made";
            survey.m_incrementalLogging = logging;
            survey.m_incrementalPeriod = period;
            ASSERT_EQ(survey.SaveProject(path, 1), 1);
            // Comparing the whole file shows that the two values land in their place and that
            // nothing else moves with them.
            EXPECT_EQ(ReadFile(path), EmptyVersion13("made", survey.m_savedText, logging, period))
                << logging << " " << period;
            auto [loaded, back] = Load(path);
            ASSERT_EQ(loaded, 1);
            EXPECT_EQ(back->m_incrementalLogging, logging) << period;
            EXPECT_EQ(back->m_incrementalPeriod, period) << logging;
        }
    }
}

// An index past the period table would leave the log never rotating: such a
// survey opens with incremental logging off.
TEST_F(SurveyFile, AnIncrementalPeriodOutsideTheTableLoadsAsOff)
{
    const std::string path = dir.File("inc.Survey");
    // 6 is the last index of the table and loads as it is. 7 is the first beyond it and -1 lies
    // below it; for these the switch and the index both come back as 0, although the file has
    // logging switched on.
    struct Case
    {
        int period;
        int logging, loadedPeriod;
    } cases[] = {{6, 1, 6}, {7, 0, 0}, {9, 0, 0}, {-1, 0, 0}};
    for (const Case& c : cases) {
        WriteFile(path, EmptyVersion13("made", "kept", 1, c.period));
        auto [loaded, back] = Load(path);
        ASSERT_EQ(loaded, 1) << c.period;
        EXPECT_EQ(back->m_incrementalLogging, c.logging) << c.period;
        EXPECT_EQ(back->m_incrementalPeriod, c.loadedPeriod) << c.period;
    }
}

TEST_F(SurveyFile, DevicesAreTaggedNewClassThenNewObjectOfThatClass)
{
    CDeviceArray survey;
    auto* a = new CTestDevice;
    a->SetAlias("A");
    auto* b = new CTestDevice;
    b->SetAlias("B");
    survey.AddDevice(a);
    survey.AddDevice(b);
    const std::string path = dir.File("two.Survey");
    ASSERT_EQ(survey.SaveProject(path, 1), 1);

    const Bytes file = ReadFile(path);
    Builder head;
    head.I(2364006).I(1).I(0).I(13).I(0).T("").T("flags.dat").I(255).I(0).I(1).W(2);
    // 0xFFFF announces a class not yet seen in the file, followed by its schema number, the length
    // of its name and the 11 letters of the name.
    head.W(0xFFFF).W(1).W(11).Bytes_({'C', 'T', 'e', 's', 't', 'D', 'e', 'v', 'i', 'c', 'e'});
    ASSERT_GT(file.size(), head.b.size());
    EXPECT_TRUE(std::equal(head.b.begin(), head.b.end(), file.begin()));
    Builder second; // the class got index 1, the first device 2
    // 0x8001 is the class flag 0x8000 combined with index 1, used in place of repeating the name.
    // Classes and objects share one numbering, which is why the first device is 2.
    second.W(0x8001).I(4).I(1).T("Tester").T("B");
    EXPECT_NE(std::search(file.begin(), file.end(), second.b.begin(), second.b.end()), file.end());

    // An unknown class name or another schema is a load error.
    const std::size_t classAt = head.b.size() - 11;
    for (auto [at, value] : {std::pair{classAt + 10, std::uint8_t{'X'}}, std::pair{classAt - 4, std::uint8_t{2}}}) {
        Bytes bad = file;
        bad[at] = value;
        WriteFile(path, bad);
        EXPECT_EQ(Load(path).first, 0) << at;
    }
    WriteFile(path, file);

    auto [loaded, back] = Load(path);
    ASSERT_EQ(loaded, 1);
    ASSERT_EQ(back->GetDeviceCount(), 2);
    EXPECT_EQ(back->GetDevice(0)->GetAlias(), "A");
    EXPECT_EQ(back->GetDevice(1)->GetAlias(), "B");
    EXPECT_EQ(back->GetDevice(1)->GetIndex(), 1);
}

TEST_F(SurveyFile, WrongMagicAndUnknownVersionsAreRefused)
{
    CDeviceArray survey;
    const std::string path = dir.File("s.Survey");
    ASSERT_EQ(survey.SaveProject(path, 1), 1);
    const Bytes good = ReadFile(path);
    struct Case
    {
        std::size_t offset;
        std::int32_t value;
    } cases[] = {{0, 2364007}, {0, 0}, {12, 14}, {12, 0}, {12, -1}};
    for (const Case& c : cases) {
        Bytes bad = good;
        std::memcpy(bad.data() + c.offset, &c.value, 4);
        WriteFile(path, bad);
        auto [loaded, back] = Load(path);
        EXPECT_EQ(loaded, 0) << c.offset << " " << c.value;
        // The failure is also noted in the survey itself, not just returned.
        EXPECT_EQ(back->m_loadFailed, 1);
    }
    // A route block of another version would leave the rest unreadable.
    Builder routes;
    // Three values make a pattern of 12 bytes to search for, since the version number 2 alone
    // would match in many places. Only the low byte of that version is then changed.
    routes.I(2).I(0xFF).I(0xFF0000);
    Bytes bad = good;
    const auto at = std::search(bad.begin(), bad.end(), routes.b.begin(), routes.b.end());
    ASSERT_NE(at, bad.end());
    *at = 3;
    WriteFile(path, bad);
    EXPECT_EQ(Load(path).first, 0);
    auto [missing, none] = Load(dir.File("absent.Survey"));
    EXPECT_EQ(missing, 0);
}

// Files of the older versions, built by their version table with the
// records of this program's objects.
TEST_F(SurveyFile, EveryOlderVersionLoadsItsOwnBody)
{
    CDeviceArray source;
    auto* dev = new CTestDevice;
    dev->SetAlias("M");
    source.AddDevice(dev);
    source.m_statusOutput.m_periodMs = 2500; // not the default: shows the record was read
    // Each version adds its items at a fixed place in the order, some in the middle of the file,
    // so the conditions below must stay in this sequence. The archive is new in each round, so the
    // device is written out in full each time.
    for (int version = 1; version <= 13; ++version) {
        CMemFile mem;
        {
            CArchive ar(&mem, CArchive::store);
            ar << 2364006 << 1 << 0 << version;
            if (version >= 2)
                ar << 0 << std::string();
            if (version >= 3)
                ar << std::string("old.flags") << 7 << 1 << 0;
            ar.WriteCount(1);
            ar.WriteObject(dev);
            // Any number other than 0, the line of a new survey, would do here; it shows further
            // down that the line record was read.
            source.m_currentLine.SetLineNumber(42);
            source.m_currentLine.Serialize(ar);
            source.m_titler.Serialize(ar);
            source.m_chartPrinter.Serialize(ar);
            if (version >= 2)
                source.m_interpolator.Serialize(ar);
            if (version >= 4)
                source.m_statusOutput.Serialize(ar);
            if (version >= 5)
                ar << std::string("p.page") << 3;
            if (version >= 6)
                ar << 1;
            if (version >= 7)
                ar << -11 << 400 << 80 << 0 << BYTE{0} << std::string("Courier New") << 0;
            if (version >= 8)
                ar << 0 << 1 << 9; // a period outside 0..6
            if (version >= 9) {
                // Version 12 brought a route block that carries its own version. Versions 9 to 11
                // hold bare values, of which the second, the 2, comes back as the planned colour.
                if (version > 11)
                    source.m_routes.Store(ar);
                else
                    ar << 1 << 2 << 3 << 4 << 5 << 6 << 7 << 8 << 9 << 0 << 0 << 0.0 << 0 << 0.0 << 0;
            }
            if (version >= 10)
                ar << 1 << std::string("gps.log");
            if (version >= 11) {
                ar << std::string("made") << std::string("kept");
                StoreWndPlacement(ar, WindowPlacementRecord{});
            }
        }
        const std::string path = dir.File("v" + std::to_string(version) + ".Survey");
        // The archive's block has ended by now, so the memory file holds the complete record.
        WriteFile(path, mem.Data());
        auto [loaded, back] = Load(path);
        ASSERT_EQ(loaded, 1) << version;
        EXPECT_EQ(back->m_formatVersion, version);
        ASSERT_EQ(back->GetDeviceCount(), 1);
        EXPECT_EQ(back->GetDevice(0)->GetAlias(), "M");
        EXPECT_EQ(back->GetLineNumber(), 42);
        EXPECT_EQ(back->m_flagsFileName, version >= 3 ? "old.flags" : "");
        EXPECT_EQ(back->m_flagsSetting3, 1) << version; // forced on by every version that has it
        EXPECT_EQ(back->m_printedPages, version >= 5 ? 3 : 0);
        // Before version 4 the file has no status output record, and the default of 1000 must
        // stay; a version that has it brings the 2500 of the source.
        EXPECT_EQ(back->m_statusOutput.m_periodMs, version >= 4 ? 2500 : 1000) << version;
        // The stored switch is 1, but its period 9 is outside the table, so versions 8 and up load
        // as off, just like the older ones that have no such item.
        EXPECT_EQ(back->m_incrementalLogging, 0) << version;
        EXPECT_EQ(back->m_incrementalPeriod, 0) << version;
        EXPECT_EQ(back->m_assessmentFiles.size(), version >= 10 ? 1u : 0u);
        EXPECT_EQ(back->m_savedText, version >= 11 ? "kept" : "");
        if (version >= 9 && version <= 11) {
            EXPECT_EQ(back->m_routes.plannedColour, 2u);
        }
    }
}

TEST_F(SurveyFile, TruncatedAndMutatedFilesAreRefusedCleanly)
{
    CDeviceArray survey;
    auto* dev = new CTestDevice;
    dev->SetAlias("M");
    // The printer slots, the transmitter and the assessment file make the saved file hold the
    // optional lists as well, so the damage below also strikes their counts and texts.
    dev->GetPrinterLayout().m_slots.resize(2);
    dev->GetPrinterLayout().m_slots[1].traces = {{1, "a+b", 2.0}};
    survey.AddDevice(dev);
    survey.m_transmitters.push_back(new CTransmitter);
    survey.m_transmitters.back()->m_aliases = {"M"};
    survey.m_assessmentFiles = {"x.log"};
    const std::string path = dir.File("f.Survey");
    ASSERT_EQ(survey.SaveProject(path, 1), 1);
    const Bytes good = ReadFile(path);

    // Steps of 7 bytes cut the file inside fields as well as between them. Even a file that lacks
    // only its tail must be refused, not loaded in part.
    for (std::size_t keep = 0; keep < good.size(); keep += 7) {
        WriteFile(path, Bytes(good.begin(), good.begin() + keep));
        EXPECT_EQ(Load(path).first, 0) << keep;
    }
    std::mt19937 rng(12);
    for (int round = 0; round < 600; ++round) {
        Bytes bad = good;
        // One to four bytes are changed per round. In each third round they become 0xFF, which
        // turns counts and lengths into very large or negative numbers; otherwise the value is
        // random.
        for (int n = 1 + round % 4; n > 0; --n) {
            const std::size_t at = rng() % bad.size();
            bad[at] = static_cast<std::uint8_t>(round % 3 == 0 ? 0xFF : rng());
        }
        WriteFile(path, bad);
        Load(path); // any result, as long as it returns
    }
}

TEST_F(SurveyFile, AnObjectNamedTwiceIsOwnedOnce)
{
    CDeviceArray survey;
    auto* dev = new CTestDevice;
    dev->SetAlias("M");
    survey.AddDevice(dev);
    const std::string path = dir.File("twice.Survey");
    ASSERT_EQ(survey.SaveProject(path, 1), 1);
    Bytes file = ReadFile(path);
    // Device count 1 -> 2, and a reference to object 2 (the device) after its record.
    Builder head;
    head.I(2364006).I(1).I(0).I(13).I(0).T("").T("flags.dat").I(255).I(0).I(1);
    const std::size_t countAt = head.b.size();
    // The head ends just before the device count, so this is the low byte of the 16-bit number.
    file[countAt] = 2;
    Builder line;
    // With a single device these records follow right after it, so their start is the place for a
    // second entry of the device list.
    line.I(1).I(0).I(0).I(1).I(0).I(0).I(5); // line record, titler record, chart printer version
    const auto lineAt = std::search(file.begin() + static_cast<long>(countAt), file.end(), line.b.begin(),
                                    line.b.end());
    ASSERT_NE(lineAt, file.end());
    // A tag that is neither 0xFFFF nor has the class flag refers to an object already read: class
    // 1, device 2.
    file.insert(lineAt, {0x02, 0x00});
    WriteFile(path, file);

    auto [loaded, back] = Load(path);
    EXPECT_EQ(loaded, 1);
    // The second mention leads to the same object. If the survey listed it twice, it would also
    // delete it twice.
    EXPECT_EQ(back->GetDeviceCount(), 1);
}

TEST_F(SurveyFile, FailedSaveKeepsTheOldFileAndSaysSo)
{
    const std::string path = dir.File("keep.Survey");
    WriteFile(path, {1, 2, 3});
    CDeviceArray survey;
    auto* dev = new CTestDevice;
    dev->GetPrinterLayout().m_slots.resize(1);
    dev->GetPrinterLayout().m_slots[0].traces.resize(1);
    survey.AddDevice(dev);
    // A folder that cannot take the temporary stands for a full disk.
    const std::string lost = dir.File("no-such-folder/keep.Survey");
    EXPECT_EQ(survey.SaveProject(lost, 1), 0);
    ASSERT_EQ(boxes.texts.size(), 1u);
    // The box names the target file and closes with the system's own reason for the failure.
    EXPECT_EQ(boxes.texts[0], "Project File Could Not Be written\n" + lost + "\nNo such file or directory");
    EXPECT_EQ(ReadFile(path), (Bytes{1, 2, 3}));
    // Through a link into that folder, the box names the file the link leads
    // to: the link itself stands.
    const std::string link = dir.File("linked.Survey");
    std::filesystem::create_symlink(lost, link);
    EXPECT_EQ(survey.SaveProject(link, 1), 0);
    ASSERT_EQ(boxes.texts.size(), 2u);
    EXPECT_EQ(boxes.texts[1], "Project File Could Not Be written\n" + lost + "\nNo such file or directory");
    // The link has to go before the count below, which expects the saved survey to be the single
    // entry in the folder.
    std::filesystem::remove(link);

    // The three bytes written at the start are replaced only now, when the save succeeds.
    ASSERT_EQ(survey.SaveProject(path, 1), 1);
    EXPECT_GT(ReadFile(path).size(), 3u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), {}), 1); // no temporary left
}

TEST_F(SurveyFile, DefaultHardwareNamesTheSettingsFolderFile)
{
    CDeviceArray survey;
    EXPECT_EQ(survey.SaveProject("C:\\WINDOWS\\Default.hrw", 0), 0); // no settings folder
    EXPECT_EQ(survey.LoadProject("C:\\WINDOWS\\Default.hrw"), 0);
    context.defaultHardwarePath = dir.File("Default.hrw");
    ASSERT_EQ(survey.SaveProject("C:\\WINDOWS\\Default.hrw", 0), 1);
    EXPECT_EQ(survey.m_serviceLogEnabled, 0);
    EXPECT_TRUE(std::filesystem::exists(context.defaultHardwarePath));
    EXPECT_EQ(Load("C:\\WINDOWS\\Default.hrw").first, 1);
}

TEST_F(SurveyFile, PasswordIsStoredHashedAndAskedOncePerSurvey)
{
    // The switch must be on before the survey is constructed, since a new survey copies it into
    // m_passwordProtected.
    context.settings.passwordProtection = 1;
    context.setUpPassword = "Secret";
    const std::string path = dir.File("p.Survey");
    CDeviceArray survey;
    ASSERT_EQ(survey.m_passwordProtected, 1);
    ASSERT_EQ(survey.SaveProject(path, 1), 1);
    ASSERT_EQ(survey.SaveProject(path, 1), 1);
    // The second save finds a password in place and does not ask for one again.
    EXPECT_EQ(context.setUpCalls, 1);
    const Bytes file = ReadFile(path);
    const std::string secret = "Secret";
    EXPECT_EQ(std::search(file.begin(), file.end(), secret.begin(), secret.end()), file.end());
    EXPECT_TRUE(IsHashedSurveyPassword(survey.m_password));

    // With the setting off, the file's own switch must still bring up the question on loading.
    context.settings.passwordProtection = 0;
    for (int answer : {IDOK, IDCANCEL}) {
        context.passwordAnswer = answer;
        context.passwordPrompts.clear();
        auto [loaded, back] = Load(path);
        EXPECT_EQ(loaded, 1);
        EXPECT_EQ(back->m_passwordProtected, 1);
        // Cancelling does not make the load fail. The survey is read and marked as refused, and it
        // is for the caller to act on the mark.
        EXPECT_EQ(back->m_passwordRefused, answer == IDOK ? 0 : 1);
        ASSERT_EQ(context.passwordPrompts.size(), 1u);
        // The prompt receives the stored form and not the password, so an answer has to be
        // compared through CheckSurveyPassword.
        EXPECT_TRUE(CheckSurveyPassword("Secret", context.passwordPrompts[0]));
        // The same survey object asks no more.
        back->LoadProject(path);
        EXPECT_EQ(context.passwordPrompts.size(), 1u);
    }
}

TEST_F(SurveyFile, ClearPasswordOfAnOlderFileIsAcceptedAndRewrittenHashed)
{
    Bytes file = EmptyVersion13("c", "s");
    Builder protectedHead;
    protectedHead.I(2364006).I(1).I(0).I(13).I(1).T("Pw");
    Builder head;
    head.I(2364006).I(1).I(0).I(13).I(0).T("");
    // The unprotected head is cut off and replaced by a longer one. The rest can stay as it is,
    // because the layout holds no file offsets.
    file.erase(file.begin(), file.begin() + static_cast<long>(head.b.size()));
    file.insert(file.begin(), protectedHead.b.begin(), protectedHead.b.end());
    const std::string path = dir.File("old.Survey");
    WriteFile(path, file);

    context.passwordAnswer = IDOK;
    auto [loaded, back] = Load(path);
    ASSERT_EQ(loaded, 1);
    ASSERT_EQ(context.passwordPrompts, std::vector<std::string>{"Pw"});
    ASSERT_EQ(back->SaveProject(path, 1), 1);
    EXPECT_EQ(context.setUpCalls, 0); // asked already: the stored password stays
    // Saving turns the clear text into its hashed form without a new question, and the same
    // password still matches.
    EXPECT_TRUE(IsHashedSurveyPassword(back->m_password));
    EXPECT_TRUE(CheckSurveyPassword("Pw", back->m_password));
}

TEST(SurveyPassword, ExactBytesHashedOrClear)
{
    const std::string hashed = HashSurveyPassword("Abc");
    // Equal passwords give different texts, so two stored hashes cannot be compared with each
    // other; a typed password has to go through CheckSurveyPassword.
    EXPECT_NE(hashed, HashSurveyPassword("Abc")); // salted
    // A stored text without the hash tag is compared as it is, with case and trailing blanks
    // counting. With the tag, an excessive round count, digits that are not hex or missing parts
    // give a plain "no match" and no exception. An empty password is valid in both forms.
    struct Case
    {
        std::string typed;
        std::string stored;
        bool ok;
    } cases[] = {
        {"Abc", hashed, true},   {"abc", hashed, false}, {"Abc ", hashed, false}, {"", hashed, false},
        {"Abc", "Abc", true},    {"ABC", "Abc", false},  {"", "", true},          {"x", "", false},
        {"", HashSurveyPassword(""), true},
        {"Abc", "$pbkdf2-sha256$999999999$00$00", false}, {"Abc", "$pbkdf2-sha256$1$zz$00", false},
        {"Abc", "$pbkdf2-sha256$", false},
        // a stored hash of nothing matches nothing, whatever is typed
        {"Abc", "$pbkdf2-sha256$1000$00$", false}, {"", "$pbkdf2-sha256$1000$00$", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckSurveyPassword(c.typed, c.stored), c.ok) << c.typed << " / " << c.stored;
    // the work factor that makes guessing slow: 100000 rounds, 16 bytes of salt, 32 of hash
    const std::string tagged = "$pbkdf2-sha256$100000$";
    ASSERT_EQ(hashed.compare(0, tagged.size(), tagged), 0) << hashed;
    // Both parts are written as hex digits, two per byte: 32 for the salt, one separator, then 64
    // for the hash.
    EXPECT_EQ(hashed.size(), tagged.size() + 32 + 1 + 64);
}

TEST_F(SurveyFile, SerialPrefixListIsAStringArrayWithASixteenBitCount)
{
    CDeviceArray survey;
    auto* serial = new CSerialDevice;
    serial->SetAlias("S");
    serial->m_prefixes = {"$GPGGA", "$GPZDA"};
    survey.AddDevice(serial);
    const std::string path = dir.File("serial.Survey");
    ASSERT_EQ(survey.SaveProject(path, 1), 1);
    const Bytes file = ReadFile(path);
    Builder prefixes;
    // The count takes two bytes, and the texts follow directly, each with its own length byte.
    prefixes.W(2).T("$GPGGA").T("$GPZDA");
    EXPECT_NE(std::search(file.begin(), file.end(), prefixes.b.begin(), prefixes.b.end()), file.end());
    auto [loaded, back] = Load(path);
    ASSERT_EQ(loaded, 1);
    ASSERT_EQ(back->GetDeviceCount(), 1);
    // The cast shows that the loader created a device of the stored class and not just a base
    // object.
    auto* again = dynamic_cast<CSerialDevice*>(back->GetDevice(0));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->m_prefixes, serial->m_prefixes);
}

static void StoreAndLoad(CInterpolator& from, CInterpolator& to)
{
    // Each interpolator is handled by its own archive, and the storing one is closed before its
    // bytes are taken. An exception from either direction reaches the caller, which the tests of
    // refused values use.
    CMemFile out;
    {
        CArchive store(&out, CArchive::store);
        from.Serialize(store);
    }
    CMemFile back(out.Detach());
    CArchive load(&back, CArchive::load);
    to.Serialize(load);
}

TEST(InterpolatorRecord, VersionOneFillsTheOldTableCornerAndForcesInternalUtm)
{
    Builder f;
    f.I(1).I(4).I(-1).T("INTERPOLATOR").T("INT").I(1).D(1.0).I(0).EmptyDisplaysAndPrinter().I(-1);
    f.I(1).D(12.5).I(0);
    // 36 cells, row by row, fill rows and columns 0 to 5 of the present 16 by 8 table. The first
    // cells outside, [0][6] and [6][0], must keep their defaults.
    for (int cell = 0; cell < 36; ++cell)
        f.I(1).F(0).F(0).F(2.0f).F(0.5f);
    f.I(1).I(0).I(0).I(0).F(0).F(0).I(0);
    f.I(0);
    f.D(3.0).I(12).D(0).D(0).D(0.9996).D(6378000.0).D(300.0);
    f.I(0).I(0).I(0).I(0).I(0).I(0).I(44965).I(0); // internal UTM stored as 0
    Bytes logName(200, 0);
    f.Bytes_(logName);
    f.I(2).I(9).I(38400).I(0).D(0).D(0).I(0);

    CInterpolator in;
    CMemFile mem(f.b);
    CArchive ar(&mem, CArchive::load);
    in.Serialize(ar);
    EXPECT_EQ(in.m_bEnabled, 1);
    EXPECT_EQ(in.m_dCableLayback, 12.5);
    EXPECT_EQ(in.m_fScale[5][5], 2.0f);
    EXPECT_EQ(in.m_fScale[0][6], 1.0f); // outside the old 6 x 6 corner: defaults
    EXPECT_EQ(in.m_fScale[6][0], 1.0f);
    EXPECT_EQ(in.m_iLaybackChannel[6][0], 0);
    EXPECT_EQ(in.m_bInternalUtm, 1);
    EXPECT_EQ(in.m_szLogName, "");
    EXPECT_EQ(GetEllipsoid(12).a, 6378000.0);
    // The ellipsoid table is shared beyond this interpolator, and loading has changed its entry
    // 12. It is set back here so that other tests do not work with the made-up axis.
    SetUserEllipsoid(WGS84_A, GetEllipsoid(0).invf);

    // The current version stores what it loaded (internal UTM now 1).
    CInterpolator again;
    StoreAndLoad(in, again);
    EXPECT_EQ(again.m_fBias[5][5], 0.5f);
    EXPECT_EQ(again.m_iEllipsoid, 12);
    EXPECT_EQ(again.m_sGgaTalker, "ML");
}

// A hand-made record of a version, the sensor tables 16 x 8 from version 5.
static Builder InterpolatorRecordOfVersion(int version, int decimals = 2)
{
    Builder f;
    f.I(version).I(4).I(-1).T("INTERPOLATOR").T("INT").I(1).D(1.0).I(0).EmptyDisplaysAndPrinter().I(-1);
    f.I(1).D(20.0).I(0);
    // Only the last cell gets channel 1, so a table read with the wrong number of cells misses it:
    // it has to arrive at [5][5] before version 5 and at [15][7] from then on.
    const int cells = version < 5 ? 36 : 128;
    for (int cell = 0; cell < cells; ++cell)
        f.I(cell == cells - 1).F(0).F(0).F(3.0f).F(0.25f);
    f.I(1).I(0).I(0).I(0).F(0).F(0).I(0);
    f.I(1).I(1).F(90.0f).F(7.5f); // one shifted point
    f.D(9.0).I(0).D(0).D(0).D(0.9996).D(WGS84_A).D(298.257223563);
    f.I(1).I(1).I(0).I(0).I(0).I(0).I(4000).I(1);
    f.Bytes_(Bytes(200, 0));
    f.I(2).I(9).I(38400).I(0).D(0).D(0).I(0);
    // The parts of versions 2, 3 and 4 are written without a condition, so this builder serves
    // version 4 and up.
    f.T("3 5");                     // version 2: target list
    f.I(1).T("spare");              // version 3: spare texts
    f.D(4.0).D(2.0).I(0).I(1).I(2); // version 4: gradient
    if (version >= 6) {
        f.I(1).I(3).T("LAT").I(decimals).I(2);
        f.I(0).I(0).T("").T("").I(0).I(0).I(1).I(0).T("ML").I(-1).I(-1);
    }
    if (version >= 7)
        f.I(1).T("localhost");
    if (version >= 8)
        f.I(30).I(0);
    return f;
}

TEST(InterpolatorRecord, EachVersionLoadsItsOwnPartsAndKeepsTheRest)
{
    for (int version : {4, 5, 8}) {
        SCOPED_TRACE(version);
        Builder f = InterpolatorRecordOfVersion(version);
        CInterpolator in;
        // Set before loading, to tell a field that is left alone from one that is reset to its
        // default.
        in.m_dGpsTowDistance = 1.5;
        CMemFile mem(f.b);
        CArchive ar(&mem, CArchive::load);
        in.Serialize(ar);
        EXPECT_EQ(in.m_dCableLayback, 20.0);
        const int lastRow = version < 5 ? 5 : 15, lastCol = version < 5 ? 5 : 7;
        EXPECT_EQ(in.m_iLaybackChannel[lastRow][lastCol], 1);
        EXPECT_EQ(in.m_fScale[lastRow][lastCol], 3.0f);
        ASSERT_EQ(in.m_posPoints.size(), 1u);
        EXPECT_EQ(in.m_posPoints[0].distance, 7.5f);
        EXPECT_EQ(in.m_sTrkTargetList, "3 5");
        EXPECT_EQ(in.m_saSpare, std::vector<std::string>{"spare"});
        EXPECT_EQ(in.m_dGradSeparation, 4.0);
        EXPECT_EQ(in.m_bGradient, 0);
        EXPECT_EQ(in.m_iNetPort, 4000);
        EXPECT_EQ(in.m_dGpsTowDistance, 1.5); // before version 9: unchanged
        if (version == 8) {
            ASSERT_EQ(in.m_outFields.size(), 1u);
            EXPECT_EQ(in.m_outFields[0].decimals, 2u);
            // The format text is not in the record as such: it is made from the field, with the 2
            // decimals as its precision.
            EXPECT_EQ(in.m_saOutFormatText, std::vector<std::string>{"%.2lf%c"});
            EXPECT_EQ(in.m_sNetHost, "localhost");
            EXPECT_EQ(in.m_iAutoResetSec, 30);
            EXPECT_EQ(in.m_bNoResetWhileLogging, 0);
        } else {
            EXPECT_TRUE(in.m_outFields.empty());
            // The record of version 8 stores 30 and 0; without that part the defaults 10 and 1
            // must remain.
            EXPECT_EQ(in.m_iAutoResetSec, 10);
            EXPECT_EQ(in.m_bNoResetWhileLogging, 1);
        }
    }
}

TEST(InterpolatorRecord, DecimalsBeyondTenAndLongTalkersAreRefused)
{
    {
        // 10 decimals is the highest value allowed, so 11 is the nearest one to be refused.
        Builder f = InterpolatorRecordOfVersion(6, 11); // a printf precision of 11
        CInterpolator in;
        CMemFile mem(f.b);
        CArchive ar(&mem, CArchive::load);
        EXPECT_THROW(in.Serialize(ar), CArchiveException);
    }
    // One talker is longer than two characters, the other has an allowed length but contains a
    // control character. The single letter tested below is accepted.
    for (const char* talker : {"GPX", "G\x01"}) {
        CInterpolator src;
        src.m_outFields.push_back({1, "X", 3, 1});
        src.m_sGgaTalker = talker;
        CInterpolator back;
        EXPECT_THROW(StoreAndLoad(src, back), CArchiveException) << talker;
    }
    CInterpolator src;
    src.m_sGgaTalker = "G";
    CInterpolator back;
    StoreAndLoad(src, back);
    EXPECT_EQ(back.m_sGgaTalker, "G");
}

TEST(InterpolatorRecord, DamagedRecordsLoadOrFailCleanly)
{
    CInterpolator src;
    src.m_outFields = {{3, "LAT", 4, 2}, {4, "LON", 4, 2}};
    src.m_posPoints = {{1, 90.0f, 2.0f}};
    src.m_saSpare = {"a", "b"};
    CMemFile out;
    {
        CArchive store(&out, CArchive::store);
        src.Serialize(store);
    }
    const Bytes good = out.Detach();
    std::mt19937 rng(43);
    for (int round = 0; round < 300; ++round) {
        Bytes damaged = good;
        // Adding 1 to the size lets some records keep their full length, so damage without a cut
        // is tested as well.
        damaged.resize(rng() % (good.size() + 1));
        for (int k = 0; k < 3 && !damaged.empty(); ++k)
            damaged[rng() % damaged.size()] = static_cast<std::uint8_t>(rng());
        CInterpolator in;
        CMemFile mem(damaged);
        CArchive ar(&mem, CArchive::load);
        try {
            in.Serialize(ar);
        } catch (const CArchiveException&) {
            continue;
        }
        // A record that loads despite the damage must still respect the limits: at most 100 fields
        // and points, 10 decimals and a talker of two characters.
        EXPECT_LE(in.m_outFields.size(), 100u);
        EXPECT_LE(in.m_posPoints.size(), 100u);
        for (const auto& f : in.m_outFields)
            EXPECT_LE(f.decimals, 10u);
        EXPECT_LE(in.m_sGgaTalker.size(), 2u);
    }
    // A damaged record may have put its own numbers into the shared ellipsoid entry, so the usual
    // ones are restored.
    SetUserEllipsoid(WGS84_A, GetEllipsoid(0).invf);
}

TEST(InterpolatorRecord, SavingWhileAFeedAdoptsTheUtmZoneStoresOneWholeMeridian)
{
    CInterpolator in;
    std::atomic<bool> stop{false};
    // The thread keeps switching between two meridians while the main thread stores the same
    // object. Each load goes into an object of its own, so the store is the only step that
    // competes with it.
    std::thread feed([&] {
        for (int i = 0; !stop; ++i)
            in.SetCentralMeridian(i % 2 ? 9.0 : -177.0);
    });
    for (int round = 0; round < 50; ++round) {
        CInterpolator back;
        StoreAndLoad(in, back);
        const double m = back.GetCentralMeridian();
        // 0 is the value before the thread's first change. Any other number would be a mix of two
        // writes. The check must not leave the function early, because destroying a thread that
        // has not been joined ends the program.
        EXPECT_TRUE(m == 0.0 || m == 9.0 || m == -177.0) << m;
    }
    // The loop in the thread ends only on this flag, so it has to be set before the join.
    stop = true;
    feed.join();
}

TEST_F(SurveyFile, ChartDisplaysComeBackWithTheirSlotsAndTraces)
{
    CDeviceArray survey;
    auto* dev = new CTestDevice;
    dev->SetAlias("M");
    survey.AddDevice(dev);
    auto* chart = new CSlotWnd;
    auto* slot = new CSlotEx;
    slot->SetName("field");
    // The limits 48000 and 47000 come back as a data range of 1000, their difference.
    slot->SetFixedRange(1, 48000, 47000, 2);
    // Two different channels show that the traces return in their order and not just in their
    // number.
    for (int channel : {0, 1}) {
        auto* t = new CTrace;
        t->SetChannel(channel);
        slot->AddTrace(t);
    }
    chart->AddSlot(slot);
    dev->GetDisplays().Add(chart);
    const std::string path = dir.File("chart.Survey");
    ASSERT_EQ(survey.SaveProject(path, 1), 1);

    auto [loaded, back] = Load(path);
    ASSERT_EQ(loaded, 1);
    CDisplayArray& displays = back->GetDevice(0)->GetDisplays();
    ASSERT_EQ(displays.GetTotalDisplay(), 1);
    // A device without displays stores -1 here; with one chart added, the first is the current one
    // after loading.
    EXPECT_EQ(displays.GetCurrentIndex(), 0);
    auto* wnd = dynamic_cast<CSlotWnd*>(displays.GetDisplay(0));
    ASSERT_TRUE(wnd);
    ASSERT_EQ(wnd->GetSlotCount(), 1);
    CSlot* s = wnd->GetSlot(0);
    EXPECT_EQ(s->GetName(), "field");
    EXPECT_DOUBLE_EQ(s->GetDataRange(), 1000);
    ASSERT_EQ(s->GetTraceCount(), 2);
    EXPECT_EQ(s->GetTrace(1)->GetChannel(), 1);
}
