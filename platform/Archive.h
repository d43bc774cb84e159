#pragma once
// The persistence archive: a buffered little-endian byte stream over a CFile in
// load or store mode, with texts, counts and tagged objects in the survey file's
// byte layout. Errors are thrown as CArchiveException (by value).
#include "File.h"
#include "Object.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CArchiveException : public CException
{
public:
    enum
    {
        none,
        genericException,
        readOnly,   // a store on a loading archive
        endOfFile,
        writeOnly,  // a load on a storing archive
        badIndex,
        badClass,
        badSchema,
    };
    explicit CArchiveException(int cause, std::string fileName = {});

    int m_cause;
    std::string m_strFileName;
};

[[noreturn]] void AfxThrowArchiveException(int cause, const std::string& fileName = {});

class CArchive
{
public:
    enum Mode : UINT
    {
        store = 0,
        load = 1,
        bNoFlushOnDelete = 2, // the destructor then drops unwritten bytes
    };

    // The file stays the caller's: Close() detaches it without closing it.
    CArchive(CFile* file, UINT mode, int bufSize = 4096);
    ~CArchive();
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool IsLoading() const { return m_loading; }
    bool IsStoring() const { return !m_loading; }
    CFile* GetFile() const { return m_file; }
    // The file's path for messages ("" for memory files or after Close).
    std::string GetFilePath() const;

    // Store: writes the buffer to the file. Load: gives unread bytes back to the file.
    void Flush();
    // Flush, then detach from the file.
    void Close();
    // Detach without writing anything that is still buffered.
    void Abort();

    // Raw bytes. Read returns fewer than asked only at the end of the stream.
    UINT Read(void* buffer, UINT count);
    void Write(const void* buffer, UINT count);

    // Fixed-size values, little-endian; a short stream raises endOfFile.
    CArchive& operator<<(BYTE v);
    CArchive& operator<<(char v);
    CArchive& operator<<(WORD v);
    CArchive& operator<<(short v);
    CArchive& operator<<(int v);
    CArchive& operator<<(DWORD v);
    CArchive& operator<<(float v);
    CArchive& operator<<(double v);
    CArchive& operator>>(BYTE& v);
    CArchive& operator>>(char& v);
    CArchive& operator>>(WORD& v);
    CArchive& operator>>(short& v);
    CArchive& operator>>(int& v);
    CArchive& operator>>(DWORD& v);
    CArchive& operator>>(float& v);
    CArchive& operator>>(double& v);
    // A Windows long is 32 bits and a bool has no fixed size: say which one is meant.
    CArchive& operator<<(long) = delete;
    CArchive& operator<<(unsigned long) = delete;
    CArchive& operator<<(bool) = delete;
    CArchive& operator>>(long&) = delete;
    CArchive& operator>>(unsigned long&) = delete;
    CArchive& operator>>(bool&) = delete;

    // Texts: written in the ANSI form (the bytes as they are); read in the ANSI
    // form, or the Unicode form converted to UTF-8.
    CArchive& operator<<(const std::string& text);
    CArchive& operator<<(const char* text) { return *this << std::string(text ? text : ""); }
    CArchive& operator>>(std::string& text);

    // Element counts of object arrays.
    void WriteCount(DWORD count);
    DWORD ReadCount();

    // Text lines without a length: WriteString writes the bytes as they are;
    // ReadString reads up to a line feed (dropped, with a CR before it) and
    // returns false when the stream has ended before any byte.
    void WriteString(const std::string& text);
    bool ReadString(std::string& line);

    // Tagged objects. ReadObject creates new objects by class name (the caller
    // owns them) and, with a requested class, refuses objects of other classes.
    void WriteObject(const CObject* object);
    CObject* ReadObject(const CRuntimeClass* requested = nullptr);
    // True when the last ReadObject handed back an object read earlier (or none).
    bool LastReadWasReference() const { return m_lastReadWasReference; }
    // A loader that deleted an object it read: later references to it in the
    // stream become a badIndex error instead of reaching freed memory.
    void ForgetLoadedObject(const CObject* object);
    CArchive& operator<<(const CObject* object)
    {
        WriteObject(object);
        return *this;
    }

private:
    template <class T>
    void Put(T v);
    template <class T>
    T Get();
    void FillAtLeast(std::size_t count); // throws endOfFile when the stream ends first
    void FlushBuffer();
    void CheckLoading() const;
    void CheckStoring() const;
    [[noreturn]] void Fail(int cause) const;

    void WriteClass(const CRuntimeClass* cls);
    void WriteIndexTag(DWORD index, bool isClass);

    CFile* m_file;
    bool m_loading;
    bool m_flushOnDelete;
    std::vector<std::uint8_t> m_buf;
    std::size_t m_cur = 0; // load: next unread byte; store: bytes buffered
    std::size_t m_lim = 0; // load: end of valid bytes

    // One counter for classes and objects; index 0 is "no object".
    DWORD m_mapCount = 1;
    std::unordered_map<const CObject*, DWORD> m_storedObjects;
    std::unordered_map<const CRuntimeClass*, DWORD> m_storedClasses;
    struct LoadEntry
    {
        CObject* object;
        const CRuntimeClass* cls;
    };
    std::vector<LoadEntry> m_loaded;
    bool m_lastReadWasReference = false;
};

CArchive& operator>>(CArchive& ar, CObject*& object);

// A record's version, read and checked: outside first..last is badSchema.
int LoadRecordVersion(CArchive& ar, int first, int last);
// Text lists as records keep them: an int count, then the texts. A negative
// count is badIndex; the list grows as it is read, so a corrupt count meets
// the end of the stream before it allocates much.
void StoreTextList(CArchive& ar, const std::vector<std::string>& list);
void LoadTextList(CArchive& ar, std::vector<std::string>& list);
