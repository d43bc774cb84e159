/*
 * Turns values, texts and object graphs into a buffered byte stream on a CFile, and back again.
 * Fixed-size values pass through Put and Get, which copy between the caller and m_buf; longer runs
 * pass through Write and Read, which can bypass the buffer. In a storing archive m_cur counts
 * bytes waiting to be written, while in a loading one m_cur and m_lim bracket the bytes not yet
 * consumed. WriteObject and ReadObject number classes and objects in the same order, so a later
 * tag can name an earlier entry by index. A storing caller should call Close itself, because the
 * destructor only traces a failed final write.
 */
#include "Archive.h"

#include "Trace.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>

// Put and Get copy the bytes of a value with memcpy and never swap them, so the stream has the
// right order only on a little-endian host.
static_assert(std::endian::native == std::endian::little, "archives are little-endian, as is this host");

namespace {

// An object starts with a 16-bit tag: 0 is no object, 0xFFFF introduces a class by name, and a set
// high bit marks the index of a known class. Other values refer to an earlier object, except
// 0x7FFF, which says that a 32-bit tag follows.
constexpr WORD wNullTag = 0;
constexpr WORD wNewClassTag = 0xFFFF;
constexpr WORD wClassTag = 0x8000;
constexpr WORD wBigObjectTag = 0x7FFF;
// In the 32-bit form the class mark moves from bit 15 to bit 31.
constexpr DWORD dwBigClassTag = 0x80000000u;
// The name length is stored as a WORD, which sets this limit.
constexpr std::size_t kMaxClassName = 0xFFFF;

const char* CauseText(int cause)
{
    switch (cause) {
    case CArchiveException::readOnly: return "archive is loading";
    case CArchiveException::endOfFile: return "unexpected end of file";
    case CArchiveException::writeOnly: return "archive is storing";
    case CArchiveException::badIndex: return "bad object index";
    case CArchiveException::badClass: return "unknown or unexpected class";
    case CArchiveException::badSchema: return "unexpected file format";
    default: return "archive error";
    }
}

// Encodes one code point in one to four bytes; 0x20AC becomes E2 82 AC. Surrogates are not checked
// here, so the caller has to replace them first.
void AppendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

CArchiveException::CArchiveException(int cause, std::string fileName)
    : CException(std::string(CauseText(cause)) + (fileName.empty() ? "" : ": " + fileName)), m_cause(cause),
      m_strFileName(std::move(fileName))
{
}

void AfxThrowArchiveException(int cause, const std::string& fileName)
{
    throw CArchiveException(cause, fileName);
}

// The buffer has at least 128 bytes whatever the caller asks for, so the largest fixed-size value
// fits once the buffer is emptied or compacted.
CArchive::CArchive(CFile* file, UINT mode, int bufSize)
    : m_file(file), m_loading((mode & load) != 0), m_flushOnDelete((mode & bNoFlushOnDelete) == 0),
      m_buf(static_cast<std::size_t>(std::max(bufSize, 128)))
{
    // Fills index 0, which means no object, so that a tag's index can be used directly as a
    // position in m_loaded.
    if (m_loading)
        m_loaded.push_back({nullptr, nullptr});
}

CArchive::~CArchive()
{
    if (!m_file)
        return;
    if (!m_flushOnDelete) {
        Abort();
        return;
    }
    // An exception must not leave a destructor, so a failed last write ends here as a trace line.
    try {
        Close();
    } catch (const std::exception& e) {
        Trace("CArchive: closing in the destructor failed: %s\n", e.what());
        m_file = nullptr;
    }
}

std::string CArchive::GetFilePath() const { return m_file ? m_file->GetFilePath() : std::string(); }

void CArchive::Fail(int cause) const { throw CArchiveException(cause, GetFilePath()); }

// The direction is tested before the file, so a load on a storing archive reports writeOnly even
// after Close.
void CArchive::CheckLoading() const
{
    if (!m_loading)
        Fail(CArchiveException::writeOnly);
    if (!m_file)
        Fail(CArchiveException::genericException);
}

void CArchive::CheckStoring() const
{
    if (m_loading)
        Fail(CArchiveException::readOnly);
    if (!m_file)
        Fail(CArchiveException::genericException);
}

void CArchive::FlushBuffer()
{
    if (m_cur) {
        std::size_t n = m_cur;
        m_cur = 0; // a failed write is not retried by a later flush
        m_file->Write(m_buf.data(), static_cast<UINT>(n));
    }
}

void CArchive::Flush()
{
    if (!m_file)
        return;
    if (m_loading) {
        // The file stands at the end of what was buffered, not at what was consumed. With 4096
        // bytes read and 100 used it moves back by 3996, so the next reader of the file continues
        // at the right byte.
        if (m_lim > m_cur)
            m_file->Seek(-static_cast<std::int64_t>(m_lim - m_cur), CFile::current);
        m_cur = m_lim = 0;
    } else {
        FlushBuffer();
    }
}

void CArchive::Close()
{
    if (!m_file)
        return;
    try {
        Flush();
    } catch (...) {
        // Detaches even though the flush failed, so the destructor finds no file and does not try
        // again.
        m_file = nullptr;
        throw;
    }
    m_file = nullptr;
}

void CArchive::Abort()
{
    m_cur = m_lim = 0;
    m_file = nullptr;
}

void CArchive::FillAtLeast(std::size_t count)
{
    // count never exceeds the buffer: Get<T> asks for at most 8 bytes
    if (m_lim - m_cur >= count)
        return;
    // Moves the unread tail to the front to make room behind it. With m_cur 4093, m_lim 4096 and 4
    // bytes wanted, 3 bytes move and the next read may fetch up to 4093 more.
    std::memmove(m_buf.data(), m_buf.data() + m_cur, m_lim - m_cur);
    m_lim -= m_cur;
    m_cur = 0;
    // A read may deliver less than asked, so it repeats until the value is complete or the file
    // yields nothing.
    while (m_lim < count) {
        UINT n = m_file->Read(m_buf.data() + m_lim, static_cast<UINT>(m_buf.size() - m_lim));
        if (n == 0)
            Fail(CArchiveException::endOfFile);
        m_lim += n;
    }
}

// Serves the request from the buffer first, then from the file. A short count is returned rather
// than thrown, so callers that need all the bytes must compare the result.
UINT CArchive::Read(void* buffer, UINT count)
{
    CheckLoading();
    auto* out = static_cast<std::uint8_t*>(buffer);
    UINT done = 0;
    std::size_t have = std::min<std::size_t>(m_lim - m_cur, count);
    if (have) {
        std::memcpy(out, m_buf.data() + m_cur, have);
        m_cur += have;
        done = static_cast<UINT>(have);
    }
    if (done == count)
        return done;
    // Large remainders go straight to the caller; small ones refill the buffer.
    if (count - done >= m_buf.size())
        return done + m_file->Read(out + done, count - done);
    // The buffered bytes are used up at this point, since otherwise the request would already have
    // been met.
    m_cur = m_lim = 0;
    while (done < count) {
        UINT n = m_file->Read(m_buf.data(), static_cast<UINT>(m_buf.size()));
        if (n == 0)
            break;
        m_lim = n;
        std::size_t take = std::min<std::size_t>(n, count - done);
        std::memcpy(out + done, m_buf.data(), take);
        // What the caller did not take from this refill stays buffered for the next call.
        m_cur = take;
        done += static_cast<UINT>(take);
    }
    return done;
}

void CArchive::Write(const void* buffer, UINT count)
{
    CheckStoring();
    const auto* in = static_cast<const std::uint8_t*>(buffer);
    // Buffered bytes go out before a block that no longer fits, which keeps the stream in order. A
    // block as large as the whole buffer is then written directly instead of being copied.
    if (count > m_buf.size() - m_cur) {
        FlushBuffer();
        if (count >= m_buf.size()) {
            m_file->Write(in, count);
            return;
        }
    }
    std::memcpy(m_buf.data() + m_cur, in, count);
    m_cur += count;
}

// The flush leaves m_cur at 0, so the value always lies in one piece in the buffer.
template <class T>
void CArchive::Put(T v)
{
    CheckStoring();
    if (m_buf.size() - m_cur < sizeof(T))
        FlushBuffer();
    std::memcpy(m_buf.data() + m_cur, &v, sizeof(T));
    m_cur += sizeof(T);
}

// Copies through memcpy because m_cur may stand at an address not aligned for T.
template <class T>
T CArchive::Get()
{
    CheckLoading();
    FillAtLeast(sizeof(T));
    T v;
    std::memcpy(&v, m_buf.data() + m_cur, sizeof(T));
    m_cur += sizeof(T);
    return v;
}

CArchive& CArchive::operator<<(BYTE v) { Put(v); return *this; }
CArchive& CArchive::operator<<(char v) { Put(v); return *this; }
CArchive& CArchive::operator<<(WORD v) { Put(v); return *this; }
CArchive& CArchive::operator<<(short v) { Put(v); return *this; }
CArchive& CArchive::operator<<(int v) { Put(static_cast<std::int32_t>(v)); return *this; }
CArchive& CArchive::operator<<(DWORD v) { Put(v); return *this; }
CArchive& CArchive::operator<<(float v) { Put(v); return *this; }
CArchive& CArchive::operator<<(double v) { Put(v); return *this; }
CArchive& CArchive::operator>>(BYTE& v) { v = Get<BYTE>(); return *this; }
CArchive& CArchive::operator>>(char& v) { v = Get<char>(); return *this; }
CArchive& CArchive::operator>>(WORD& v) { v = Get<WORD>(); return *this; }
CArchive& CArchive::operator>>(short& v) { v = Get<short>(); return *this; }
CArchive& CArchive::operator>>(int& v) { v = Get<std::int32_t>(); return *this; }
CArchive& CArchive::operator>>(DWORD& v) { v = Get<DWORD>(); return *this; }
CArchive& CArchive::operator>>(float& v) { v = Get<float>(); return *this; }
CArchive& CArchive::operator>>(double& v) { v = Get<double>(); return *this; }

// The length prefix grows with the text: 5 bytes take the prefix 05, and 300 bytes take FF 2C 01.
// A length of 0xFFFE already uses the DWORD form, because that WORD would be read as the UTF-16
// mark.
CArchive& CArchive::operator<<(const std::string& text)
{
    const std::size_t n = text.size();
    if (n < 0xFF) {
        *this << static_cast<BYTE>(n);
    } else if (n < 0xFFFE) {
        *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(n);
    } else if (n < 0xFFFFFFFFu) {
        *this << static_cast<BYTE>(0xFF) << static_cast<WORD>(0xFFFF) << static_cast<DWORD>(n);
    } else {
        Fail(CArchiveException::genericException);
    }
    Write(text.data(), static_cast<UINT>(n));
    return *this;
}

CArchive& CArchive::operator>>(std::string& text)
{
    // Length: BYTE < 0xFF; else WORD, where 0xFFFE marks UTF-16 text and the length
    // follows again; a WORD of 0xFFFF announces a DWORD (0xFFFFFFFF: a 64-bit one).
    bool utf16 = false;
    std::uint64_t length = Get<BYTE>();
    if (length == 0xFF) {
        WORD w = Get<WORD>();
        if (w == 0xFFFE) {
            // After the mark the length starts over with a BYTE and counts 16-bit units. FF FE FF
            // 05 is therefore followed by 10 bytes of text.
            utf16 = true;
            length = Get<BYTE>();
            if (length == 0xFF)
                w = Get<WORD>();
        }
        // Here w is the length WORD of either form, read before the mark was ruled out or read
        // again after it.
        if (length == 0xFF) {
            length = w;
            if (w == 0xFFFF) {
                DWORD d = Get<DWORD>();
                length = d;
                if (d == 0xFFFFFFFFu) {
                    DWORD lo = Get<DWORD>(), hi = Get<DWORD>();
                    length = (static_cast<std::uint64_t>(hi) << 32) | lo;
                }
            }
        }
    }
    const std::uint64_t bytes = utf16 ? length * 2 : length;
    if (bytes > 0xFFFFFFFEu)
        Fail(CArchiveException::endOfFile); // more than any file of ours holds

    // Read in pieces so a corrupt length meets the end of the stream before it
    // allocates gigabytes.
    std::string raw;
    std::uint64_t left = bytes;
    while (left) {
        // At most 1 MiB is added per step, and the next step is reached only if those bytes really
        // arrived.
        std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, 1u << 20));
        std::size_t at = raw.size();
        raw.resize(at + piece);
        if (Read(raw.data() + at, static_cast<UINT>(piece)) != piece)
            Fail(CArchiveException::endOfFile);
        left -= piece;
    }
    if (!utf16) {
        // The caller's text is replaced only after the whole text was read, so a short stream
        // leaves it as it was.
        text = std::move(raw);
        return *this;
    }
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); i += 2) {
        std::uint32_t u = static_cast<std::uint8_t>(raw[i]) | (static_cast<std::uint8_t>(raw[i + 1]) << 8);
        // A high surrogate joins with the low one after it: D83D DE00 gives 0x10000 + 0xF400 +
        // 0x200 = 0x1F600. If no low one follows, only this unit is replaced and the next is
        // decoded on its own.
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < raw.size()) {
            std::uint32_t lo = static_cast<std::uint8_t>(raw[i + 2]) | (static_cast<std::uint8_t>(raw[i + 3]) << 8);
            if (lo >= 0xDC00 && lo < 0xE000) {
                AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                // Skips the low half; the loop's own step skips the high one.
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u < 0xE000)
            u = 0xFFFD; // an unpaired surrogate
        AppendUtf8(out, u);
    }
    text = std::move(out);
    return *this;
}

