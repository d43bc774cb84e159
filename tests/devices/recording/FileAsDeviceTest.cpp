/*
 * Checks two ways of handing survey data to a reader that asks for time windows: text files of
 * stamped lines, read back as numbers or through a device's own parser, and an in-memory ring of
 * text flags. The file tests write small recordings into a temporary folder, create the reader on
 * them, select a window and then compare samples and times. The flag tests add records with times
 * in milliseconds and read them back in seconds, some while a second thread is reading. Several
 * flag tests also change state outside their own objects, the open survey or the TZ variable, and
 * put it back at the end.
 */
#include "RecordingSupport.h"
#include "devices/DeviceTestSupport.h"
#include "devices/recording/FileAsDevice.h"
#include "devices/recording/StringDeviceInterface.h"
#include "instruments/gps/Gps.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

// Gives 15 January 2024, 12:00:00 UTC, plus an offset, as seconds since 1970. The year is 124
// because tm counts from 1900, and January is month 0. timegm reads the fields as UTC, so the
// expected times do not depend on the machine's time zone.
double Noon2024(double plusSeconds)
{
    std::tm tm{};
    tm.tm_year = 124;
    tm.tm_mon = 0;
    tm.tm_mday = 15;
    tm.tm_hour = 12;
    return static_cast<double>(timegm(&tm)) + plusSeconds;
}

// Gives each test its own new folder, so the fixed file names used below cannot collide between
// tests. The folder and all it holds go away in TearDown.
class FileAsDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char dir[] = "/tmp/varnok-fileasdevice-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::string Write(const std::string& name, const std::string& bytes)
    {
        const std::string path = m_dir + "/" + name;
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before the path is returned. Binary mode keeps line feeds, carriage returns and
        // zero bytes as given, and an existing file of that name is replaced.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Lines at 12:00:00, :01, :02, :03 holding 10 + i, 20 + i, 30 + i.
    std::string FourLines()
    {
        std::string text;
        // The seconds are written as one digit after a fixed 0, so the stamp stays well formed
        // only while i is below 10. For i = 2 the line is "12 22 32 01/15/24 12:00:02.000".
        for (int i = 0; i < 4; ++i)
            text += std::to_string(10 + i) + " " + std::to_string(20 + i) + " " + std::to_string(30 + i) +
                    " 01/15/24 12:00:0" + std::to_string(i) + ".000\r\n";
        return Write("survey.Tester.M1", text);
    }

    // The file read for the printing through the device's parser (none: as numbers).
    static void Open(CDeviceFromFile& recorded, CDevice* device, const std::string& channels, const std::string& path)
    {
        // The device goes in before Create because Create already builds the index through its
        // parser: lines the parser refuses are missing from GetIndexSize right afterwards. Callers
        // declare the device before the reader, so it outlives the reader that was given it.
        recorded.AttachDevice(device);
        const std::string texts[3] = {"D", channels, path};
        std::string message;
        ASSERT_EQ(recorded.Create(3, texts, message), 1) << message;
    }

    std::string m_dir;
};

} // namespace

TEST_F(FileAsDeviceTest, WindowEdgesFollowTheIndex)
{
    CFileAsDevice file;
    const std::string texts[3] = {"M1", "a b c", FourLines()};
    std::string message;
    ASSERT_EQ(file.Create(3, texts, message), 1);
    EXPECT_EQ(file.GetFirstTime(), Noon2024(0));
    EXPECT_EQ(file.GetLastTime(), Noon2024(3));

    struct Case
    {
        double start, stop;
        int count, first;
    };
    // The start moves forward to the first line at or after it. With 0.5 to 1.5 that is the line
    // at :01, and the stop runs on to the line at :02, so two samples are expected. A start beyond
    // the last line gives -1, not 0.
    const Case cases[] = {
        {Noon2024(-10), Noon2024(1), 2, 0},   // starts before the first line
        {Noon2024(2), Noon2024(99), 2, 2},    // ends after the last line
        {Noon2024(0.5), Noon2024(1.5), 2, 1}, // stop between lines takes the line after it
        {Noon2024(1), Noon2024(1), 1, 1},
        {Noon2024(3.5), Noon2024(9), -1, 0},  // starts after the last line
    };
    for (const Case& c : cases) {
        const int count = file.GetStartStopSamples(c.start, c.stop);
        EXPECT_EQ(count, c.count) << c.start - Noon2024(0);
        if (count > 0) {
            EXPECT_EQ(file.GetCount(), c.count);
        }
    }

    std::string names[3];
    EXPECT_EQ(file.GetNames(3, names, message), 1);
    EXPECT_EQ(names[0], "M1");
    // The channel list comes back with a space after each name, the last one included, so it
    // differs from the text given to Create.
    EXPECT_EQ(names[1], "a b c ");
    EXPECT_EQ(names[2], texts[2]);
    std::string t, d;
    EXPECT_EQ(file.GetStopTime(t, d), 1);
    // The last window asked for times up to 12:00:09, yet the stop time is that of the last line
    // in the file.
    EXPECT_EQ(t + " " + d, "12:00:03 01/15/24");
}

