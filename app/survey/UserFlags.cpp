/*
 * Keeps the operator's flags, each a position with a name, time, line number and values, in one
 * growing array, and turns them into text lines, project records, export tables and label records.
 * FormatLine and AddFromLine are the two ends of the line format, which the flags file and the
 * project record share. New flags pass through AppendFlag, which grows the array, marks the list
 * unsaved and, if asked, appends the line to the remembered file. The array is changed under
 * m_lock and Snapshot copies it under the same lock, whereas a pointer from GetAt is good only
 * until the array is replaced.
 */
#include "app/survey/UserFlags.h"

#include "app/AppSettingsTable.h"
#include "devices/recording/StringDeviceInterface.h"
#include "devices/UserFlagsRecord.h"
#include "interpolator/geodesy/CoordinateText.h"
#include "output/chartprinter/PrintSlotDesc.h"
#include "platform/Archive.h"
#include "platform/DataFileIndex.h"
#include "platform/NumberText.h"
#include "platform/TextFile.h"
#include "platform/Trace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>

namespace {

// Longest flags-text line read; longer lines are cut there.
constexpr std::size_t MAX_FLAG_LINE = 1021;
// From the name on, a line this long carries no date that is read.
constexpr std::size_t NAME_REST_LIMIT = 140;

// Cuts the text to fit and ends it with a zero: ten characters into an array of 8 leave seven. The
// size must be at least 1, since size - 1 would wrap round at 0.
void CopyText(char* out, std::size_t size, const std::string& text)
{
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The word stands for -1, and AddFromLine turns it back into -1.
std::string LineText(int line) { return line == -1 ? std::string("NoLine") : std::to_string(line); }

} // namespace


// Reads the fields in the order FormatFlagLabelFont writes them and stops at the first that does
// not read. Fields before it are already set, those after it keep the caller's values, and
// "default" changes nothing.
void ParseFlagLabelFont(const std::string& text, FlagLabelFont& font)
{
    if (text == "default")
        return;
    CTextScanner sc(text);
    unsigned long colour = 0;
    if (!sc.Hex(colour))
        return;
    font.crColor = static_cast<int>(static_cast<std::uint32_t>(colour));
    long long v = 0;
    if (!sc.Long(v))
        return;
    font.nPointSize = static_cast<int>(v);
    if (!sc.Long(v))
        return;
    font.nHeight = static_cast<int>(v);
    if (!sc.Long(v))
        return;
    font.nWeight = static_cast<int>(v);
    if (!sc.Long(v))
        return;
    font.bItalic = static_cast<BYTE>(v);
    // The face is the rest of the line and not one word, so font names with blanks survive.
    sc.SkipBlanks();
    std::string face = sc.Rest();
    if (!face.empty())
        font.strFace = CutToArray(face, 32);
}

// The colour goes out as its 32 bits in hexadecimal, so a negative value needs no sign: -1 becomes
// FFFFFFFF.
std::string FormatFlagLabelFont(const FlagLabelFont& font)
{
    return FormatHexUpper(static_cast<std::uint32_t>(font.crColor)) + " " + std::to_string(font.nPointSize) + " "
           + std::to_string(font.nHeight) + " " + std::to_string(font.nWeight) + " "
           + std::to_string(static_cast<int>(font.bItalic)) + " " + font.strFace;
}

// ---------------------------------------------------------------- CUserFlags

CUserFlags::CUserFlags() = default;

CUserFlags::~CUserFlags()
{
    Reset();
    m_textInterface.reset();
}

void CUserFlags::GetKindText(std::string& text, int /*kind*/) const { text = "FLAG"; }

// Forgets everything but the font: flags, path and label records, and leaves the list counted as
// saved. Clear is the milder form, which keeps the path and the label records.
void CUserFlags::Reset()
{
    {
        std::lock_guard lock(m_lock);
        m_records.reset();
        m_capacity = 0;
        m_count = 0;
    }
    m_path.clear();
    m_growth = 10;
    m_saved = 1;
    if (m_textInterface)
        m_textInterface->Clear();
}

// The path stays, so a later save still goes to the same file. The emptied list counts as unsaved
// until LoadText or a save says otherwise.
void CUserFlags::Clear()
{
    {
        std::lock_guard lock(m_lock);
        m_records.reset();
        m_capacity = 0;
        m_count = 0;
    }
    m_growth = 10;
    m_saved = 0;
}

// The label interface is not copied; the target keeps its own, emptied by Reset. If memory runs
// out the target is left empty. The flags are copied first and only the exchange is done under the
// lock, which keeps it short.
void CUserFlags::Copy(const CUserFlags& other)
{
    if (&other == this)
        return;
    Reset();
    if (other.m_records && other.m_capacity > 0) {
        std::unique_ptr<UserFlag[]> records(new (std::nothrow) UserFlag[other.m_capacity]);
        if (!records)
            return;
        std::copy(other.m_records.get(), other.m_records.get() + other.m_count, records.get());
        std::lock_guard lock(m_lock);
        m_records = std::move(records);
        m_capacity = other.m_capacity;
        m_count = other.m_count;
    }
    m_growth = other.m_growth;
    m_saved = other.m_saved;
    m_path = other.m_path;
    m_font = other.m_font;
}

// Null for an index out of range or an empty list. The pointer leads into the array itself, so it
// must not be kept across an addition, a removal or a clear.
UserFlag* CUserFlags::GetAt(int i)
{
    if (!m_records || i < 0 || i >= m_count)
        return nullptr;
    return &m_records[i];
}

const UserFlag* CUserFlags::GetAt(int i) const { return const_cast<CUserFlags*>(this)->GetAt(i); }

// Gives a copy that stays valid while the list goes on changing, which GetAt cannot offer.
std::vector<UserFlag> CUserFlags::Snapshot() const
{
    std::lock_guard lock(m_lock);
    if (!m_records)
        return {};
    return std::vector<UserFlag>(m_records.get(), m_records.get() + m_count);
}

// Adds m_growth places, so the capacity goes 0, 10, 20 with the usual step. It takes m_lock
// itself, which is why AppendFlag calls it before locking. On failure the old array stays as it
// was.
bool CUserFlags::Grow()
{
    const int capacity = m_capacity + m_growth;
    std::unique_ptr<UserFlag[]> records(new (std::nothrow) UserFlag[capacity]);
    if (!records)
        return false;
    if (m_records)
        std::copy(m_records.get(), m_records.get() + m_count, records.get());
    std::lock_guard lock(m_lock);
    m_records = std::move(records);
    m_capacity = capacity;
    return true;
}

int CUserFlags::Add(const char* name, int kind, double longitude, double latitude, double time, int autosave,
                    const char* dateText, const char* timeText, int line, const double* values, int keepTime)
{
    UserFlag f{};
    f.line = line;
    // The caller's array must hold at least m_valuesPerFlag numbers. With null the values stay
    // zero.
    if (values)
        std::copy(values, values + m_valuesPerFlag, f.values);
    if (dateText && timeText) {
        CopyText(f.dateText, sizeof f.dateText, dateText);
        CopyText(f.timeText, sizeof f.timeText, timeText);
        // The parsed result is in seconds, while a flag's time is in milliseconds.
        double seconds = 0.0;
        // Texts that do not read keep the given time.
        if (!keepTime && ParseTimeDate((std::string(f.dateText) + " " + f.timeText).c_str(), &seconds))
            time = seconds * 1000.0;
    } else {
        // Splits milliseconds into whole seconds and a remainder: 1500 gives 1 and 500. Rounding
        // down keeps the remainder positive before 1970 too, so -500 gives -1 and 500.
        const double whole = std::floor(time / 1000.0);
        const std::time_t t = static_cast<std::time_t>(whole);
        const int ms = static_cast<int>(time - whole * 1000.0);
        std::tm tm{};
        localtime_r(&t, &tm);
        char text[64];
        std::snprintf(text, sizeof text, "%2.2d:%2.2d:%2.2d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
        CopyText(f.timeText, sizeof f.timeText, text);
        // two digits also before 2000, where "year minus 2000" would go negative
        std::snprintf(text, sizeof text, "%2.2d/%2.2d/%2.2d", tm.tm_mon + 1, tm.tm_mday, (tm.tm_year + 1900) % 100);
        CopyText(f.dateText, sizeof f.dateText, text);
    }
    CopyText(f.name, sizeof f.name, name ? name : "");
    f.kind = kind;
    f.latitude = latitude;
    f.longitude = longitude;
    f.time = time;
    return AppendFlag(f, autosave);
}

// Stores the flag and returns 1, or 0 when there is no room for it. A failed autosave does not
// change the result; it only leaves the list marked unsaved.
int CUserFlags::AppendFlag(const UserFlag& flag, int autosave)
{
    if (m_count > 0 && !m_records)
        return 0;
    // Grows one place early: with a capacity of 10 the tenth flag already brings it to 20, so a
    // place stays free.
    if (m_count + 1 >= m_capacity && !Grow())
        return 0;
    {
        std::lock_guard lock(m_lock);
        m_records[m_count] = flag;
        ++m_count;
    }
    // Set before the autosave, because SaveLast sets it back to 1 when the line has been written.
    m_saved = 0;
    if (autosave)
        SaveLast();
    AddToInterface(flag);
    return 1;
}

void CUserFlags::AddToInterface(const UserFlag& flag)
{
    if (!m_textInterface)
        return;
    // Longitude comes before latitude, the same order as in the text line.
    const double items[2] = {flag.longitude, flag.latitude};
    m_textInterface->AddRecord(flag.name, items, 2, flag.time, static_cast<int>(std::strlen(flag.name)));
}

// Builds a new array from the flags whose index is not listed: removing 0 and 2 from A, B, C, D
// leaves B, D. Later flags move down, so several must be removed in one call. Null indices or an n
// of 0 or less remove nothing. The label records are not touched; RefreshInterface rebuilds them.
int CUserFlags::RemoveIndices(int n, const int* indices)
{
    if (!m_records)
        return -1;
    std::unique_ptr<UserFlag[]> records(new (std::nothrow) UserFlag[m_capacity]);
    if (!records)
        return -1;
    int kept = 0;
    for (int i = 0; i < m_count; ++i)
        if (!indices || std::find(indices, indices + std::max(n, 0), i) == indices + std::max(n, 0))
            records[kept++] = m_records[i];
    {
        std::lock_guard lock(m_lock);
        m_records = std::move(records);
        m_count = kept;
    }
    m_saved = 0;
    return 1;
}

void CUserFlags::SetName(int i, const std::string& name)
{
    if (UserFlag* f = GetAt(i)) {
        // The lock covers the write, so that Snapshot does not copy a half-changed name.
        std::lock_guard lock(m_lock);
        CopyText(f->name, sizeof f->name, name);
        m_saved = 0;
    }
}

void CUserFlags::SetPosition(int i, double longitude, double latitude)
{
    if (UserFlag* f = GetAt(i)) {
        std::lock_guard lock(m_lock);
        f->longitude = longitude;
        f->latitude = latitude;
        m_saved = 0;
    }
}

std::string CUserFlags::FormatLine(int i) const
{
    const UserFlag* f = GetAt(i);
    if (!f)
        return {};
    std::string name = f->name;
    // Blanks separate the fields, so the name must be one word: "Old pier" is written as
    // "Old~pier". The reader turns each tilde into a blank, so a tilde typed by the operator comes
    // back as a blank.
    std::replace(name.begin(), name.end(), ' ', '~');
    std::string line = std::to_string(f->kind) + " " + FormatFixed(f->longitude, 8) + " " +
                       FormatFixed(f->latitude, 8) + " " + FormatFixed(f->time, 3) + " " + name + "  " +
                       f->dateText + " " + f->timeText + " " + LineText(f->line) + " ";
    for (int k = 0; k < m_valuesPerFlag; ++k)
        line += FormatFixed(f->values[k], 2) + " ";
    return line;
}

// A null path means the remembered file. An explicit path replaces the remembered one only when
// asked, and only after the file was written and closed without error.
int CUserFlags::SaveText(const char* path, int append, int remember)
{
    const std::string file = path ? std::string(path) : m_path;
    if (file.empty())
        return -1;
    CTextFile out;
    if (!out.Open(file, append ? CTextFile::modeAppend : CTextFile::modeReplace))
        return -1;
    bool ok = true;
    // The write stands before "&& ok", so the remaining lines are still written after one has
    // failed, and the failure is kept in ok.
    for (int i = 0; i < m_count; ++i)
        ok = out.WriteLine(FormatLine(i)) && ok;
    ok = out.Close() && ok;
    if (!ok)
        return -1;
    if (path && remember)
        m_path = path;
    m_saved = 1;
    return 1;
}

// Appends just the newest flag, so an autosave does not rewrite the whole file. Without a
// remembered path it returns -1 and the list stays unsaved.
int CUserFlags::SaveLast()
{
    if (m_path.empty())
        return -1;
    CTextFile out;
    if (!out.Open(m_path, CTextFile::modeAppend))
        return -1;
    if (m_count > 0)
        out.WriteLine(FormatLine(m_count - 1));
    if (!out.Close())
        return -1;
    m_saved = 1;
    return 1;
}

// Reads kind, longitude, latitude and time, then the name, and looks for the date from the right.
// False means that the line was unusable and added nothing.
bool CUserFlags::AddFromLine(const std::string& text)
{
    const std::string line = text.substr(0, MAX_FLAG_LINE);
    CTextScanner sc(line);
    int kind = 0;
    double longitude = 0.0, latitude = 0.0, time = 0.0;
    std::string firstWord;
    if (!sc.Int(kind) || !sc.Real(longitude) || !sc.Real(latitude) || !sc.Real(time))
        return false;
    sc.SkipBlanks();
    const std::size_t nameStart = sc.Position();
    if (!sc.Word(firstWord))
        return false;

    std::size_t dateStart = std::string::npos;
    if (line.size() - nameStart < NAME_REST_LIMIT) {
        // The date is found by its last slash, so slashes in the name do no harm. With the name at
        // 40 and a date of the form MM/DD/YY at 46, the last slash is at 51, the other at 51 - 3 =
        // 48, and the date starts at 51 - 5 = 46.
        const std::size_t slash = line.rfind('/');
        if (slash != std::string::npos && slash >= 5 && line[slash - 3] == '/' && slash - 5 >= nameStart)
            dateStart = slash - 5;
    }
    if (dateStart == std::string::npos) {
        // No date to read: the name's first word, the line's own time, no texts.
        UserFlag f{};
        CopyText(f.name, sizeof f.name, firstWord);
        f.kind = kind;
        f.longitude = longitude;
        f.latitude = latitude;
        f.time = time;
        f.line = -1;
        return AppendFlag(f, 0) == 1;
    }

    CTextScanner rest(line.substr(dateStart));
    std::string date, clock, lineWord;
    if (!rest.Word(date) || !rest.Word(clock))
        return false;
    // Both "NoLine" and a word that is not a number leave the flag without a line.
    int lineNumber = -1;
    if (rest.Word(lineWord) && lineWord != "NoLine") {
        CTextScanner number(lineWord);
        if (!number.Int(lineNumber))
            lineNumber = -1;
    }
    // Reading stops at the first value that is missing or not a number, and the rest stay 0, so
    // lines with fewer values still load.
    double values[10] = {};
    for (int k = 0; k < 4 && rest.Real(values[k]); ++k) {
    }
    std::string name = line.substr(nameStart, dateStart - nameStart);
    // FormatLine puts two blanks between name and date; they would otherwise become part of the
    // name.
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
        name.pop_back();
    std::replace(name.begin(), name.end(), '~', ' ');
    // Autosave is off, or loading would append to the remembered file. With keepTime 0 the date
    // and clock texts, when they can be read, replace the time number read from the line.
    return Add(name.c_str(), kind, longitude, latitude, time, 0, date.c_str(), clock.c_str(), lineNumber, values, 0) ==
           1;
}

int CUserFlags::LoadText(const std::string& path, int append, int remember)
{
    CTextFile in;
    if (!in.Open(path, CTextFile::modeRead)) {
        // The path is remembered even though the file could not be opened, so later saves go to
        // it.
        if (remember)
            m_path = path;
        return -1;
    }
    if (!append)
        Clear();
    std::string line;
    bool terminated = true;
    int number = 0;
    // A last line without its line end is left out, since it may be only half written. A line that
    // does not parse is traced and skipped, and loading goes on.
    while (in.ReadLine(line, &terminated) && terminated) {
        ++number;
        if (!AddFromLine(line))
            Trace("User flags file %s: line %d skipped\n", path.c_str(), number);
    }
    // The list now matches the file. After an append it may hold more than the file does, so it
    // stays unsaved.
    if (!append)
        m_saved = 1;
    in.Close();
    if (remember)
        m_path = path;
    return 0;
}

// The flags go into the record as the same text lines that the file holds, so AddFromLine reads
// both.
void CUserFlags::Store(UserFlagsRecord& record) const
{
    record.labelHeight = m_font.nHeight;
    record.labelWeight = m_font.nWeight;
    record.labelPointSize = m_font.nPointSize;
    record.labelColour = m_font.crColor;
    record.labelItalic = m_font.bItalic;
    record.labelFace = m_font.strFace;
    record.lines.clear();
    for (int i = 0; i < m_count; ++i)
        record.lines.push_back(FormatLine(i));
}

void CUserFlags::Load(const UserFlagsRecord& record)
{
    m_font.nHeight = record.labelHeight;
    m_font.nWeight = record.labelWeight;
    m_font.nPointSize = record.labelPointSize;
    m_font.crColor = record.labelColour;
    m_font.bItalic = record.labelItalic;
    m_font.strFace = CutToArray(record.labelFace, 32);
    // The flags present before are replaced, not added to. The list stays marked unsaved after
    // this load, because the flags file was not involved.
    Clear();
    for (std::size_t i = 0; i < record.lines.size(); ++i)
        if (!AddFromLine(record.lines[i]))
            Trace("User flags record: line %zu skipped\n", i + 1);
}

int CUserFlags::Store(CArchive* ar) const
{
    if (!ar)
        return -1;
    UserFlagsRecord record;
    Store(record);
    StoreUserFlagsRecord(*ar, record);
    return 1;
}

int CUserFlags::Load(CArchive* ar)
{
    if (!ar)
        return -1;
    UserFlagsRecord record;
    LoadUserFlagsRecord(*ar, record);
    Load(record);
    return 1;
}

// The sign becomes a letter and zero takes the positive one. A longitude of -70.5 gives
// 70.50000000W in degrees, 70 30.000000W in mode 1 and 70 30 0.0000W in mode 2.
static std::string CoordinateCell(double value, int mode, char negative, char positive)
{
    const char letter = value < 0 ? negative : positive;
    const double magnitude = std::fabs(value);
    if (mode == 1) {
        int d = 0;
        double m = 0.0;
        DegreesToDmText(magnitude, &d, &m, nullptr, -1);
        return std::to_string(d) + " " + FormatFixed(m, 6) + letter;
    }
    if (mode == 2) {
        int d = 0, m = 0;
        double s = 0.0;
        DegreesToDmsText(magnitude, &d, &m, &s, nullptr, -1);
        return std::to_string(d) + " " + std::to_string(m) + " " + FormatFixed(s, 4) + letter;
    }
    return FormatFixed(magnitude, 8) + letter;
}

// Builds the whole table in memory and writes it in one go. The heading states the same unit that
// CoordinateCell uses for the mode.
int CUserFlags::ExportTable(const std::string& path, int mode) const
{
    if (path.empty())
        return -1;
    CTextFile out;
    if (!out.Open(path, CTextFile::modeReplace))
        return -1;
    std::string text;
    if (mode == 2)
        text = "TYPE\tLONGITUDE(D/M/S)\tLATITUDE(D/M/S)\t\tNAME\t\tDATE\t\tTIME\t\tLINE\t\tCH1\t\tCH2\t\tCH3\t\tCH4\n";
    else {
        const std::string unit = mode == 1 ? "(D/M)" : "(D)";
        text = "TYPE\tLONGITUDE" + unit + "\t\tLATITUDE" + unit +
               "\t\tNAME\t\tDATE\t\tTIME\t\tLINE\t\tCH1\t\tCH2\t\tCH3\t\tCH4\n";
    }
    for (int i = 0; i < m_count; ++i) {
        const UserFlag& f = m_records[i];
        std::string kind;
        GetKindText(kind, f.kind);
        text += kind + "\t" + CoordinateCell(f.longitude, mode, 'W', 'E') + "\t\t" +
                CoordinateCell(f.latitude, mode, 'S', 'N') + "\t\t\"" + f.name + "\"\t" + f.dateText + "\t" +
                f.timeText + "\t" + LineText(f.line);
        for (int k = 0; k < m_valuesPerFlag; ++k)
            text += "\t" + FormatFixed(f.values[k], 2);
        text += "\n";
    }
    bool ok = out.WriteString(text);
    // Close comes first so that the file is closed even when the write failed.
    return out.Close() && ok ? 1 : -1;
}

int CUserFlags::ExportPoints(const std::string& path) const
{
    if (path.empty())
        return -1;
    CTextFile out;
    if (!out.Open(path, CTextFile::modeReplace))
        return -1;
    std::string text = "POINTS 12\n";
    for (int i = 0; i < m_count; ++i) {
        const UserFlag& f = m_records[i];
        // Coordinates keep their sign here instead of a letter, and the name goes last with its
        // blanks as they are.
        text += "GEO " + FormatFixed(f.longitude, 8) + " " + FormatFixed(f.latitude, 8) + " 5 BLACK " + f.name + "\n";
    }
    bool ok = out.WriteString(text);
    return out.Close() && ok ? 1 : -1;
}

void CUserFlags::GetLabelFont(QFont& font, int& colour) const
{
    font = QFont(QString::fromStdString(m_font.strFace));
    // The size is kept in tenths of a point, so 120 gives 12 points. The weight is held within 100
    // to 900, so a stored 0 becomes 100.
    font.setPointSizeF(m_font.nPointSize / 10.0);
    font.setWeight(static_cast<QFont::Weight>(std::clamp(m_font.nWeight, 100, 900)));
    font.setItalic(m_font.bItalic != 0);
    colour = m_font.crColor;
}

// Takes ownership and deletes the interface held before; null just removes it. Existing flags are
// not sent to the new one until RefreshInterface is called.
void CUserFlags::SetTextInterface(CStringDeviceInterface* textInterface) { m_textInterface.reset(textInterface); }

// Emptying first keeps flags from appearing twice. Call it after changes that do not reach the
// interface by themselves, such as a rename, a move or a removal.
void CUserFlags::RefreshInterface()
{
    if (!m_textInterface)
        return;
    m_textInterface->Clear();
    for (int i = 0; i < m_count; ++i)
        AddToInterface(m_records[i]);
}

// Describes the flags as a slot with a single trace, named after the interface. A result of 0
// leaves the slot unchanged. On success the slot holds a newly allocated trace, which is not freed
// here.
int CUserFlags::MakePrintSlot(PrintSlotDesc* slot) const
{
    if (!slot || !m_textInterface)
        return 0;
    std::string names[3], message;
    if (m_textInterface->GetNames(3, names, message) == -1)
        return 0;
    auto* trace = new (std::nothrow) PrintTraceDesc;
    if (!trace)
        return 0;
    trace->Init();
    trace->type = 0;
    CopyText(trace->name, sizeof trace->name, names[0]);
    CopyText(trace->device, sizeof trace->device, names[0]);
    // Only the first word of the channel name is used; a name without a blank is taken whole.
    CopyText(trace->channel, sizeof trace->channel, names[1].substr(0, names[1].find(' ')));
    CopyText(slot->name, sizeof slot->name, names[0]);
    slot->type = 1;
    slot->traceCount = 1;
    slot->traces[0] = trace;
    return 1;
}