void CArchive::WriteCount(DWORD count)
{
    // 0xFFFF itself takes the long form, because as a WORD it announces the DWORD. 65534 needs 2
    // bytes and 65535 needs 6.
    if (count < 0xFFFF) {
        *this << static_cast<WORD>(count);
    } else {
        *this << static_cast<WORD>(0xFFFF) << count;
    }
}

DWORD CArchive::ReadCount()
{
    WORD w = Get<WORD>();
    if (w != 0xFFFF)
        return w;
    return Get<DWORD>();
}

// No length or line end is added, so a caller that wants ReadString to find a line must put the
// line feed in the text.
void CArchive::WriteString(const std::string& text)
{
    CheckStoring();
    Write(text.data(), static_cast<UINT>(text.size()));
}

bool CArchive::ReadString(std::string& line)
{
    CheckLoading();
    line.clear();
    char c = 0;
    // Tells an empty line from the end of the stream. A last line without a line feed still
    // returns true, and the call after it returns false.
    bool any = false;
    while (Read(&c, 1) == 1) {
        any = true;
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        line.push_back(c);
    }
    return any;
}

void CArchive::ForgetLoadedObject(const CObject* object)
{
    if (!object)
        return;
    // The entry is blanked, not erased, because erasing it would shift the indices of the later
    // entries.
    for (LoadEntry& e : m_loaded)
        if (e.object == object)
            e = {nullptr, nullptr};
}

