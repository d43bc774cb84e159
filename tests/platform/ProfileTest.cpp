/*
 * Checks INI file handling byte for byte: files are written raw, changed through CProfileFile or
 * the Win32-style functions, and read back raw, so line ends, order and untouched lines all count.
 * A CProfileFile gathers edits in memory until Save, while WritePrivateProfileString changes the
 * file within the call. The tests share a fixture that gives them a folder of their own, so
 * counting its entries shows whether a temporary file was left behind. Beyond the format rules
 * they cover failed writes, unreadable files, competing threads and randomly damaged input.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <thread>
#include <vector>
#include <iterator>
#include <random>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Lets the expected texts be written with plain \n. The input must not hold \r\n already, or the
// result would have \r\r\n.
std::string Crlf(const std::string& lf)
{
    std::string out;
    for (char c : lf) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// A file that cannot be opened reads as an empty string, so a comparison with "" does not tell a
// missing file from an empty one.
std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream closes on return, so the bytes are in the file before the code under test opens it.
void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The folder name joins the process id and the test name, which keeps test programs running side
// by side out of each other's files.
class ProfileFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = std::filesystem::temp_directory_path() /
                ("varnok-profile-" + std::to_string(getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(m_dir);
        // Only the path is set here. The file does not exist until a test writes it, and the
        // thread tests start from that state.
        m_path = (m_dir / "varnok.ini").string();
    }
    void TearDown() override { std::filesystem::remove_all(m_dir); }

    std::filesystem::path m_dir;
    std::string m_path;
};

} // namespace

TEST_F(ProfileFileTest, WindowsSemantics)
{
    // One scenario: before is written to disk, act works on the loaded file, and after must match
    // the saved file to the last byte.
    struct Case
    {
        const char* what;
        std::string before; // file bytes
        std::function<void(CProfileFile&)> act;
        std::string after; // file bytes after Save
    };
    const Case cases[] = {
        {"sections and keys match without regard to case",
         Crlf("[Data Bar]\nColor = 5\n"),
         [](CProfileFile& p) {
             EXPECT_EQ(p.GetString("DATA BAR", "color", "x"), "5");
             EXPECT_TRUE(p.HasKey("data bar", "COLOR"));
             // The rewritten line keeps the file's spelling Color rather than the caller's COLOR,
             // but loses the blanks around the equals sign.
             p.WriteString("data bar", "COLOR", "6");
         },
         Crlf("[Data Bar]\nColor=6\n")},
        {"the first match wins, for reading and writing",
         Crlf("[A]\nk=1\nK=2\n[a]\nk=3\n"),
         [](CProfileFile& p) {
             EXPECT_EQ(p.GetString("a", "K", ""), "1");
             // Only the first matching line changes; the second K and the second [a] section keep
             // their values.
             p.WriteString("A", "k", "9");
         },
         Crlf("[A]\nk=9\nK=2\n[a]\nk=3\n")},
        {"untouched lines, comments and order stay",
         Crlf("; settings\n\n[Sec]\n; a note\nOther = x y \nKey=old\nodd line\n[Next]\nz=1\n"),
         [](CProfileFile& p) { p.WriteString("sec", "key", "new"); },
         Crlf("; settings\n\n[Sec]\n; a note\nOther = x y \nKey=new\nodd line\n[Next]\nz=1\n")},
        {"a new key ends its section, before the blank lines",
         Crlf("[A]\nx=1\n\n\n[B]\ny=2\n"),
         [](CProfileFile& p) { p.WriteString("a", "z", "3"); },
         Crlf("[A]\nx=1\nz=3\n\n\n[B]\ny=2\n")},
        {"a new key in the last section",
         Crlf("[A]\nx=1\n"),
         [](CProfileFile& p) { p.WriteInt("A", "n", -7); },
         Crlf("[A]\nx=1\nn=-7\n")},
        {"a new section goes to the end",
         Crlf("[A]\nx=1\n\n"),
         [](CProfileFile& p) { p.WriteString("New", "k", "v"); },
         Crlf("[A]\nx=1\n\n[New]\nk=v\n")},
        {"a new file", "", [](CProfileFile& p) { p.WriteString("S", "k", "v"); }, Crlf("[S]\nk=v\n")},
        {"delete a key",
         Crlf("[A]\nx=1\ny=2\n"),
         [](CProfileFile& p) {
             p.DeleteKey("a", "X");
             p.DeleteKey("a", "missing");
             // Key y does exist, but in section A, so a delete naming another section must leave
             // it alone.
             p.DeleteKey("missing", "y");
         },
         Crlf("[A]\ny=2\n")},
        {"delete a section",
         Crlf("[A]\nx=1\n[B]\ny=2\n; b's\n[C]\nz=3\n"),
         [](CProfileFile& p) {
             // A section reaches from its header to the next one, so the comment "; b's" goes with
             // it.
             p.DeleteSection("b");
             EXPECT_FALSE(p.HasSection("B"));
             EXPECT_EQ(p.GetString("C", "z", ""), "3");
         },
         Crlf("[A]\nx=1\n[C]\nz=3\n")},
        {"integers read as GetPrivateProfileInt",
         Crlf("[N]\na=12abc\nb=abc\nc=-5\nd=  7\ne=\nf=+3\n"),
         [](CProfileFile& p) {
             EXPECT_EQ(p.GetInt("n", "a", 99), 12);
             // The default is for missing keys only. A key that is present but has no leading
             // digits, or no value at all, gives 0 and not 99.
             EXPECT_EQ(p.GetInt("n", "b", 99), 0);
             EXPECT_EQ(p.GetInt("n", "c", 99), -5);
             EXPECT_EQ(p.GetInt("n", "d", 99), 7);
             EXPECT_EQ(p.GetInt("n", "e", 99), 0);
             EXPECT_EQ(p.GetInt("n", "f", 99), 3);
             EXPECT_EQ(p.GetInt("n", "missing", 99), 99);
             EXPECT_EQ(p.GetInt("missing", "a", -1), -1);
         },
         Crlf("[N]\na=12abc\nb=abc\nc=-5\nd=  7\ne=\nf=+3\n")},
        {"strings: trimmed, one pair of quotes removed, default when missing",
         Crlf("[S]\nq=\"a b\"\nt=  x  \n"),
         [](CProfileFile& p) {
             EXPECT_EQ(p.GetString("s", "q", ""), "a b");
             // Trimming affects only what the caller gets; the line in the file keeps its blanks,
             // as the expected bytes show.
             EXPECT_EQ(p.GetString("s", "t", ""), "x");
             EXPECT_EQ(p.GetString("s", "none", "def"), "def");
             EXPECT_EQ(p.KeyNames("S"), (std::vector<std::string>{"q", "t"}));
         },
         Crlf("[S]\nq=\"a b\"\nt=  x  \n")},
        {"keys before the first section belong to none",
         Crlf("k=0\n[S]\nk=1\n"),
         [](CProfileFile& p) { EXPECT_EQ(p.GetString("S", "k", ""), "1"); },
         Crlf("k=0\n[S]\nk=1\n")},
        {"LF-only files are rewritten with CR LF", "[A]\nx=1\n", [](CProfileFile&) {}, Crlf("[A]\nx=1\n")},
        {"a UTF-8 byte-order mark is skipped and kept",
         "\xEF\xBB\xBF" + Crlf("[A]\nx=1\n"),
         [](CProfileFile& p) {
             // If the mark were taken as part of the first line, that line would not start with a
             // bracket and section A would be lost.
             EXPECT_EQ(p.SectionNames(), (std::vector<std::string>{"A"}));
             p.WriteString("A", "y", "2");
         },
         "\xEF\xBB\xBF" + Crlf("[A]\nx=1\ny=2\n")},
        {"a line break in a value, key or section is refused",
         Crlf("[A]\nx=1\n"),
         [](CProfileFile& p) {
             // Written as given, this value would put a [B] header on a line of its own and change
             // the file's structure. The refusal leaves the loaded data as it was, so the Save
             // that follows writes the old content.
             EXPECT_FALSE(p.WriteString("A", "x", "2\r\n[B]"));
             EXPECT_FALSE(p.WriteString("A", "y\nz", "3"));
             EXPECT_FALSE(p.WriteString("A\n", "y", "3"));
         },
         Crlf("[A]\nx=1\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes(m_path, c.before);
        CProfileFile p(m_path);
        c.act(p);
        // Save is called even when act changed nothing, and it still writes: the LF-only case gets
        // its CR LF from this call alone.
        ASSERT_TRUE(p.Save());
        EXPECT_EQ(ReadBytes(m_path), c.after);
    }
}

TEST_F(ProfileFileTest, RewriteReplacesTheWholeFileOrLeavesTheOldOne)
{
    WriteBytes(m_path, Crlf("[A]\nx=1\n"));
    struct stat before{};
    ASSERT_EQ(::stat(m_path.c_str(), &before), 0);
    ASSERT_TRUE(WritePrivateProfileString("A", "y", "2", m_path));
    struct stat after{};
    ASSERT_EQ(::stat(m_path.c_str(), &after), 0);
    // The new file is written while the old one still holds its inode, so the two numbers must
    // differ. Writing in place would keep the number.
    EXPECT_NE(before.st_ino, after.st_ino); // a new file took the old one's name
    EXPECT_EQ(ReadBytes(m_path), Crlf("[A]\nx=1\ny=2\n"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 1); // no temporary left

    // A write that fails part-way (file size limit, as a full disk) keeps the old file.
    const std::string old = ReadBytes(m_path);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the size limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with an error instead.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // The old file has 15 bytes and fits, while the 200-character value cannot, so the write
    // breaks off in the middle.
    small.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is only stored here and checked once the limit and handler are back. An assertion
    // that returned early would leave the 64-byte limit on the whole test process.
    const BOOL written = WritePrivateProfileString("A", "long", std::string(200, 'v').c_str(), m_path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(written);
    EXPECT_EQ(ReadBytes(m_path), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 1);

    // deletion through the Win32 form: a null value deletes the key, no key the
    // section; an empty key is only a key (it once took the section with it)
    ASSERT_TRUE(WritePrivateProfileString("a", "x", nullptr, m_path));
    EXPECT_EQ(ReadBytes(m_path), Crlf("[A]\ny=2\n"));
    ASSERT_TRUE(WritePrivateProfileString("a", "", "e", m_path));
    // Taken together with the write before it this changes nothing: the empty key is added, then
    // removed, and y=2 stays.
    ASSERT_TRUE(WritePrivateProfileString("a", "", nullptr, m_path));
    EXPECT_EQ(ReadBytes(m_path), Crlf("[A]\ny=2\n"));
    EXPECT_FALSE(WritePrivateProfileString("a", "y", "3\n[B]\nz=4", m_path));
    EXPECT_EQ(ReadBytes(m_path), Crlf("[A]\ny=2\n"));
    ASSERT_TRUE(WritePrivateProfileString("a", nullptr, nullptr, m_path));
    EXPECT_EQ(ReadBytes(m_path), "");
    // The default 4 differs from the deleted value 2, so a stale answer would show.
    EXPECT_EQ(GetPrivateProfileInt("A", "y", 4, m_path), 4);
}

TEST_F(ProfileFileTest, SaversOnSeveralThreadsEachLeaveAWholeFile)
{
    // Two views of one file saved at once (the settings writer and a dialog):
    // the file ends as one of them, whole, with no temporary left behind.
    // Every view is read before any saver starts, so each holds its one section.
    std::vector<std::string> expected;
    std::vector<CProfileFile> views;
    for (int t = 0; t < 4; ++t) {
        CProfileFile view(m_path);
        // A different letter fills each view, so a file mixed from two savers would match none of
        // the expected texts.
        view.WriteString("S" + std::to_string(t), "k", std::string(4000, static_cast<char>('a' + t)));
        expected.push_back(Crlf("[S" + std::to_string(t) + "]\nk=" + std::string(4000, static_cast<char>('a' + t)) + "\n"));
        views.push_back(std::move(view));
    }
    std::vector<std::thread> savers;
    // The threads hold references into the vector, which must not grow from here until they are
    // joined.
    for (const CProfileFile& view : views)
        savers.emplace_back([&view] {
            for (int i = 0; i < 50; ++i)
                ASSERT_TRUE(view.Save());
        });
    for (auto& s : savers)
        s.join();
    // Whichever save came last wins, and that order is not fixed, so a match with any of the four
    // texts is accepted.
    EXPECT_NE(std::find(expected.begin(), expected.end(), ReadBytes(m_path)), expected.end());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 1);
}

TEST_F(ProfileFileTest, AFileThatCannotBeReadIsNeverReplaced)
{
    // Unreadable by mode; root reads any file, so the write runs in a child
    // process as an unprivileged user. The folder lets that user create files,
    // as a settings folder does.
    WriteBytes(m_path, Crlf("[A]\nx=1\n[B]\ny=2\n"));
    // With the folder open to everyone, a refusal must come from the unreadable file and not from
    // being unable to create a new one beside it.
    ASSERT_EQ(::chmod(m_dir.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(m_path.c_str(), 0), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The order matters: groups go first and the user id last, because without root's user id
        // the process may no longer change its groups. Exit code 2 tells a failed switch from a
        // failed check.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0
                                 || ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(2);
        // Taking the unreadable file for an empty one would replace both sections with this single
        // key. The one-call form and the object's Save must both refuse.
        const BOOL written = WritePrivateProfileString("A", "new", "v", m_path);
        CProfileFile view(m_path);
        view.WriteString("A", "other", "w");
        ::_exit(!written && !view.Save() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadBytes(m_path), Crlf("[A]\nx=1\n[B]\ny=2\n"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_dir), {}), 1);

    // a file that does not exist is created from nothing
    std::filesystem::remove(m_path);
    ASSERT_TRUE(WritePrivateProfileString("A", "k", "v", m_path));
    EXPECT_EQ(ReadBytes(m_path), Crlf("[A]\nk=v\n"));
}

TEST_F(ProfileFileTest, ConcurrentWritersKeepEveryKey)
{
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([this, t] {
            // Adding a key means reading the file, changing it and replacing it. Unless those
            // steps are held together across threads, two writers start from the same content and
            // the later one drops the other's key.
            for (int i = 0; i < 25; ++i)
                WritePrivateProfileString("S", "k" + std::to_string(t) + "_" + std::to_string(i), "v", m_path);
        });
    for (auto& w : writers)
        w.join();
    CProfileFile p(m_path);
    // 4 threads times 25 names such as k2_17, none of them used twice, so a lower count means a
    // lost write.
    EXPECT_EQ(p.KeyNames("S").size(), 100u);
}

TEST_F(ProfileFileTest, SurvivesMutatedFiles)
{
    // The fixed seed gives the same 3000 inputs on every run, so a failure can be repeated.
    std::mt19937 rng(5);
    const std::string seed = "\xEF\xBB\xBF[A]\r\nx=1\r\n; note\r\n[B ]\r\n y = \"q\" \r\n";
    const std::string alphabet = std::string("[]=;\"\r\n \tAaxy01\xEF\xBB\xBF", 19) + std::string(1, '\0');
    for (int i = 0; i < 3000; ++i) {
        std::string bytes = seed;
        // k starts between 0 and 5 and the loop includes 0, so a file gets 1 to 6 changes.
        for (int k = rng() % 6; k >= 0; --k) {
            // The position may equal the size: an insert there appends, while an erase has nothing
            // to remove and is skipped.
            const size_t at = rng() % (bytes.size() + 1);
            if (rng() % 2)
                bytes.insert(at, 1, alphabet[rng() % alphabet.size()]);
            else if (at < bytes.size())
                bytes.erase(at, 1);
        }
        WriteBytes(m_path, bytes);
        CProfileFile p(m_path);
        for (const std::string& section : p.SectionNames())
            for (const std::string& key : p.KeyNames(section))
                p.GetInt(section, key, 0);
        // what a write adds reads back as written, whatever was around it
        ASSERT_TRUE(p.WriteString("Z", "k", "v"));
        ASSERT_TRUE(p.Save());
        // A new object reads the file again, so this tests the saved bytes and not the memory of
        // p. Z occurs in neither the seed nor the alphabet, so its section is new each time and
        // must start on its own line even when the damaged text lost its last line end.
        ASSERT_EQ(CProfileFile(m_path).GetString("Z", "k", ""), "v") << bytes;
    }
}
