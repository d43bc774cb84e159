#pragma once
// The user flags: the operator's marks of a place and a moment of the survey, with
// their label font, the flags text file, the survey file's form, the exports and
// the text data interface through which the printing library marks them on pages.
//
// Threads: the UI thread changes the list and reads it directly. Drawing threads
// read it only through Snapshot, which takes the lock every change holds. The
// text interface has its own lock for the printing library's threads.
#include "platform/WinTypes.h"

#include <QFont>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CArchive;
class CStringDeviceInterface;
struct PrintSlotDesc;
struct UserFlagsRecord;

// The user-flag label font ("FLAG FONT": "%lX %d %ld %ld %d %s").
struct FlagLabelFont
{
    int crColor = 0;
    int nPointSize = 110;   // tenths of a point
    int nHeight = -11;
    int nWeight = 400;
    BYTE bItalic = 0;
    std::string strFace = "Courier New"; // at most 31 characters
};
// "default" leaves the font alone; otherwise the fields that convert are set,
// the face being the rest of the text after the fifth field.
void ParseFlagLabelFont(const std::string& text, FlagLabelFont& font);
std::string FormatFlagLabelFont(const FlagLabelFont& font);

// One flag; the list keeps them as one contiguous array.
struct UserFlag
{
    char name[100];      // at most 99 characters
    int kind;            // 0 GPS position, 1 fish position, 2 map point, 3 man over board
    double latitude;     // decimal degrees, south negative
    double longitude;    // decimal degrees, west negative
    double time;         // ms
    char timeText[20];   // "%2.2d:%2.2d:%2.2d.%03.3d"
    char dateText[20];   // "%2.2d/%2.2d/%2.2d"
    int line;            // -1 for none
    double values[10];
};

class CUserFlags
{
public:
    CUserFlags();
    virtual ~CUserFlags();
    CUserFlags(const CUserFlags&) = delete;
    CUserFlags& operator=(const CUserFlags& other)
    {
        Copy(other);
        return *this;
    }

    // The kind's display text: "FLAG" for every kind here.
    virtual void GetKindText(std::string& text, int kind) const;

    // Frees path and flags; counts as saved; empties the text interface.
    void Reset();
    // Frees the flags; counts as changed.
    void Clear();
    // Flags, path, saved state and label font (not the text interface).
    void Copy(const CUserFlags& other);

    UserFlag* GetAt(int i);
    const UserFlag* GetAt(int i) const;
    int GetCount() const { return m_count; }
    // A copy of every flag; any thread.
    std::vector<UserFlag> Snapshot() const;
    int GetCapacity() const { return m_capacity; }

    // Adds a flag; 1 added, 0 when memory runs out (the list stays as it was).
    // With both texts the time is read from them unless keepTime is set;
    // otherwise the texts are made from the time (local calendar).
    int Add(const char* name, int kind, double longitude, double latitude, double time, int autosave,
            const char* dateText, const char* timeText, int line, const double* values, int keepTime);
    // Keeps the flags whose index is not listed; 1, or -1 without flags or memory.
    int RemoveIndices(int n, const int* indices);
    // Renames flag i (at most 99 characters); counts as a change.
    void SetName(int i, const std::string& name);
    void SetPosition(int i, double longitude, double latitude);

    // The whole list in the flags text form; -1 when there is no file to write or
    // it cannot be written whole, else 1. Without a path the remembered one is
    // used. Unless appending, an earlier file is replaced only with a whole one.
    int SaveText(const char* path, int append, int remember);
    // Appends the last flag to the remembered file; -1 without one.
    int SaveLast();
    // 0 read, -1 when the file cannot be opened. Damaged lines are skipped with a trace.
    int LoadText(const std::string& path, int append, int remember);

    // The survey file's form; -1 without an archive, else 1. Damaged archives
    // raise CArchiveException.
    int Load(CArchive* ar);
    int Store(CArchive* ar) const;
    // The same form as the survey file's record holds it: the label font and one
    // flags-text line per flag. Load replaces the list.
    void Store(UserFlagsRecord& record) const;
    void Load(const UserFlagsRecord& record);

    // mode: 0 decimal degrees, 1 degrees and minutes, 2 degrees, minutes, seconds.
    // Both exports replace an earlier file only with a whole one: 1, or -1
    // with that file as it was.
    int ExportTable(const std::string& path, int mode) const;
    int ExportPoints(const std::string& path) const;

    // The label font as a point-size font, and its colour.
    void GetLabelFont(QFont& font, int& colour) const;
    std::string FormatLabelFont() const { return FormatFlagLabelFont(m_font); }
    void ParseLabelFont(const std::string& text) { ParseFlagLabelFont(text, m_font); }
    FlagLabelFont& LabelFont() { return m_font; }
    const FlagLabelFont& LabelFont() const { return m_font; }

    // Takes ownership; the previous interface is deleted.
    void SetTextInterface(CStringDeviceInterface* textInterface);
    CStringDeviceInterface* GetTextInterface() const { return m_textInterface.get(); }
    // Empties the text interface and adds every flag to it again.
    void RefreshInterface();
    // Fills the automatic print layout's slot for the flags: one trace on the text
    // interface's first channel, allocated here and owned by the slot record.
    // 1 filled; 0 without a record, a text interface or its names.
    int MakePrintSlot(PrintSlotDesc* slot) const;

    const std::string& GetPath() const { return m_path; }
    int IsSaved() const { return m_saved; }
    int GetValuesPerFlag() const { return m_valuesPerFlag; }

    // One line of the flags text form without its line end.
    std::string FormatLine(int i) const;

private:
    bool Grow();
    int AppendFlag(const UserFlag& flag, int autosave);
    void AddToInterface(const UserFlag& flag);
    // One flags-text line; false for a damaged line (nothing added).
    bool AddFromLine(const std::string& line);

    mutable std::mutex m_lock; // held by every change of the records and the count
    int m_capacity = 0;
    int m_growth = 10;
    int m_count = 0;
    std::unique_ptr<UserFlag[]> m_records;
    std::string m_path = "marks.dat";
    int m_saved = 1;
    int m_valuesPerFlag = 4;
    FlagLabelFont m_font;
    std::unique_ptr<CStringDeviceInterface> m_textInterface;
};
