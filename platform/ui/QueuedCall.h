#pragma once
// A call queued to the thread of a Qt object, from any thread.
//
// Qt queues the call under a lock of its own that ThreadSanitizer does not see,
// so whatever the poster wrote before posting (the call's own captures too)
// would look unordered with the call. Posters queue under one lock and each
// call takes it once on arrival: the hand-over is ordered where the tools see it.
#include <QMetaObject>
#include <QObject>

#include <mutex>
#include <utility>

std::mutex& QueuedCallHandOverLock();

// Runs fn on receiver's thread from its event loop; false when it was not queued.
template <class F>
bool PostQueuedCall(QObject* receiver, F fn)
{
    std::lock_guard posting(QueuedCallHandOverLock());
    return QMetaObject::invokeMethod(
        receiver,
        [fn = std::move(fn)]() mutable {
            { std::lock_guard arrived(QueuedCallHandOverLock()); }
            fn();
        },
        Qt::QueuedConnection);
}
