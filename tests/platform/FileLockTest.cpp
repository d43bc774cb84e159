#include "platform/FileLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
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
// followed, nor waited for: there is no lock to be had there.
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
    for (const fs::path& planted : {linked, dangling, fifo, folder, m_dir / "no-such-folder" / "x.lock"}) {
        CFileLock lock;
        EXPECT_EQ(lock.Lock(planted.string()), CFileLock::Result::Unavailable) << planted;
        EXPECT_FALSE(lock.IsLocked()) << planted;
    }
    EXPECT_EQ(ReadFile(target), "keep me");
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_TRUE(fs::is_symlink(linked));
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// Holders that let go remove the lock file while others open it: whoever
// locked a file that lost its name tries again, so there is never more than
// one holder.
TEST_F(FileLock, HoldersComingAndGoingNeverOverlap)
{
    const std::string path = (m_dir / "race.lock").string();
    std::atomic<int> holders{0}, most{0}, locks{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            CFileLock lock;
            while (!stop) {
                if (lock.Lock(path) != CFileLock::Result::Locked)
                    continue;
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
    while (locks < 20000 && most < 2 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    stop = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_GE(locks.load(), 20000);
    EXPECT_EQ(most.load(), 1) << "after " << locks << " locks";
}

} // namespace