void CArchive::WriteIndexTag(DWORD index, bool isClass)
{
    // Index 5 becomes 0x8005 for a class and 0x0005 for an object. Keeping short indices below
    // 0x7FFF means a class tag reaches at most 0xFFFE and cannot be taken for the new-class tag.
    if (index < wBigObjectTag) {
        *this << static_cast<WORD>(isClass ? (wClassTag | index) : index);
    } else {
        *this << wBigObjectTag << (isClass ? (dwBigClassTag | index) : index);
    }
}

// The first use writes the new-class tag, schema, name length and name, and takes the next index;
// later uses write only that index.
void CArchive::WriteClass(const CRuntimeClass* cls)
{
    auto it = m_storedClasses.find(cls);
    if (it != m_storedClasses.end()) {
        WriteIndexTag(it->second, true);
        return;
    }
    const std::size_t nameLength = std::strlen(cls->m_lpszClassName);
    if (nameLength > kMaxClassName)
        Fail(CArchiveException::badClass);
    *this << wNewClassTag << static_cast<WORD>(cls->m_wSchema) << static_cast<WORD>(nameLength);
    Write(cls->m_lpszClassName, static_cast<UINT>(nameLength));
    m_storedClasses.emplace(cls, m_mapCount++);
}

// A first object takes two indices if its class is new, otherwise one. The first object in a
// stream makes its class 1 and itself 2; a second of that class is written after tag 0x8001 and
// becomes 3.
void CArchive::WriteObject(const CObject* object)
{
    CheckStoring();
    if (!object) {
        *this << wNullTag;
        return;
    }
    // Objects are recognised by address, so one that was stored must stay alive until the archive
    // has finished storing.
    auto it = m_storedObjects.find(object);
    if (it != m_storedObjects.end()) {
        WriteIndexTag(it->second, false);
        return;
    }
    const CRuntimeClass* cls = object->GetRuntimeClass();
    // A subclass without its own macros would be stored, and later created, as its base.
    if (!cls->IsSerializable() || !cls->m_pTypeInfo || *cls->m_pTypeInfo != typeid(*object)) {
        Trace("CArchive::WriteObject: class %s (%s) cannot be archived\n", cls->m_lpszClassName,
              typeid(*object).name());
        Fail(CArchiveException::badClass);
    }
    // Leaves room for both a class and an object index below the class bit.
    if (m_mapCount >= dwBigClassTag - 2)
        Fail(CArchiveException::badIndex);
    WriteClass(cls);
    // mapped before its record, so the record may refer back to it
    m_storedObjects.emplace(object, m_mapCount++);
    const_cast<CObject*>(object)->Serialize(*this);
}

