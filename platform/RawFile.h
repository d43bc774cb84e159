#pragma once
// A file written in whole records with one system write each: what a record
// write leaves on disk is the record or nothing, also when the disk is full.
//
// Threads: one owner at a time; the owner serialises its calls.
#include <cstdint>
#include <string>

class CRawFile
{
public:
    CRawFile() = default;
    ~CRawFile() { Close(); }
    CRawFile(const CRawFile&) = delete;
    CRawFile& operator=(const CRawFile&) = delete;

    // Opens for writing at the end (CREATE_ALWAYS empties an existing file,
    // OPEN_ALWAYS keeps it); false with errno set when it cannot be opened.
    bool Open(const std::string& path, int creationMode);
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    // Writes all bytes or, on failure, takes back what a short write left.
    bool Write(const void* data, std::size_t length);
    bool Sync();
    std::uint64_t GetLength() const;

private:
    int m_fd = -1;
};

// Renames without replacing an existing file; false with errno set (EEXIST
// when the target is taken).
bool RenameNoReplace(const std::string& from, const std::string& to);
