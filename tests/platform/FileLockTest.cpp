#include "FileTestSupport.h"
#include "platform/FileLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

class FileLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/varnok-filelock-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override { fs::remove_all(m_dir); }
    fs::path m_dir;
};

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(FileLock, OneHolderAtATimeAndTheFileGoesWithIt)
{
    const std::string path = (m_dir / "s.Survey.lock").string();
    // a user whose files nobody else may read
    const mode_t umaskBefore = ::umask(077);
    CFileLock first, second;
    const CFileLock::Result taken = first.Lock(path);
    ::umask(umaskBefore);
    ASSERT_EQ(taken, CFileLock::Result::Locked);
    EXPECT_TRUE(first.IsLocked());
    // Other users lock it by reading it.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                  fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(second.Lock(path), CFileLock::Result::Held);
    EXPECT_FALSE(second.IsLocked());

    first.Unlock();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(second.Lock(path), CFileLock::Result::Locked);
    // another name lets the first go
    EXPECT_EQ(second.Lock((m_dir / "t.Survey.lock").string()), CFileLock::Result::Locked);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(first.Lock(path), CFileLock::Result::Locked);
}

// A process that dies, also by SIGKILL, holds nothing: its lock file is left
// behind and serves the next holder.
TEST_F(FileLock, ALockEndsWithTheProcessThatHeldIt)
{
    const std::string path = (m_dir / "s.Survey.lock").string();
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CFileLock held;
        const char answer = held.Lock(path) == CFileLock::Result::Locked ? '1' : '0';
        if (::write(ready[1], &answer, 1) != 1)
            ::_exit(1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(answer, '1');

    CFileLock lock;
    EXPECT_EQ(lock.Lock(path), CFileLock::Result::Held);
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(lock.Lock(path), CFileLock::Result::Locked);
}

// What someone else put at the lock file's name is neither written, nor
// followed, nor waited for: it blocks the lock, which is not taken as if there
// were no room for one.
TEST_F(FileLock, WhatIsPlantedAtTheNameLeadsNowhere)
{
    const fs::path target = m_dir / "precious.txt";
    std::ofstream(target, std::ios::binary) << "keep me";
    const fs::path missing = m_dir / "made-by-the-lock";
    const fs::path linked = m_dir / "linked.lock", dangling = m_dir / "dangling.lock", fifo = m_dir / "fifo.lock",
                   folder = m_dir / "folder.lock";
    fs::create_symlink(target, linked);
    fs::create_symlink(missing, dangling);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directory(folder);
    for (const fs::path& planted : {linked, dangling, fifo, folder}) {
        CFileLock lock;
        EXPECT_EQ(lock.Lock(planted.string()), CFileLock::Result::Blocked) << planted;
        EXPECT_FALSE(lock.IsLocked()) << planted;
    }
    CFileLock lock;
    EXPECT_EQ(lock.Lock((m_dir / "no-such-folder" / "x.lock").string()), CFileLock::Result::Unavailable);
    EXPECT_EQ(ReadFile(target), "keep me");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Another user's lock file that this one may not read blocks the lock; a
// folder where this user can make no file has no room for one. Root reads
// and writes anything, so the user is nobody, in a child.
TEST_F(FileLock, ALockFileOfAnotherUserBlocksAndAReadOnlyFolderHasNoRoom)
{
    const fs::path theirs = m_dir / "theirs.lock", mine = m_dir / "mine.lock";
    ASSERT_EQ(::close(::open(theirs.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600)), 0);
    fs::permissions(m_dir, fs::perms(0755));
    const auto answers = [&] {
        CFileLock a, b;
        return a.Lock(theirs.string()) == CFileLock::Result::Blocked &&
               b.Lock(mine.string()) == CFileLock::Result::Unavailable;
    };
    EXPECT_TRUE(AsAnotherUser(answers));
    EXPECT_FALSE(fs::exists(mine));
    EXPECT_TRUE(fs::is_regular_file(theirs));
}

// A holder lets go just after another opened the lock file, and a third takes
// a new one, or none does: the one that opened the old file never holds it
// beside the third, nor a file the name no longer leads to.
TEST_F(FileLock, AFileThatLostItsNameBeforeTheLockIsNeverHeld)
{
    static std::string s_path;
    static CFileLock* s_holder;
    static CFileLock* s_third; // takes the new file, when there is one
    static int s_calls;
    const std::string path = (m_dir / "named.lock").string();
    s_path = path;
    for (const bool third : {true, false}) {
        SCOPED_TRACE(third ? "a third took a new file" : "the name leads nowhere");
        CFileLock holder, other, waiter;
        ASSERT_EQ(holder.Lock(path), CFileLock::Result::Locked);
        s_holder = &holder;
        s_third = third ? &other : nullptr;
        s_calls = 0;
        CFileLock::s_betweenOpenAndLock = [] {
            if (s_calls++ != 0)
                return;
            s_holder->Unlock();
            if (s_third) {
                EXPECT_EQ(s_third->Lock(s_path), CFileLock::Result::Locked);
            }
        };
        const CFileLock::Result result = waiter.Lock(path);
        CFileLock::s_betweenOpenAndLock = nullptr;
        EXPECT_GE(s_calls, 2); // the old file was opened and left, the name tried again
        if (third) {
            EXPECT_EQ(result, CFileLock::Result::Held);
            EXPECT_TRUE(other.IsLocked());
        } else {
            EXPECT_EQ(result, CFileLock::Result::Locked);
            CFileLock probe;
            EXPECT_EQ(probe.Lock(path), CFileLock::Result::Held);
        }
    }
}

// Holders that let go remove the lock file while others open it: whoever
// locked a file that lost its name, or found it gone, tries again, so there is
// never more than one holder and every answer is "locked" or "held".
TEST_F(FileLock, HoldersComingAndGoingNeverOverlap)
{
    const std::string path = (m_dir / "race.lock").string();
    std::atomic<int> holders{0}, most{0}, locks{0}, failures{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            CFileLock lock;
            while (!stop) {
                const CFileLock::Result result = lock.Lock(path);
                if (result != CFileLock::Result::Locked) {
                    // a lock file that went as its holder let go is no reason to give up
                    if (result != CFileLock::Result::Held)
                        ++failures;
                    continue;
                }
                const int now = ++holders;
                int seen = most;
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                ++locks;
                --holders;
                lock.Unlock();
            }
        });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (locks < 20000 && most < 2 && failures == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    stop = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_GE(locks.load(), 20000);
    EXPECT_EQ(most.load(), 1) << "after " << locks << " locks";
    EXPECT_EQ(failures.load(), 0) << "after " << locks << " locks";
}

} // namespace