CObject* CArchive::ReadObject(const CRuntimeClass* requested)
{
    CheckLoading();
    const WORD tag = Get<WORD>();
    // Both tag sizes are brought to the 32-bit form, so 0x8005 becomes 0x80000005. The new-class
    // tag also gets the class bit and so passes by the reference branch.
    DWORD obTag;
    if (tag == wBigObjectTag)
        obTag = Get<DWORD>();
    else
        obTag = (static_cast<DWORD>(tag & wClassTag) << 16) | (tag & ~wClassTag);

    m_lastReadWasReference = !(obTag & dwBigClassTag);
    if (!(obTag & dwBigClassTag)) {
        // a reference to an object already read (0: no object)
        if (obTag >= m_loaded.size())
            Fail(CArchiveException::badIndex);
        const LoadEntry& e = m_loaded[obTag];
        if (obTag != 0 && !e.object)
            Fail(CArchiveException::badIndex); // names a class, not an object
        if (e.object && requested && !e.object->IsKindOf(requested))
            Fail(CArchiveException::badClass);
        // Tag 0 arrives here with the null object of entry 0. Any other result is an object handed
        // out before, so the caller must not take ownership a second time.
        return e.object;
    }

    const CRuntimeClass* cls = nullptr;
    if (tag == wNewClassTag) {
        const WORD schema = Get<WORD>();
        const WORD nameLength = Get<WORD>();
        std::string name(nameLength, '\0');
        if (Read(name.data(), nameLength) != nameLength)
            Fail(CArchiveException::endOfFile);
        cls = CRuntimeClass::FromName(name);
        if (!cls || !cls->IsSerializable()) {
            Trace("CArchive::ReadObject: unknown class %s\n", name.c_str());
            Fail(CArchiveException::badClass);
        }
        if (cls->m_wSchema != schema) {
            Trace("CArchive::ReadObject: class %s has schema %u, the file %u\n", name.c_str(), cls->m_wSchema,
                  static_cast<unsigned>(schema));
            Fail(CArchiveException::badSchema);
        }
        // The class takes its index before the object does, as in WriteObject; another order would
        // shift the references that follow.
        m_loaded.push_back({nullptr, cls});
        ++m_mapCount;
    } else {
        const DWORD classIndex = obTag & ~dwBigClassTag;
        // Index 0 and entries that hold objects have no class, so they are refused along with
        // indices past the end.
        if (classIndex == 0 || classIndex >= m_loaded.size() || !m_loaded[classIndex].cls)
            Fail(CArchiveException::badIndex);
        cls = m_loaded[classIndex].cls;
    }
    if (requested && !cls->IsDerivedFrom(requested))
        Fail(CArchiveException::badClass);

    // The holder deletes the object if Serialize throws, and gives it up to the caller only at the
    // end.
    std::unique_ptr<CObject> object(cls->CreateObject());
    if (!object)
        Fail(CArchiveException::badClass);
    // Entered before its record is read, so that references inside the record back to this object
    // resolve.
    m_loaded.push_back({object.get(), nullptr});
    ++m_mapCount;
    object->Serialize(*this);
    return object.release();
}

CArchive& operator>>(CArchive& ar, CObject*& object)
{
    object = ar.ReadObject(nullptr);
    return ar;
}

int LoadRecordVersion(CArchive& ar, int first, int last)
{
    int version = 0;
    ar >> version;
    // Both bounds are accepted versions.
    if (version < first || version > last)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    return version;
}

void StoreTextList(CArchive& ar, const std::vector<std::string>& list)
{
    ar << static_cast<int>(list.size());
    for (const std::string& s : list)
        ar << s;
}

void LoadTextList(CArchive& ar, std::vector<std::string>& list)
{
    int n = 0;
    ar >> n;
    // Checked before the clear, so a negative count leaves the caller's list untouched. A failure
    // further on leaves the texts read up to then.
    if (n < 0)
        AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
    list.clear();
    for (int i = 0; i < n; ++i) {
        std::string s;
        ar >> s;
        list.push_back(std::move(s));
    }
}