TEST_F(FileAsDeviceTest, ALibraryRefreshReadsTheLinesOfTheWindow)
{
    CFileAsDevice file;
    const std::string texts[3] = {"M1", "a b c", FourLines()};
    std::string message;
    ASSERT_EQ(file.Create(3, texts, message), 1);
    double v[3];
    double t = 0;
    EXPECT_EQ(file.GetRecord(v, &t, 0), -1); // no window yet
    EXPECT_EQ(file.CheckSource(), 1);

    // A refresh runs in steps: choose the channel, set the interval, hand over the addresses that
    // receive the results, then Commit. The count, times and values are read only after Commit, so
    // the variables behind those addresses must live until then.
    ASSERT_EQ(file.AddChannel("b"), 1);
    ASSERT_EQ(file.SetInterval(Noon2024(1), Noon2024(2)), 2);
    int n = 0, kind = -1, size = 0;
    double* times = nullptr;
    void* values = nullptr;
    ASSERT_EQ(file.GetChannelData("b", &n, &times, &values, &kind, &size), 1);
    ASSERT_EQ(file.Commit(), 1);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(static_cast<double*>(values)[0], 21);
    EXPECT_EQ(static_cast<double*>(values)[1], 22);
    EXPECT_EQ(times[1], Noon2024(2));
    EXPECT_EQ(file.GetRecord(v, &t, 4), -1); // outside the index
}

TEST_F(FileAsDeviceTest, FilesWithoutStampedLinesAreNoSource)
{
    CFileAsDevice file;
    std::string message;
    const std::string unstamped[3] = {"M1", "a", Write("plain", "1 2 3\r\n4 5 6\r\n")};
    EXPECT_EQ(file.Create(3, unstamped, message), -1);
    EXPECT_EQ(message, "Can not load data file.");
    const std::string missing[3] = {"M1", "a", m_dir + "/none"};
    EXPECT_EQ(file.Create(3, missing, message), -1);
    // Even a window from 0 to 1e12 seconds, which would cover the stamps of any of these files,
    // gives -1 here: after a failed Create there is no index to search.
    EXPECT_EQ(file.GetStartStopSamples(0, 1e12), -1);
    EXPECT_EQ(file.CheckSource(), -1);
    std::string t, d;
    EXPECT_EQ(file.GetStartTime(t, d), -1);

    // A failed open keeps the file that was open.
    ASSERT_EQ(file.OpenFile(FourLines()), 1);
    EXPECT_EQ(file.OpenFile(missing[2]), -1);
    EXPECT_EQ(file.GetIndexSize(), 4);
}

TEST_F(FileAsDeviceTest, PlaybackDecodesWithTheDeviceParserAndDropsRefusedLines)
{
    const std::string path = Write("survey.Tester.M1", "1 2 3 01/15/24 12:00:00.000\r\n"
                                                       "refused 01/15/24 12:00:01.000\r\n"
                                                       "4 5 6 01/15/24 12:00:02.000\r\n");
    CTestDevice device;
    CDeviceFromFile recorded;
    Open(recorded, &device, "a b c", path);
    EXPECT_EQ(recorded.GetIndexSize(), 2); // the refused line takes no element
    ASSERT_EQ(recorded.GetStartStopSamples(Noon2024(0), Noon2024(5)), 2);
    double v[3] = {};
    double t = 0;
    // Sample numbers count accepted lines, not lines of the file. Number 1 is therefore the third
    // line, with values 4 5 6 and the stamp :02.
    ASSERT_EQ(recorded.GetRecord(v, &t, 1), 3);
    EXPECT_EQ(v[0], 4);
    EXPECT_EQ(v[2], 6);
    EXPECT_EQ(t, Noon2024(2));

    // Without a device the numbers of the line are read as they stand.
    CDeviceFromFile plain;
    Open(plain, nullptr, "a b c", path);
    EXPECT_EQ(plain.GetIndexSize(), 3);
}

