/*
 * Runs a disk query on a worker thread and keeps its latest answer for the owner. Request puts a
 * path in a single slot and wakes the worker, which takes it, queries without the lock and stores
 * the result that Last copies out. Until a first query ends, Last gives an answer with valid
 * false.
 */
#include "DiskSpaceProbe.h"

#include "MainFrame.h"

#include <sys/statvfs.h>

CDiskSpaceProbe::CDiskSpaceProbe(Query query) : m_shared(std::make_shared<Shared>())
{
    // The worker holds the shared state and the query by value: it may outlive
    // this object when a query never returns.
    m_worker = std::thread([shared = m_shared, query = std::move(query)] {
        std::unique_lock lock(shared->lock);
        for (;;) {
            // The condition is checked before sleeping, so a request made before the worker got
            // here is not lost.
            shared->wake.wait(lock, [&] { return shared->stop || shared->hasPending; });
            if (shared->stop)
                break;
            const std::string path = std::move(shared->pending);
            shared->hasPending = false;
            // The lock is free during the query; otherwise Request and Last would block for as
            // long as the file system does.
            lock.unlock();
            Answer answer = query(path);
            lock.lock();
            shared->last = std::move(answer);
        }
        shared->finished = true;
        shared->wake.notify_all();
    });
}

CDiskSpaceProbe::~CDiskSpaceProbe()
{
    std::unique_lock lock(m_shared->lock);
    m_shared->stop = true;
    m_shared->wake.notify_all();
    const bool finished = m_shared->wake.wait_for(lock, std::chrono::milliseconds(STOP_WAIT_MS),
                                                  [&] { return m_shared->finished; });
    lock.unlock();
    if (finished)
        m_worker.join();
    else
        m_worker.detach(); // stuck in the file system: it ends on its own when the call returns
}

void CDiskSpaceProbe::Request(const std::string& surveyPath)
{
    std::lock_guard lock(m_shared->lock);
    m_shared->pending = surveyPath;
    m_shared->hasPending = true;
    m_shared->wake.notify_all();
}

CDiskSpaceProbe::Answer CDiskSpaceProbe::Last() const
{
    std::lock_guard lock(m_shared->lock);
    return m_shared->last;
}

CDiskSpaceProbe::Answer CDiskSpaceProbe::QueryFileSystem(const std::string& surveyPath)
{
    Answer a;
    const std::string folder = DiskPaneFolder(surveyPath);
    struct statvfs vfs{};
    // Widened before multiplying, then shifted from bytes to units of 1048576: 262144 blocks of
    // 4096 bytes give 1024. If statvfs fails, freeMb stays 0.
    if (::statvfs(folder.c_str(), &vfs) == 0)
        a.freeMb = (static_cast<unsigned long long>(vfs.f_bavail) * vfs.f_frsize) >> 20;
    a.where = MountPointOf(folder);
    a.valid = true;
    return a;
}
