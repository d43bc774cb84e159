#pragma once
// Free space of the survey's file system, asked on a worker thread so that a
// dead network mount stalls only the worker; the caller shows the last answer.
//
// Threads: the constructor, Request, Last and the destructor run on the owner's
// thread (the UI thread); the worker runs only the query and stores its answer
// under the shared lock.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CDiskSpaceProbe
{
public:
    struct Answer
    {
        bool valid = false;
        unsigned long long freeMb = 0;
        std::string where; // the mount point
    };
    using Query = std::function<Answer(const std::string& surveyPath)>;

    explicit CDiskSpaceProbe(Query query = &QueryFileSystem);
    ~CDiskSpaceProbe();
    CDiskSpaceProbe(const CDiskSpaceProbe&) = delete;
    CDiskSpaceProbe& operator=(const CDiskSpaceProbe&) = delete;

    // Asks again for surveyPath; never waits. A request made while the worker
    // is busy replaces any older waiting one.
    void Request(const std::string& surveyPath);
    Answer Last() const;

    static Answer QueryFileSystem(const std::string& surveyPath);
    // How long the destructor waits for a query in progress before it leaves
    // the worker behind.
    static constexpr int STOP_WAIT_MS = 2000;

private:
    struct Shared
    {
        mutable std::mutex lock;
        std::condition_variable wake;
        std::string pending;
        bool hasPending = false;
        bool stop = false;
        bool finished = false;
        Answer last;
    };
    std::shared_ptr<Shared> m_shared;
    std::thread m_worker;
};