// Printing a played-back survey reads the GPS's whole recorded file through
// the receiver's own parser: what it reads there was not played, so the
// receiver's last fix and course stay those the playback gave it (none here).
TEST_F(FileAsDeviceTest, ReadingARecordedGpsFileForThePrintingLeavesTheReceiversFixAndCourse)
{
    const std::string path =
        Write("survey.GPS.G", "$GPVTG,054.7,T,034.4,M,005.5,N,010.2,K 01/15/24 12:00:00.000\r\n"
                              "$GPGGA,120001.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,, 01/15/24 12:00:01.000\r\n");
    CGps gps;
    CDeviceFromFile recorded;
    Open(recorded, &gps, "LON LAT", path);
    EXPECT_EQ(recorded.GetIndexSize(), 1); // the position; the course makes no sample
    ASSERT_EQ(recorded.GetStartStopSamples(Noon2024(0), Noon2024(5)), 1);
    double v[2] = {};
    double t = 0;
    ASSERT_EQ(recorded.GetRecord(v, &t, 0), 2);
    // The channels were asked for as LON LAT, so v[1] is the latitude. The sentence gives
    // 4807.038, degrees and minutes: 48 + 7.038 / 60 = 48.1173.
    EXPECT_NEAR(v[1], 48.1173, 1e-9);
    EXPECT_EQ(gps.GetLastFix(nullptr, nullptr, nullptr), 0);
    // The recording does hold a course, 054.7 in the first sentence, so a parse that leaked into
    // the receiver's state would show up here in place of the no-course value.
    EXPECT_EQ(gps.GetHeading(), CGps::NO_COURSE / 1000.0);
}

// A binary device's record holds line feeds and zero bytes of its own: its
// parser gets the whole record, in the index and when the library reads it.
TEST_F(FileAsDeviceTest, ABinaryDevicesParserGetsEachRecordWhole)
{
    using namespace std::string_literals;
    // Its lines end at byte 170.
    CLineEndDevice device(170);
    // The s suffix keeps the zero bytes. As plain literals these would end at the first zero, with
    // 3 and 2 bytes in place of 5 and 8. The second record also contains a carriage return and
    // line feed, so splitting the file at that pair alone would cut it in two.
    const std::string records[] = {"UU\n\0\x01"s, "UU\0\r\n\x02\n\x03"s};
    const std::string path = Write("survey.Tester.B1", records[0] + " 01/15/24 12:00:00.000\r\n" + records[1] +
                                                           " 01/15/24 12:00:01.000\r\n");
    CDeviceFromFile recorded;
    recorded.AttachDevice(&device);
    const std::string texts[3] = {"B1", "length", path};
    std::string message;
    ASSERT_EQ(recorded.Create(3, texts, message), 1);
    ASSERT_EQ(recorded.GetIndexSize(), 2);
    ASSERT_EQ(recorded.GetStartStopSamples(Noon2024(0), Noon2024(5)), 2);
    for (int i = 0; i < 2; ++i) {
        double v = 0, t = 0;
        ASSERT_EQ(recorded.GetRecord(&v, &t, i), 1);
        // The device's single channel reports how many bytes its parser received, so 5 and 8 prove
        // that nothing was cut off and that the space and stamp were not passed along.
        EXPECT_EQ(v, static_cast<double>(records[i].size())) << i;
        EXPECT_EQ(t, Noon2024(i)) << i;
    }
}

// Where a device's lines end tells its recorded records apart: its parser gets
// each whole, in the index and when the library reads it.
TEST_F(FileAsDeviceTest, ADevicesLineEndTellsItsRecordedRecordsApart)
{
    for (const LineEndCase& c : LineEndCases()) {
        SCOPED_TRACE("line end " + std::to_string(c.terminator));
        CLineEndDevice device(c.terminator);
        CDeviceFromFile recorded;
        recorded.AttachDevice(&device);
        // Each case overwrites the same file. That works because the reader and the device are
        // local to the loop body and are gone before the next case writes.
        const std::string texts[3] = {"B1", "length", Write("survey.Tester.B1", c.file)};
        std::string message;
        ASSERT_EQ(recorded.Create(3, texts, message), 1);
        ASSERT_EQ(recorded.GetIndexSize(), static_cast<int>(c.records.size()));
        // The window ends five seconds after noon and record i is stamped i seconds after it, so a
        // case with more than six records would need a wider window here.
        ASSERT_EQ(recorded.GetStartStopSamples(Noon2024(0), Noon2024(5)), static_cast<int>(c.records.size()));
        for (std::size_t i = 0; i < c.records.size(); ++i) {
            double v = 0, t = 0;
            ASSERT_EQ(recorded.GetRecord(&v, &t, static_cast<int>(i)), 1);
            EXPECT_EQ(v, static_cast<double>(c.records[i].size())) << i;
            EXPECT_EQ(t, Noon2024(static_cast<int>(i))) << i;
        }
    }
}

