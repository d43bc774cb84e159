#include "MailboxTable.h"

#include "platform/Sync.h"

#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace {

struct Mailbox
{
    std::atomic<int> valid{0};
    int tableEntry = -1;
    CPlainTimedMutex lock;
    CEvent dataSignal{false, false};
    CEvent freeSignal{false, true};
    int lockTimeout = MAILBOX_LOCK_TIMEOUT;
    // Read before the lock is taken (to refuse a too-small buffer early), so atomic.
    std::atomic<int> pendingLength{0};
    std::unique_ptr<char[]> buffer;
    int capacity = MAILBOX_CAPACITY;
};

// Senders and receivers hold their own reference while they work, so a
// mailbox destroyed by its owner meanwhile is freed only after they return.
std::mutex g_tableLock;
std::array<std::shared_ptr<Mailbox>, MAILBOX_TABLE_SIZE> g_table;
std::atomic<int> g_handshakeTimeout{0};

// Null for a bad handle (after no wait) or an empty entry (after one yield).
std::shared_ptr<Mailbox> Lookup(int handle)
{
    if (handle < 1 || handle > MAILBOX_TABLE_SIZE)
        return nullptr;
    std::shared_ptr<Mailbox> box;
    {
        std::lock_guard guard(g_tableLock);
        box = g_table[handle - 1];
    }
    if (!box)
        std::this_thread::yield();
    return box;
}

bool TakeLock(CPlainTimedMutex& m, int timeoutMs)
{
    if (timeoutMs <= 0)
        return m.try_lock();
    return m.try_lock_for(std::chrono::milliseconds(timeoutMs));
}

} // namespace

int MailboxCreate()
{
    std::shared_ptr<Mailbox> box(new (std::nothrow) Mailbox);
    if (!box)
        return -1;
    std::lock_guard guard(g_tableLock);
    int entry = -1;
    for (int i = 0; i < MAILBOX_TABLE_SIZE; ++i) {
        if (!g_table[i]) {
            entry = i;
            break;
        }
    }
    if (entry < 0)
        return 0;
    box->buffer.reset(new (std::nothrow) char[MAILBOX_CAPACITY]);
    if (!box->buffer)
        return 0;
    box->tableEntry = entry;
    box->valid = 1;
    g_table[entry] = std::move(box);
    return entry + 1;
}

int MailboxSend(int handle, const char* message, int length)
{
    const int t = g_handshakeTimeout.load();
    std::shared_ptr<Mailbox> box = Lookup(handle);
    if (!box)
        return -1;
    if (t > 0 && box->freeSignal.Wait(DWORD(t)) != WAIT_OBJECT_0)
        return -1;
    if (!box->valid || length < 0 || length > box->capacity || (length > 0 && !message))
        return -1;
    if (!TakeLock(box->lock, t))
        return 0;
    if (!box->valid) { // destroyed while we waited for the lock
        box->lock.unlock();
        return -1;
    }
    if (length > 0)
        std::memcpy(box->buffer.get(), message, size_t(length));
    box->pendingLength = length;
    box->dataSignal.Set();
    if (t > 0)
        box->freeSignal.Reset();
    box->lock.unlock();
    return length;
}

int MailboxReceive(int handle, char* buffer, int size)
{
    const int t = g_handshakeTimeout.load();
    std::shared_ptr<Mailbox> box = Lookup(handle);
    if (!box)
        return -1;
    const DWORD wait = t > 0 ? DWORD(t) : DWORD(2 * box->lockTimeout);
    if (box->dataSignal.Wait(wait) != WAIT_OBJECT_0 || !box->valid)
        return -1;
    // The data signal is consumed here: a message refused now is not offered
    // again until the next send.
    const int pending = box->pendingLength.load();
    if (pending <= 0 || pending > size || !buffer)
        return -1;
    if (!TakeLock(box->lock, t > 0 ? t : box->lockTimeout))
        return 0;
    // A send may have replaced the message since the check above.
    const int length = box->pendingLength.load();
    if (!box->valid || length <= 0 || length > size) {
        box->lock.unlock();
        return -1;
    }
    std::memcpy(buffer, box->buffer.get(), size_t(length));
    box->pendingLength = 0;
    box->dataSignal.Reset();
    // Asked again now: a receive that began waiting before a handshake run
    // started must still free the slot, or the run's next send to this
    // mailbox waits out its whole time-out and the line is lost.
    if (t > 0 || g_handshakeTimeout.load() > 0)
        box->freeSignal.Set();
    box->lock.unlock();
    return length;
}

void MailboxDestroy(int handle)
{
    if (handle < 1 || handle > MAILBOX_TABLE_SIZE)
        return;
    std::shared_ptr<Mailbox> box;
    {
        std::lock_guard guard(g_tableLock);
        box.swap(g_table[handle - 1]);
    }
    if (!box)
        return;
    {
        // Held only for a copy of at most the capacity by the other side.
        std::lock_guard guard(box->lock);
        box->valid = 0;
        box->tableEntry = -1;
        box->pendingLength = 0;
    }
    // A producer waiting for the free slot or a consumer waiting for data
    // returns -1 now instead of at the end of its time-out.
    box->freeSignal.Set();
    box->dataSignal.Set();
}

void MailboxWakeReceiver(int handle)
{
    if (std::shared_ptr<Mailbox> box = Lookup(handle))
        box->dataSignal.Set();
}

int SetMailboxTimeout(int milliseconds)
{
    g_handshakeTimeout = milliseconds;
    return milliseconds;
}

void WakeAllMailboxes()
{
    std::lock_guard guard(g_tableLock);
    for (auto& box : g_table)
        if (box)
            box->freeSignal.Set();
}
