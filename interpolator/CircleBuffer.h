#pragma once
// Byte ring of length-prefixed records (4-byte little-endian length, then the
// bytes; a record may wrap, also inside its length word). It takes no lock: its
// owner guards every call.
#include <cstdio>
#include <memory>

class CCircleBuffer
{
public:
    // Error states; a set state refuses every Put until a Get succeeds.
    enum { ERR_NONE = 0, ERR_ALLOCATE = 1, ERR_TEMP_TOO_SMALL = 2, ERR_FULL = 3 };

    // tempSize: the largest record, length word included.
    CCircleBuffer(int capacity, int tempSize);
    CCircleBuffer(const CCircleBuffer&) = delete;
    CCircleBuffer& operator=(const CCircleBuffer&) = delete;

    // Traces the message of a set state and returns 1; 0 with no error.
    int ReportError() const;
    int Used() const;
    // 1 stored (or n == 0), 0 refused.
    int Put(int n, const void* bytes);
    // The oldest record, valid until the next Put or Get; null when empty.
    const unsigned char* Get(int& n);
    // Everything held, oldest first; bytes written, 0 on failure (ring unchanged).
    int FlushToFile(std::FILE* file);
    void Reset();

    int GetError() const { return m_error; }
    int GetCapacity() const { return m_capacity; }
    // Room for the next records: capacity minus Used minus 1.
    int Free() const { return m_capacity - Used() - 1; }
    int GetReadPos() const { return m_read; }
    int GetWritePos() const { return m_write; }

private:
    void ReadBytes(unsigned char* dest, int n);

    int m_error = ERR_NONE;
    std::unique_ptr<unsigned char[]> m_data;
    std::unique_ptr<unsigned char[]> m_temp;
    int m_capacity;
    int m_read = 0;
    int m_write = 0;
    int m_tempSize;
};