TEST(StringDeviceInterface, RecordsFitTheRecordSize)
{
    CStringDeviceInterface flags("Flags", "flag", 5, 100);
    const double items[2] = {-120.5, 45.25};
    // A record is the text, a zero byte, a 4-byte item count and 8 bytes per item. With two items,
    // 78 characters take 78 + 1 + 4 + 16 = 99 bytes and are accepted, while 79 would fill all 100
    // and are refused. One byte must stay free.
    const std::string fits(78, 'a'), tooLong(79, 'a');
    EXPECT_EQ(flags.AddRecord(tooLong.c_str(), items, 2, 1000.0, 79), -1);
    ASSERT_EQ(flags.AddRecord(fits.c_str(), items, 2, 1000.0, 78), 1);
    EXPECT_EQ(flags.GetValueSize(), 100);
    EXPECT_EQ(flags.GetValueType(), 1);

    ASSERT_EQ(flags.GetStartStopSamples(1, 2), 1);
    unsigned char record[100];
    double t = 0;
    ASSERT_EQ(flags.GetRecord(record, &t, 0), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 78), fits);
    EXPECT_EQ(record[78], 0);
    std::int32_t k = 0;
    // The count sits at 78 + 1 = 79 and the first item at 79 + 4 = 83. Neither offset is aligned
    // for its type, so the bytes are copied out instead of being read through a cast pointer.
    std::memcpy(&k, record + 79, 4);
    EXPECT_EQ(k, 2);
    double lon = 0;
    std::memcpy(&lon, record + 83, 8);
    EXPECT_EQ(lon, -120.5);
    EXPECT_EQ(record[99], 0);
    std::string names[3], message;
    EXPECT_EQ(flags.GetNames(3, names, message), 1);
    EXPECT_EQ(names[0] + "|" + names[1] + "|" + names[2], "Flags|flag |1");
}

TEST(StringDeviceInterface, ThePrintingLibraryReadsWhileFlagsAreAdded)
{
    CDeviceArray survey; // playback: times pass through unchanged
    survey.m_playback = 1;
    SetOpenSurvey(&survey);
    CStringDeviceInterface flags("Flags", "flag", 50, 100);
    std::atomic<bool> done{false};
    std::atomic<bool> reading{false};
    std::thread reader([&] {
        unsigned char record[100];
        while (!done) {
            reading = true;
            const int n = flags.GetStartStopSamples(1, 1e12);
            for (int i = 0; i < n; ++i) {
                double t = 0;
                if (flags.GetRecord(record, &t, i) >= 0) {
                    // every record read is whole: its name matches its time
                    const std::string name(reinterpret_cast<char*>(record));
                    EXPECT_EQ(name, "F" + std::to_string(std::llround(t))) << i; // t in seconds
                }
            }
        }
    });
    // Waits until the reader is in its loop, so that the additions overlap with reads. Adding 3000
    // flags to a ring of 50 then makes it replace old records again and again under the reader.
    while (!reading)
        std::this_thread::yield();
    for (int i = 1; i <= 3000; ++i) {
        const std::string name = "F" + std::to_string(i);
        ASSERT_EQ(flags.AddRecord(name.c_str(), nullptr, 0, 1000.0 * i, static_cast<int>(name.size())), 1);
    }
    done = true;
    // The reader has to finish before the survey is unset, since its calls depend on the open
    // survey and that object is local to this test.
    reader.join();
    EXPECT_EQ(flags.GetLastTime(), 3000.0); // seconds
    SetOpenSurvey(nullptr);
}

