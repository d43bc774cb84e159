#pragma once
// Files on disk in tests: a full disk, what a folder holds, and the writers
// of files the operator keeps.
#include "platform/ui/UiSeams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// A full disk for the files this process writes: while it lasts, a write that
// would make a regular file larger than the limit fails with EFBIG instead of
// raising SIGXFSZ, as in the program.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &m_before);
        rlimit lowered = m_before;
        lowered.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &lowered);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_before);
        std::signal(SIGXFSZ, m_handler);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_before{};
    void (*m_handler)(int) = SIG_DFL;
};

// Root reads and writes anything: what another user may not do is checked
// as nobody in a child; run by anyone else, the check runs here.
inline bool AsAnotherUser(const std::function<bool()>& check)
{
    if (::geteuid() != 0)
        return check();
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0)
        ::_exit(::setgid(65534) == 0 && ::setuid(65534) == 0 && check() ? 0 : 1);
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The names in a folder, sorted.
inline std::vector<std::string> FileNamesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A writer of a file the operator keeps, run as the operator's command runs it.
struct KeptFileWriter
{
    const char* name;
    // Writes the file at path; 1 or 0 when the writer tells its caller whether
    // it wrote, -1 when it tells the operator itself.
    std::function<int(const std::string& path)> save;
    // What the operator is told on a full disk ("" when the caller tells);
    // "{path}" stands for the path written.
    std::string whenFull;
    std::string whenRefused; // and for a link to nothing
    std::string whenWhole = {}; // and when the file was written
    std::string fileName = "kept.txt";
};

// For each writer: a full disk, and a link to nothing at the path, leave the
// earlier file (or the link) as it was byte for byte, with nothing beside it
// and nothing made where the link points, and the operator is told; with
// room the file is replaced and only whenWhole is said. Message boxes answer as
// Cancel would.
inline void ExpectEarlierFilesStay(const std::vector<KeptFileWriter>& writers)
{
    namespace fs = std::filesystem;
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::vector<std::string> told;
    SetMessageBoxResponder([&](const std::string& text, UINT) {
        told.push_back(text);
        return IDCANCEL;
    });
    // The text told, with "{path}" standing for the path written.
    const auto toldOnly = [](std::string text, const std::string& path) {
        if (const std::size_t at = text.find("{path}"); at != std::string::npos)
            text.replace(at, 6, path);
        return text.empty() ? std::vector<std::string>{} : std::vector<std::string>{text};
    };
    const std::string earlier = "earlier file\r\n";
    for (const KeptFileWriter& w : writers) {
        SCOPED_TRACE(w.name);
        char tmpl[] = "/tmp/varnok-kept-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        const std::string dir = tmpl, path = dir + "/" + w.fileName, nowhere = dir + "/nowhere.txt";

        std::ofstream(path, std::ios::binary) << earlier;
        told.clear();
        int rc;
        {
            FileSizeLimit full(earlier.size());
            rc = w.save(path);
        }
        EXPECT_NE(rc, 1) << "full disk";
        EXPECT_EQ(read(path), earlier) << "full disk";
        EXPECT_EQ(told, toldOnly(w.whenFull, path)) << "full disk";
        EXPECT_EQ(FileNamesIn(dir), std::vector<std::string>{w.fileName}) << "full disk";

        fs::remove(path);
        fs::create_symlink(nowhere, path);
        told.clear();
        rc = w.save(path);
        EXPECT_NE(rc, 1) << "link to nothing";
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_FALSE(fs::exists(fs::symlink_status(nowhere)));
        EXPECT_EQ(told, toldOnly(w.whenRefused, path)) << "link to nothing";
        EXPECT_EQ(FileNamesIn(dir), std::vector<std::string>{w.fileName}) << "link to nothing";

        fs::remove(path);
        std::ofstream(path, std::ios::binary) << earlier;
        told.clear();
        rc = w.save(path);
        EXPECT_NE(rc, 0) << "room";
        const std::string written = read(path);
        EXPECT_TRUE(written != earlier && !written.empty()) << "room";
        EXPECT_EQ(told, toldOnly(w.whenWhole, path)) << "room";
        EXPECT_EQ(FileNamesIn(dir), std::vector<std::string>{w.fileName}) << "room";
        fs::remove_all(dir);
    }
    SetMessageBoxResponder(nullptr);
}
