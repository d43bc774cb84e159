#pragma once
// A file written in whole records with one system write each: what a record
// write leaves on disk is the record or nothing, also when the disk is full.
//
// Threads: one owner at a time; the owner serialises its calls.
#include <cstdint>
#include <functional>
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

// A period kept more than once (its hours closed again after the clock was
// set back, or met by a re-interpolation) keeps its name with a number:
// "03_15_24__10__11." is the first, "03_15_24__10__11-2." the second, up to
// PERIOD_COPY_LIMIT. The number stands after the hours, so the copies sort
// beside the first and end as it does.
constexpr int PERIOD_COPY_LIMIT = 99;
std::string NumberedPeriodText(std::string period, int copy);
// Renames from to nameOf(1), else to the first free of nameOf(2) up to
// nameOf(PERIOD_COPY_LIMIT), never over a file; the name it took, or empty
// with errno set (EEXIST when every name is taken).
std::string RenameToFreePeriodName(const std::string& from, const std::function<std::string(int copy)>& nameOf);
