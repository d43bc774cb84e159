/*
 * Stores variable-length records in a fixed byte ring and hands them back oldest first. Put builds
 * the length word and payload in m_temp, then copies them to the write position in one piece or
 * two; Get reverses this through ReadBytes and returns m_temp itself. Equal read and write
 * positions mean empty, so Put must never let the write position catch up with the read position.
 */
#include "interpolator/CircleBuffer.h"

#include "platform/Trace.h"

#include <cstdint>
#include <cstring>
#include <new>

CCircleBuffer::CCircleBuffer(int capacity, int tempSize)
    : m_capacity(capacity), m_tempSize(tempSize)
{
    if (capacity < 1 || tempSize < 4) {
        m_error = ERR_ALLOCATE;
        return;
    }
    m_data.reset(new (std::nothrow) unsigned char[static_cast<size_t>(capacity) + 2]);
    if (m_data)
        m_temp.reset(new (std::nothrow) unsigned char[static_cast<size_t>(tempSize) + 2]);
    if (!m_data || !m_temp)
        m_error = ERR_ALLOCATE;
}

int CCircleBuffer::ReportError() const
{
    switch (m_error) {
    case ERR_ALLOCATE: TraceText("Allocate error\n"); return 1;
    case ERR_TEMP_TOO_SMALL: TraceText("Temporary buffer too small for string\n"); return 1;
    case ERR_FULL: TraceText("Circle buffer full\n"); return 1;
    default: return 0;
    }
}

int CCircleBuffer::Used() const
{
    if (m_read == m_write)
        return 0;
    if (m_read < m_write)
        return m_write - m_read;
    return m_capacity - m_read + m_write;
}

int CCircleBuffer::Put(int n, const void* bytes)
{
    // An empty record counts as stored even in an error state, but puts nothing in the ring.
    if (n == 0)
        return 1;
    // The Put that fails only sets the state; its message is traced by the next non-empty Put.
    if (m_error != ERR_NONE) {
        ReportError();
        return 0;
    }
    // Compared by subtraction, so a huge n can't overflow n + 4. With tempSize 64, n may be at
    // most 60.
    if (n < 0 || n > m_tempSize - 4) {
        m_error = ERR_TEMP_TOO_SMALL;
        return 0;
    }
    const int total = n + 4;
    const std::uint32_t len = static_cast<std::uint32_t>(n);
    const unsigned char word[4] = {static_cast<unsigned char>(len), static_cast<unsigned char>(len >> 8),
                                   static_cast<unsigned char>(len >> 16), static_cast<unsigned char>(len >> 24)};
    // This overwrites the record last returned by Get, even if the ring then proves too full.
    std::memcpy(m_temp.get(), word, 4);
    std::memcpy(m_temp.get() + 4, bytes, static_cast<size_t>(n));

    // With capacity 16 and an empty ring, Free is 15, so a total of 14 fits and 15 is refused.
    if (m_capacity - Used() - 1 <= total) {
        m_error = ERR_FULL;
        return 0;
    }
    const int tail = m_capacity - m_write;
    // With read ahead of write the free space is one gap, already known to be large enough.
    // Otherwise the record may split: capacity 16, both positions 9, total 9 puts 7 bytes at the
    // end and 2 at the start, leaving m_write at 2.
    if (m_read > m_write || tail >= total) {
        std::memcpy(m_data.get() + m_write, m_temp.get(), static_cast<size_t>(total));
        m_write += total;
        if (m_write >= m_capacity)
            m_write = 0;
    } else {
        std::memcpy(m_data.get() + m_write, m_temp.get(), static_cast<size_t>(tail));
        std::memcpy(m_data.get(), m_temp.get() + tail, static_cast<size_t>(total - tail));
        m_write = total - tail;
    }
    return 1;
}

void CCircleBuffer::ReadBytes(unsigned char* dest, int n)
{
    const int tail = m_capacity - m_read;
    if (m_write > m_read || tail >= n) {
        std::memcpy(dest, m_data.get() + m_read, static_cast<size_t>(n));
        m_read += n;
        if (m_read >= m_capacity)
            m_read = 0;
    } else {
        std::memcpy(dest, m_data.get() + m_read, static_cast<size_t>(tail));
        std::memcpy(dest + tail, m_data.get(), static_cast<size_t>(n - tail));
        m_read = n - tail;
    }
}

const unsigned char* CCircleBuffer::Get(int& n)
{
    n = 0;
    // A full or too-small state doesn't stop reading, since a successful Get is what clears it.
    if (m_error == ERR_ALLOCATE || m_read == m_write)
        return nullptr;
    unsigned char word[4];
    ReadBytes(word, 4);
    const int len = static_cast<int>(static_cast<std::uint32_t>(word[0]) | static_cast<std::uint32_t>(word[1]) << 8 |
                                     static_cast<std::uint32_t>(word[2]) << 16 | static_cast<std::uint32_t>(word[3]) << 24);
    ReadBytes(m_temp.get(), len);
    m_error = ERR_NONE;
    n = len;
    return m_temp.get();
}

int CCircleBuffer::FlushToFile(std::FILE* file)
{
    if (!file || m_error == ERR_ALLOCATE)
        return 0;
    int written = 0;
    if (m_read != m_write) {
        auto put = [&](int from, int count) {
            if (count == 0)
                return true;
            const size_t done = std::fwrite(m_data.get() + from, 1, static_cast<size_t>(count), file);
            written += static_cast<int>(done);
            return done == static_cast<size_t>(count);
        };
        // The second piece is written only if the first went out whole, which keeps the file in
        // record order.
        const bool ok = m_write > m_read ? put(m_read, m_write - m_read)
                                         : put(m_read, m_capacity - m_read) && put(0, m_write);
        if (!ok)
            return 0;
    }
    if (std::fflush(file) != 0)
        return 0;
    TraceText("buffer flushed\n");
    // The positions move only after the flush succeeded, so a failure keeps the held records.
    m_read = 0;
    m_write = 0;
    return written;
}

void CCircleBuffer::Reset()
{
    m_read = 0;
    m_write = 0;
    // A ring without buffers stays unusable.
    m_error = (m_data && m_temp) ? ERR_NONE : ERR_ALLOCATE;
}