TEST(StringDeviceInterface, TheRingKeepsTheNewestAndSelectsEveryRecord)
{
    CDeviceArray survey; // playback: times pass through unchanged
    survey.m_playback = 1;
    SetOpenSurvey(&survey);
    CStringDeviceInterface flags("Flags", "flag", 2000, 100);
    EXPECT_EQ(flags.GetStartStopSamples(1, 2), -1); // empty
    for (int i = 0; i < 2001; ++i) {
        const std::string name = "F" + std::to_string(i + 1);
        ASSERT_EQ(flags.AddRecord(name.c_str(), nullptr, 0, 1000.0 * (i + 1), static_cast<int>(name.size())), 1);
    }
    // whatever the window, every stored flag; the 2001st replaced the first
    ASSERT_EQ(flags.SetInterval(5000, 5001), 2000);
    ASSERT_EQ(flags.AddChannel("flag"), 1);
    int n = 0, kind = 0, size = 0;
    double* times = nullptr;
    void* values = nullptr;
    ASSERT_EQ(flags.GetChannelData("flag", &n, &times, &values, &kind, &size), 1);
    ASSERT_EQ(flags.Commit(), 1);
    ASSERT_EQ(n, 2000);
    const char* records = static_cast<const char*>(values);
    EXPECT_STREQ(records, "F2");
    // The records lie one after another, 100 bytes each, oldest first, so the last of 2000 starts
    // at 1999 * 100.
    EXPECT_STREQ(records + 1999 * 100, "F2001");
    EXPECT_EQ(times[0], 2.0);
    EXPECT_EQ(flags.GetFirstTime(), 2.0);
    EXPECT_EQ(flags.GetLastTime(), 2001.0);

    flags.Clear();
    EXPECT_EQ(flags.GetStartStopSamples(1, 2), -1);
    SetOpenSurvey(nullptr);
}

TEST(StringDeviceInterface, LiveTimesComeBackInTheLocalCalendar)
{
    const char* tz = std::getenv("TZ");
    // The value is copied because setenv may invalidate the pointer from getenv. That pointer is
    // later used only to tell an unset variable from an empty one.
    const std::string saved = tz ? tz : "";
    // The sign in a POSIX zone string counts westward, so CET-1 is one hour east of UTC. It is set
    // before the flags object is built, because that is when the offset is taken.
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    {
        CStringDeviceInterface flags("Flags", "flag", 4, 100);
        const double utcMs = Noon2024(0) * 1000.0; // January: no daylight saving
        ASSERT_EQ(flags.AddRecord("x", nullptr, 0, utcMs, 1), 1);
        ASSERT_EQ(flags.GetStartStopSamples(Noon2024(0), Noon2024(1)), 1);
        unsigned char record[100];
        double t = 0;
        ASSERT_EQ(flags.GetRecord(record, &t, 0), 1);
        // one hour east of UTC, unless the test runs in summer (daylight offset at construction)
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        // The flag was added at 12:00 UTC and comes back as 13:00 written as if it were UTC, or as
        // 14:00 when the test runs in summer.
        EXPECT_EQ(t, Noon2024(3600 + (tm.tm_isdst > 0 ? 3600 : 0)));
    }
    if (tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(StringDeviceInterface, LibraryThreadReadsWhileFlagsAreAdded)
{
    CStringDeviceInterface flags("Flags", "flag", 50, 100);
    std::atomic<bool> done{false};
    // The thread only counts, and the main thread judges the totals after the join.
    std::atomic<int> read{0}, torn{0};
    std::thread library([&] {
        unsigned char record[100];
        double t = 0;
        while (!done) {
            const int n = flags.GetStartStopSamples(1e9, 2e9);
            for (int i = 0; i < n; ++i) {
                if (flags.GetRecord(record, &t, i) < 0)
                    continue;
                // the text and the number of one and the same flag
                int text = -1;
                std::int32_t k = 0;
                double item = -2;
                const size_t length = strnlen(reinterpret_cast<const char*>(record), sizeof record);
                // Past the text come the zero byte, the 4-byte count and one 8-byte item, 13 bytes
                // in all, which must still lie inside the record.
                if (std::sscanf(reinterpret_cast<const char*>(record), "F%d", &text) == 1 && length + 13 <= sizeof record) {
                    std::memcpy(&k, record + length + 1, 4);
                    std::memcpy(&item, record + length + 5, 8);
                }
                ++read;
                if (k != 1 || item != text)
                    ++torn;
            }
            flags.GetFirstTime();
            flags.GetLastTime();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        char text[16];
        const int length = std::snprintf(text, sizeof text, "F%d", i);
        const double item = i;
        // The item repeats the number in the text, so a mix of two flags shows as a mismatch. The
        // time, 1.7e12 ms, is 1.7e9 seconds and falls inside the reader's window of 1e9 to 2e9.
        ASSERT_EQ(flags.AddRecord(text, &item, 1, 1.7e12 + i, length), 1);
        // Clearing at 0, 300 and so on up to 1800 empties the ring while the reader may be between
        // selecting and reading. A read that fails for that reason is skipped, not counted as
        // torn.
        if (i % 300 == 0)
            flags.Clear();
    }
    done = true;
    library.join();
    EXPECT_EQ(torn.load(), 0) << "of " << read.load();
}
