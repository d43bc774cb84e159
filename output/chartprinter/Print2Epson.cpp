#include "Print2Epson.h"

#include "platform/Trace.h"

#include <algorithm>
#include <new>

CPrint2Epson::CPrint2Epson(int capacity) : m_nCapacity(capacity > 0 ? capacity : 0)
{
    const std::size_t lineBytes = static_cast<std::size_t>(m_nCapacity) * 3;
    try {
        m_line.assign(lineBytes, 0);
        m_send.assign(lineBytes, 0);
        m_queue.assign(lineBytes * QUEUE_LINES, 0);
    } catch (const std::bad_alloc&) {
        Trace("CPrint2Epson: no memory for %d columns\n", m_nCapacity);
        return;
    }
    m_bNotReady = 0;
    m_thread = std::thread([this] { PrintLoop(); });
}

CPrint2Epson::~CPrint2Epson()
{
    StopPrintThread();
}

void CPrint2Epson::ResetLine(int printerType)
{
    if (printerType == 3 || printerType == 5)
        m_nBytesPerColumn = 3;
    else if (printerType == 2 || printerType == 4)
        m_nBytesPerColumn = 1;
    std::fill(m_line.begin(), m_line.end(), 0);
    m_nColumnByte = 0;
    m_nCurrentBit = 0x80;
    std::lock_guard lock(m_queueMutex);
    // A line the print thread is sending now must not advance the emptied queue.
    ++m_resets;
    m_nHead = 0;
    m_nTail = 0;
    m_nQueued = 0;
    m_bQueueFull = 0;
}

void CPrint2Epson::AddRows(const std::uint8_t* rows, int rowBytes, int count)
{
    if (m_bNotReady || m_bStop || !rows || rowBytes <= 0)
        return;
    const int used = rowBytes * 8 > m_nCapacity ? m_nCapacity / 8 : rowBytes;
    for (int r = 0; r < count; ++r) {
        const std::uint8_t* row = rows + static_cast<std::size_t>(r) * rowBytes;
        const int bpc = m_nBytesPerColumn;
        for (int j = 0; j < used; ++j) {
            const std::uint8_t b = row[j];
            if (!b)
                continue;
            for (int k = 0; k < 8; ++k)
                if (b & (0x80 >> k))
                    m_line[static_cast<std::size_t>(8 * j + k) * bpc + m_nColumnByte] |= m_nCurrentBit;
        }
        if (m_nCurrentBit == 0x01) {
            if (++m_nColumnByte >= bpc) {
                FlushLine();
                m_nColumnByte = 0;
            }
            m_nCurrentBit = 0x80;
        } else {
            m_nCurrentBit >>= 1;
        }
    }
}

int CPrint2Epson::GetFreeLines()
{
    const int free = std::max(0, QUEUE_LINES - m_nQueued.load());
    if (free == 0)
        m_bQueueFull = 1;
    return free;
}

void CPrint2Epson::FlushLine()
{
    if (m_bNotReady)
        return;
    m_nCurrentBit = 0x80;
    const std::size_t length = static_cast<std::size_t>(m_nCapacity) * m_nBytesPerColumn;
    // A full queue drops the line whole: writing the slot would overwrite the
    // oldest unsent line, and a kept line would print under the next one's rows.
    if (m_bQueueFull || m_nQueued.load() >= QUEUE_LINES) {
        std::fill_n(m_line.begin(), length, 0);
        return;
    }
    {
        std::lock_guard lock(m_queueMutex);
        std::copy_n(m_line.begin(), length, m_queue.begin() + static_cast<std::ptrdiff_t>(m_nTail) * m_nCapacity * 3);
        m_slotLength[m_nTail] = static_cast<int>(length);
        ++m_nQueued;
        m_nTail = (m_nTail + 1) % QUEUE_LINES;
    }
    std::fill_n(m_line.begin(), length, 0);
    m_wake.Set();
}

void CPrint2Epson::SendToEpson(const std::uint8_t* /*line*/, int /*length*/)
{
    Trace("SendToEpson m_ihead=%d\n", m_nHead.load());
}

void CPrint2Epson::PrintLoop()
{
    for (;;) {
        m_wake.Wait(2000);
        if (m_bStop)
            break;
        while (m_nQueued.load() > 0) {
            if (m_bStop || m_bQueueFull)
                break;
            // Held only to copy a slot or move an index, so a plain wait is short.
            std::unique_lock lock(m_queueMutex);
            if (m_nQueued.load() == 0)
                break;
            const int head = m_nHead;
            const int length = m_slotLength[head];
            std::copy_n(m_queue.begin() + static_cast<std::ptrdiff_t>(head) * m_nCapacity * 3, length, m_send.begin());
            const unsigned resets = m_resets;
            lock.unlock();
            SendToEpson(m_send.data(), length);
            lock.lock();
            if (resets == m_resets) {
                m_nHead = (head + 1) % QUEUE_LINES;
                --m_nQueued;
            }
        }
    }
    Trace("Normal termination\n");
    m_finished.Set();
}

void CPrint2Epson::StopPrintThread()
{
    if (!m_thread.joinable())
        return;
    m_bStop = 1;
    m_wake.Set();
    // Every wait of the print loop and of the port handshake is bounded, so the
    // thread ends; a slow end is only traced.
    if (m_finished.Wait(20000) != WAIT_OBJECT_0)
        Trace("Print thread still busy 20 s after the stop request\n");
    m_thread.join();
}
