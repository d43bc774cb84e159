#include "FileTestSupport.h"
#include "platform/File.h"
#include "platform/TextFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string TempPath(const char* name)
{
    return (std::filesystem::temp_directory_path() / (std::string("varnok-") + name + "-" + std::to_string(getpid())))
        .string();
}

std::string ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace

TEST(TextFile, WritesCrLfAndAppends)
{
    const std::string path = TempPath("text-write");
    CTextFile f;
    ASSERT_TRUE(f.Open(path, CTextFile::modeWrite));
    EXPECT_TRUE(f.WriteString("a\nb\r\nc"));
    EXPECT_TRUE(f.WriteLine("d\xB0"));
    EXPECT_TRUE(f.WriteString("x\r")); // a CR LF split over two writes stays one line end
    EXPECT_TRUE(f.WriteString("\ny\n\n"));
    EXPECT_TRUE(f.Close());
    EXPECT_EQ(ReadBytes(path), "a\r\nb\r\ncd\xB0\r\nx\r\ny\r\n\r\n");

    ASSERT_TRUE(f.Open(path, CTextFile::modeAppend));
    EXPECT_TRUE(f.WriteLine("e"));
    f.Close();
    EXPECT_EQ(ReadBytes(path), "a\r\nb\r\ncd\xB0\r\nx\r\ny\r\n\r\ne\r\n");

    ASSERT_TRUE(f.Open(path, CTextFile::modeWrite)); // truncates
    f.Close();
    EXPECT_EQ(ReadBytes(path), "");
    std::filesystem::remove(path);
}

TEST(TextFile, ReadsEitherLineEndAndFlagsAnUnendedLastLine)
{
    const std::string path = TempPath("text-read");
    {
        std::ofstream out(path, std::ios::binary);
        out << "one\r\ntwo\nin\rside\n\r\n\nlast";
    }
    struct Line
    {
        std::string text;
        bool terminated;
    };
    const Line expected[] = {{"one", true}, {"two", true}, {"in\rside", true}, {"", true}, {"", true}, {"last", false}};
    CTextFile f;
    ASSERT_TRUE(f.Open(path, CTextFile::modeRead));
    std::string line;
    bool terminated = true;
    for (const Line& e : expected) {
        ASSERT_TRUE(f.ReadLine(line, &terminated));
        EXPECT_EQ(line, e.text);
        EXPECT_EQ(terminated, e.terminated) << e.text;
    }
    EXPECT_FALSE(f.ReadLine(line));
    f.Close();

    // a file ending in its line end has no unended line
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "only\r\n";
    }
    ASSERT_TRUE(f.Open(path, CTextFile::modeRead));
    ASSERT_TRUE(f.ReadLine(line, &terminated));
    EXPECT_TRUE(terminated);
    EXPECT_FALSE(f.ReadLine(line, &terminated));
    f.Close();
    std::filesystem::remove(path);
    EXPECT_FALSE(f.Open(path, CTextFile::modeRead));
}

namespace fs = std::filesystem;

