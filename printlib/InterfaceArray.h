#pragma once
// The library's catalogue of data sources for one survey: the program's device
// interfaces by device name, the composite formulas by text, the survey-line
// table of playback, and whether the survey is live or played back.
//
// Threads: the program's UI thread registers and removes interfaces and the
// layout editor edits formulas, while the print-timer thread runs fetch cycles.
// One re-entrant lock guards the maps, the line table and every member call;
// a fetch cycle holds it (CInterfaceArrayLock) from registering its channels
// until its graphs have dropped the buffers they were handed, so a device
// leaving mid-print waits in RemoveDevice until its data is no longer in use.
// The lock is never held while waiting for the UI thread.
#include "OstrixApi.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class CDeviceInterfaceBase;
class CCompositeFormula;

struct InterfaceArrayLine
{
    int id;
    char name[20];
    double start;
    double stop;
};

// The entry for a line in the lists that offer lines:
// "Line <name> START: <time> <date>  STOP: <time> <date>".
std::string LineListEntry(const InterfaceArrayLine& line);

class OSTRIX_API CInterfaceArray
{
public:
    CInterfaceArray();
    // Copies own their formulas and line table; the interfaces stay shared.
    CInterfaceArray(const CInterfaceArray& other);
    CInterfaceArray& operator=(const CInterfaceArray& other);
    virtual ~CInterfaceArray();

    void SetType(int type);
    int GetType() const;
    int AddInterface(CDeviceInterfaceBase* deviceInterface);
    int RemoveDevice(const char* name);
    void Clear();
    int AddChannel(const char* device, const char* channel);
    int RemoveChannel(const char* device, const char* channel);
    int GetChannelData(const char* device, const char* channel, int* count, double** times, double** values,
                       int* valueType, int* valueSize);
    int SetInterval(double t0, double t1);
    int Commit(int withFormulas);
    void GetStartStopTimes(char* startTime, char* startDate, char* stopTime, char* stopDate, double* startSeconds,
                           double* stopSeconds);
    int AddCompositeFormula(const char* formula, int autoStep, double step);
    int RemoveCompositeFormula(const char* formula);
    int GetDataForFormulas();
    int GetFormulaData(const char* formula, int* count, double** times, double** values);
    void SetTotalLines(int count);
    void AddLine(int id, const char* name, double start, double stop);
    // Names of the lines overlapping the window (page seconds), each followed by
    // a blank; their number, or -1 without a line table.
    int GetLineName(double t0, double t1, std::string& out);
    void SetLine(int index);
    void WriteNamesToFile(std::FILE* file);

    // For tests and the page: what is registered.
    CDeviceInterfaceBase* FindInterface(const char* name);
    // Registered device names in the array's (ascending byte) order.
    std::vector<std::string> GetDeviceNames() const;
    CCompositeFormula* FindFormula(const char* formula);
    int GetLineCount() const;
    // Copies line index of the table; 0 when there is no such line.
    int GetLine(int index, InterfaceArrayLine* line) const;

    // Held by a fetch cycle from its first call until its graphs drop their data.
    void Lock() const { m_lock.lock(); }
    void Unlock() const { m_lock.unlock(); }

private:
    void CopyContents(const CInterfaceArray& other);
    void FreeLines();

    mutable std::recursive_mutex m_lock;
    std::map<std::string, CDeviceInterfaceBase*> m_devices;
    std::map<std::string, CCompositeFormula*> m_formulas;
    int m_lineCount = 0;
    InterfaceArrayLine* m_lines = nullptr;
    int m_type = 0;
};

// Scoped hold of an array's lock for one fetch cycle; a null array holds nothing.
class CInterfaceArrayLock
{
public:
    explicit CInterfaceArrayLock(const CInterfaceArray* array) : m_array(array)
    {
        if (m_array)
            m_array->Lock();
    }
    ~CInterfaceArrayLock()
    {
        if (m_array)
            m_array->Unlock();
    }
    CInterfaceArrayLock(const CInterfaceArrayLock&) = delete;
    CInterfaceArrayLock& operator=(const CInterfaceArrayLock&) = delete;

private:
    const CInterfaceArray* m_array;
};