// A replacing file takes the place of the earlier one only at a Close that
// finds every write whole; what fails or is dropped leaves the earlier file
// and nothing beside it. A link is written through and stays; a link to
// nothing is refused.
TEST(TextFile, ReplaceChangesTheFileOnlyWhenWhole)
{
    char tmpl[] = "/tmp/varnok-replace-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, file = dir + "/f.txt";
    const std::string earlier = "earlier\r\n", text = "new\r\n" + std::string(6000, 'x');
    using File = std::unique_ptr<CTextFile>;
    const auto writeAndClose = [&](File& f) { return f->WriteString(text) && f->Close(); };
    const struct
    {
        const char* name;
        std::string path;                  // what is opened
        std::function<bool(File&)> run;    // writes the text; true when Close said it was whole
        bool replaced;                     // the file holds the new text
    } cases[] = {
        {"whole", file, writeAndClose, true},
        {"through a link", dir + "/link", writeAndClose, true},
        {"through two links", dir + "/link2", writeAndClose, true},
        {"disk full",
         file,
         [&](File& f) {
             FileSizeLimit limit(4096);
             f->WriteString(text);
             const bool closed = f->Close();
             EXPECT_EQ(errno, EFBIG);
             return closed;
         },
         false},
        {"flush on a full disk",
         file,
         [&](File& f) {
             f->WriteString("lost\n");
             {
                 FileSizeLimit limit(0);
                 EXPECT_FALSE(f->Flush());
             }
             // the disk has room again, but what the flush dropped stays missing
             return f->WriteString(text) && f->Close();
         },
         false},
        {"discarded", file, [&](File& f) { f->WriteString(text); f->Discard(); return false; }, false},
        {"left without Close", file, [&](File& f) { f->WriteString(text); f.reset(); return false; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << earlier;
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        fs::remove(dir + "/link");
        fs::remove(dir + "/link2");
        fs::create_symlink(file, dir + "/link");
        fs::create_symlink(dir + "/link", dir + "/link2");
        struct stat before{};
        ASSERT_EQ(::stat(file.c_str(), &before), 0);
        File f = std::make_unique<CTextFile>();
        ASSERT_TRUE(f->Open(c.path, CTextFile::modeReplace));
        EXPECT_EQ(f->GetFilePath(), c.path);
        EXPECT_EQ(c.run(f), c.replaced);
        EXPECT_EQ(ReadBytes(file), c.replaced ? text : earlier);
        EXPECT_EQ(FileNamesIn(dir), (std::vector<std::string>{"f.txt", "link", "link2"}));
        EXPECT_TRUE(fs::is_symlink(dir + "/link"));
        struct stat after{};
        ASSERT_EQ(::stat(file.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & 07777, 0640u);
        EXPECT_EQ(after.st_ino != before.st_ino, c.replaced);
    }

    // A new file, with the rights the user's umask gives one; then a link to
    // nothing, which is refused and stays as it was.
    CTextFile f;
    const mode_t umask = ::umask(027);
    ASSERT_TRUE(f.Open(dir + "/new.txt", CTextFile::modeReplace));
    EXPECT_TRUE(f.WriteLine("n"));
    EXPECT_TRUE(f.Close());
    ::umask(umask);
    EXPECT_EQ(ReadBytes(dir + "/new.txt"), "n\r\n");
    EXPECT_EQ(fs::status(dir + "/new.txt").permissions(), fs::perms(0640));
    fs::create_symlink(dir + "/nowhere.txt", dir + "/dangling");
    EXPECT_FALSE(f.Open("", CTextFile::modeReplace));
    EXPECT_FALSE(f.Open(dir + "/dangling", CTextFile::modeReplace));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_TRUE(fs::is_symlink(dir + "/dangling"));
    EXPECT_EQ(FileNamesIn(dir), (std::vector<std::string>{"dangling", "f.txt", "link", "link2", "new.txt"}));
    fs::remove_all(dir);
}

// A binary file opened to replace another behaves as a replacing text file: the
// earlier file changes only at a Close after writes that all went through.
TEST(TextFile, BinaryReplaceChangesTheFileOnlyWhenWhole)
{
    char tmpl[] = "/tmp/varnok-replace-bin-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, file = dir + "/f.bin";
    const std::string earlier = "earlier", bytes = std::string("new\n\0", 5) + std::string(6000, 'x');
    const auto write = [&](CFile& f) { f.Write(bytes.data(), static_cast<UINT>(bytes.size())); };
    const struct
    {
        const char* name;
        std::string path;
        std::function<void(CFile&)> run; // writes, and closes or not
        bool replaced;
    } cases[] = {
        {"whole", file, [&](CFile& f) { write(f); f.Close(); }, true},
        {"through a link", dir + "/link", [&](CFile& f) { write(f); f.Close(); }, true},
        {"disk full",
         file,
         [&](CFile& f) {
             FileSizeLimit limit(4096);
             try {
                 write(f);
                 ADD_FAILURE() << "the write went through";
             } catch (const CFileException& e) {
                 EXPECT_EQ(e.m_cause, CFileException::diskFull);
             }
             EXPECT_THROW(f.Close(), CFileException);
         },
         false},
        {"left without Close", file, write, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << earlier;
        ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
        fs::remove(dir + "/link");
        fs::create_symlink(file, dir + "/link");
        {
            CFile f;
            ASSERT_TRUE(f.Open(c.path, CFile::modeReplace));
            EXPECT_EQ(f.GetFilePath(), c.path);
            c.run(f);
        }
        EXPECT_EQ(ReadBytes(file), c.replaced ? bytes : earlier);
        EXPECT_EQ(FileNamesIn(dir), (std::vector<std::string>{"f.bin", "link"}));
        EXPECT_TRUE(fs::is_symlink(dir + "/link"));
        EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
    }

    fs::create_symlink(dir + "/nowhere.bin", dir + "/dangling");
    CFile f;
    CFileException error(CFileException::none, 0, {});
    EXPECT_FALSE(f.Open(dir + "/dangling", CFile::modeReplace, &error));
    EXPECT_EQ(error.m_cause, CFileException::fileNotFound);
    EXPECT_EQ(FileNamesIn(dir), (std::vector<std::string>{"dangling", "f.bin", "link"}));
    fs::remove_all(dir);
}

// A pipe nobody holds open never keeps the caller waiting: it cannot be
// written (there is no reader) and reads as empty (there is no writer).
TEST(TextFile, APipeWithoutItsOtherEndIsNeverWaitedFor)
{
    char tmpl[] = "/tmp/varnok-fifo-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, pipe = dir + "/pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const struct
    {
        const char* name;
        std::function<bool()> open; // true when it opened and read nothing
        bool opens;
    } cases[] = {
        {"text read",
         [&] {
             CTextFile f;
             std::string line;
             return f.Open(pipe, CTextFile::modeRead) && !f.ReadLine(line);
         },
         true},
        {"text write", [&] { CTextFile f; return f.Open(pipe, CTextFile::modeWrite); }, false},
        {"text append", [&] { CTextFile f; return f.Open(pipe, CTextFile::modeAppend); }, false},
        {"text replace", [&] { CTextFile f; return f.Open(pipe, CTextFile::modeReplace); }, false},
        {"binary read", [&] { CFile f; char c; return f.Open(pipe, CFile::modeRead) && f.Read(&c, 1) == 0; }, true},
        {"binary write", [&] { CFile f; return f.Open(pipe, CFile::modeCreate | CFile::modeWrite); }, false},
        {"binary replace", [&] { CFile f; return f.Open(pipe, CFile::modeReplace); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = std::async(std::launch::async, c.open);
        if (opened.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the open waits for the pipe's other end";
            // Be that other end for a moment, so the waiting open returns and
            // what it reads next finds no writer.
            const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
            ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
            opened.wait();
            ::close(reader);
            continue;
        }
        EXPECT_EQ(opened.get(), c.opens);
        EXPECT_TRUE(fs::is_fifo(pipe));
    }
    fs::remove_all(dir);
}

// Settings, the survey file and the autostart entry are saved through a link
// into the file it names, wherever that lies, and the link stays: the survey
// is not split into a stale file and a new one that a second name reaches.
// A link to no file is refused and stays as it was.
TEST(TextFile, AnAtomicWriteGoesThroughALinkAndKeepsIt)
{
    char tmpl[] = "/tmp/varnok-atomic-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, file = dir + "/real/s.Survey", linked = dir + "/L";
    fs::create_directories(dir + "/real");
    fs::create_directories(linked);
    std::ofstream(file, std::ios::binary) << "earlier";
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    fs::create_symlink("../real/s.Survey", linked + "/s.Survey");
    fs::create_symlink(linked + "/s.Survey", linked + "/twice.Survey");
    for (const std::string& path : {linked + "/s.Survey", linked + "/twice.Survey"}) {
        SCOPED_TRACE(path);
        const std::string bytes = "saved through " + path;
        ASSERT_TRUE(WriteFileAtomically(path, bytes.data(), bytes.size()));
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(ReadBytes(file), bytes);
        EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640));
        EXPECT_EQ(FileNamesIn(dir + "/real"), std::vector<std::string>{"s.Survey"});
        EXPECT_EQ(FileNamesIn(linked), (std::vector<std::string>{"s.Survey", "twice.Survey"}));
    }

    fs::create_symlink(dir + "/real", linked + "/folder");
    EXPECT_FALSE(WriteFileAtomically(linked + "/folder", "x", 1));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_TRUE(fs::is_symlink(linked + "/folder"));
    EXPECT_EQ(FileNamesIn(dir + "/real"), std::vector<std::string>{"s.Survey"});
    fs::remove_all(dir);
}

// A settings file kept in a dotfiles folder is a link to a file that is not
// made yet: the save makes it where the link points, with the rights a new
// file gets, and keeps the link, as writing a file through a link does. A
// save that cannot be made there fails with the reason, and makes nothing;
// the file it went to is named as it stands, not as the link spells it.
TEST(TextFile, AnAtomicWriteThroughALinkToNothingMakesTheFileItNames)
{
    char tmpl[] = "/tmp/varnok-dangling-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, cfg = dir + "/cfg", dots = dir + "/dots";
    fs::create_directories(cfg);
    fs::create_directories(dots + "/ro");
    const struct
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links; // link, what it holds
        std::string made;                                       // where the file goes
        int err;                                                // 0 when it is made
        std::string named;                                      // the file a failure names
    } cases[] = {
        {"absolute", {{cfg + "/a.ini", dots + "/a.ini"}}, dots + "/a.ini", 0, dots + "/a.ini"},
        {"relative", {{cfg + "/r.ini", "../dots/r.ini"}}, dots + "/r.ini", 0, dots + "/r.ini"},
        {"through two links",
         {{cfg + "/t.ini", "t2.ini"}, {cfg + "/t2.ini", "../dots/t.ini"}},
         dots + "/t.ini",
         0,
         dots + "/t.ini"},
        {"folder missing", {{cfg + "/m.ini", dots + "/gone/m.ini"}}, dots + "/gone/m.ini", ENOENT, dots + "/gone/m.ini"},
        {"relative, folder missing", {{cfg + "/g.ini", "../dots/gone/g.ini"}}, dots + "/gone/g.ini", ENOENT,
         dots + "/gone/g.ini"},
        {"a loop", {{cfg + "/l.ini", "l2.ini"}, {cfg + "/l2.ini", "l.ini"}}, "", ELOOP, cfg + "/l.ini"},
        {"through a file", {{cfg + "/f.ini", dots + "/a.ini/f.ini"}}, "", ENOTDIR, dots + "/a.ini/f.ini"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [link, to] : c.links)
            fs::create_symlink(to, link);
        const std::string& path = c.links[0].first;
        errno = EINTR;
        EXPECT_EQ(FileWrittenThrough(path), c.named);
        EXPECT_EQ(errno, EINTR);
        const mode_t umask = ::umask(027);
        errno = 0;
        const bool written = WriteFileAtomically(path, "[S]\r\n", 5);
        const int err = errno;
        ::umask(umask);
        EXPECT_EQ(written, c.err == 0);
        for (const auto& link : c.links)
            EXPECT_TRUE(fs::is_symlink(link.first));
        if (c.err) {
            EXPECT_EQ(err, c.err);
            if (!c.made.empty()) {
                EXPECT_FALSE(fs::exists(fs::symlink_status(c.made)));
            }
            continue;
        }
        EXPECT_EQ(ReadBytes(path), "[S]\r\n");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(c.made)));
        EXPECT_EQ(fs::status(c.made).permissions(), fs::perms(0640));
        // and the next save replaces that file, still through the link
        ASSERT_TRUE(WriteFileAtomically(path, "[T]\r\n", 5));
        EXPECT_EQ(ReadBytes(c.made), "[T]\r\n");
    }
    EXPECT_EQ(FileNamesIn(dots), (std::vector<std::string>{"a.ini", "r.ini", "ro", "t.ini"}));

    // A folder the user may not write: refused with the reason, nothing made.
    fs::create_symlink(dots + "/ro/w.ini", cfg + "/w.ini");
    fs::permissions(dots + "/ro", fs::perms(0555));
    fs::permissions(dir, fs::perms(0755));
    EXPECT_TRUE(AsAnotherUser([&] { return !WriteFileAtomically(cfg + "/w.ini", "x", 1) && errno == EACCES; }));
    EXPECT_TRUE(FileNamesIn(dots + "/ro").empty());
    EXPECT_EQ(FileWrittenThrough(cfg + "/w.ini"), dots + "/ro/w.ini");
    // a file that is no link is named as given
    EXPECT_EQ(FileWrittenThrough(cfg + "/plain/../p.ini"), cfg + "/plain/../p.ini");
    fs::remove_all(dir);
}

// A link that another user put into a folder everyone may write (/tmp) is not
// followed, as the system does not follow it: else whoever planted it chose
// which file the program makes or replaces.
TEST(TextFile, AnAtomicWriteFollowsNoLinkPlantedInASharedFolder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a link owned by another user needs root to make";
    char tmpl[] = "/tmp/varnok-planted-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, shared = dir + "/shared", victim = dir + "/victim";
    fs::create_directories(shared);
    fs::create_directories(victim);
    fs::permissions(shared, fs::perms(01777));
    std::ofstream(victim + "/kept", std::ios::binary) << "kept";
    fs::create_symlink(victim + "/kept", shared + "/s.Survey");
    fs::create_symlink(victim + "/made", shared + "/n.Survey");
    fs::create_symlink(victim + "/kept", shared + "/mine.Survey");
    for (const char* name : {"s.Survey", "n.Survey"})
        ASSERT_EQ(::lchown((shared + "/" + name).c_str(), 65534, 65534), 0);
    for (const char* name : {"s.Survey", "n.Survey"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(WriteFileAtomically(shared + "/" + name, "x", 1));
        EXPECT_EQ(errno, EACCES);
        EXPECT_TRUE(fs::is_symlink(shared + "/" + name));
    }
    CTextFile replaced; // the kept files' writers alike
    EXPECT_FALSE(replaced.Open(shared + "/s.Survey", CTextFile::modeReplace));
    EXPECT_EQ(errno, EACCES);
    EXPECT_EQ(ReadBytes(victim + "/kept"), "kept");
    EXPECT_EQ(FileNamesIn(victim), std::vector<std::string>{"kept"});
    // the user's own link there is followed
    ASSERT_TRUE(WriteFileAtomically(shared + "/mine.Survey", "mine", 4));
    EXPECT_EQ(ReadBytes(victim + "/kept"), "mine");
    fs::remove_all(dir);
}
