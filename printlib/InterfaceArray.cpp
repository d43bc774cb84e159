/*
 * Ties together the device interfaces, the formulas over their channels and the table of survey
 * lines, all behind one recursive lock. Devices are only referred to, while formulas and the line
 * table are owned and freed here. Data is fetched in steps: add channels or formulas, set the
 * interval, take the buffers with GetChannelData or GetDataForFormulas, then Commit, after which
 * buffers and formula results can be read. Public methods call each other with the lock already
 * held, so it has to be recursive.
 */
#include "InterfaceArray.h"

#include "CompositeFormula.h"
#include "PageTime.h"
#include "devices/DeviceInterface.h"
#include "platform/DataFileIndex.h"

#include <algorithm>
#include <cstring>
#include <new>

using Guard = std::lock_guard<std::recursive_mutex>;

std::string LineListEntry(const InterfaceArrayLine& line)
{
    char t0[16] = {}, d0[16] = {}, t1[16] = {}, d1[16] = {};
    FormatTimeDate(line.start, t0, d0);
    FormatTimeDate(line.stop, t1, d1);
    // The name field need not end in a zero.
    char text[200];
    // The precision limits the read to the field's own size, so a name filling the whole field
    // does not run on into the next member.
    std::snprintf(text, sizeof text, "Line %.*s START: %s %s  STOP: %s %s", static_cast<int>(sizeof line.name),
                  line.name, t0, d0, t1, d1);
    return text;
}

CInterfaceArray::CInterfaceArray() = default;

CInterfaceArray::CInterfaceArray(const CInterfaceArray& other)
{
    // Only the source is locked, since nobody else can know the object being built yet.
    Guard theirs(other.m_lock);
    CopyContents(other);
}

CInterfaceArray& CInterfaceArray::operator=(const CInterfaceArray& other)
{
    // Without this test Clear would empty the source before it is copied.
    if (this == &other)
        return *this;
    // Both locks are taken together without deadlock, even when another thread assigns the same
    // two arrays the other way round.
    std::scoped_lock both(m_lock, other.m_lock);
    Clear();
    CopyContents(other);
    return *this;
}

// The caller holds the locks, and this array must be empty: a formula whose key was already
// present would not be stored, and its copy would be lost.
void CInterfaceArray::CopyContents(const CInterfaceArray& other)
{
    // Copies pointers only, so both arrays then refer to the same interfaces.
    m_devices = other.m_devices;
    // Formulas are duplicated because each array deletes its own; sharing them would free them
    // twice.
    for (const auto& [key, formula] : other.m_formulas)
        m_formulas.emplace(key, new CCompositeFormula(*formula));
    m_type = other.m_type;
    if (other.m_lines && other.m_lineCount > 0) {
        m_lines = new (std::nothrow) InterfaceArrayLine[other.m_lineCount];
        // The count is set only once the table exists, so a failed allocation leaves an empty
        // table and not a count without lines.
        if (m_lines) {
            std::copy_n(other.m_lines, other.m_lineCount, m_lines);
            m_lineCount = other.m_lineCount;
        }
    }
}

CInterfaceArray::~CInterfaceArray()
{
    Clear();
    m_lineCount = 0;
}

void CInterfaceArray::SetType(int type)
{
    Guard g(m_lock);
    m_type = type;
}

int CInterfaceArray::GetType() const
{
    Guard g(m_lock);
    return m_type;
}

int CInterfaceArray::AddInterface(CDeviceInterfaceBase* deviceInterface)
{
    if (!deviceInterface)
        return -1;
    std::string names[3];
    std::string message;
    // The interface is asked for its names before the lock is taken. The first of the three
    // becomes its key, and an interface that cannot name itself is not registered.
    if (deviceInterface->GetNames(3, names, message) != 1)
        return -1;
    Guard g(m_lock);
    // An interface replaced under its name is only dropped: every interface
    // belongs to the device or flag list that registered it, which deletes it
    // itself when it goes.
    m_devices[names[0]] = deviceInterface;
    return 1;
}

int CInterfaceArray::RemoveDevice(const char* name)
{
    Guard g(m_lock);
    // A null name is looked up as the empty name, because a string cannot be built from null.
    auto it = m_devices.find(name ? name : "");
    if (it == m_devices.end())
        return -1;
    // Drops the entry only; the interface lives on with its owner.
    m_devices.erase(it);
    return 1;
}

// Takes no lock, so callers must hold it. Pointer and count are reset together, which keeps the
// table consistent if a later allocation fails.
void CInterfaceArray::FreeLines()
{
    delete[] m_lines;
    m_lines = nullptr;
    m_lineCount = 0;
}

void CInterfaceArray::Clear()
{
    Guard g(m_lock);
    m_devices.clear();
    for (auto& [key, formula] : m_formulas)
        delete formula;
    m_formulas.clear();
    FreeLines();
}

// The lock ends with this call, but the pointer is used after it. A caller that must keep the
// device from being removed meanwhile holds the array's lock around both, as AddChannel does.
CDeviceInterfaceBase* CInterfaceArray::FindInterface(const char* name)
{
    Guard g(m_lock);
    auto it = m_devices.find(name ? name : "");
    return it == m_devices.end() ? nullptr : it->second;
}

int CInterfaceArray::GetLine(int index, InterfaceArrayLine* line) const
{
    Guard g(m_lock);
    if (!line || !m_lines || index < 0 || index >= m_lineCount)
        return 0;
    *line = m_lines[index];
    return 1;
}

// Returns a copy, so the caller can go through the names while devices come and go; a name may
// then no longer be found.
std::vector<std::string> CInterfaceArray::GetDeviceNames() const
{
    Guard g(m_lock);
    std::vector<std::string> names;
    for (const auto& entry : m_devices)
        names.push_back(entry.first);
    return names;
}

int CInterfaceArray::AddChannel(const char* device, const char* channel)
{
    Guard g(m_lock);
    CDeviceInterfaceBase* d = FindInterface(device);
    return d ? d->AddChannel(channel ? channel : "") : -1;
}

int CInterfaceArray::RemoveChannel(const char* device, const char* channel)
{
    Guard g(m_lock);
    CDeviceInterfaceBase* d = FindInterface(device);
    return d ? d->RemoveChannel(channel ? channel : "") : -1;
}

int CInterfaceArray::GetChannelData(const char* device, const char* channel, int* count, double** times,
                                    double** values, int* valueType, int* valueSize)
{
    Guard g(m_lock);
    CDeviceInterfaceBase* d = FindInterface(device);
    if (!d) {
        // An unknown device gives count 0 and null pointers, so callers need not clear them. The
        // value type and size are left as they were.
        if (count)
            *count = 0;
        if (times)
            *times = nullptr;
        if (values)
            *values = nullptr;
        return -1;
    }
    // The pointer type promises doubles, but the device decides what it holds; the caller has to
    // check type and size before reading values.
    return d->GetChannelData(channel ? channel : "", count, times, reinterpret_cast<void**>(values), valueType,
                             valueSize);
}

int CInterfaceArray::SetInterval(double t0, double t1)
{
    Guard g(m_lock);
    for (auto& [name, d] : m_devices)
        d->SetInterval(t0, t1);
    return 1;
}

int CInterfaceArray::Commit(int withFormulas)
{
    Guard g(m_lock);
    // Devices go first, because the formulas resample from the term buffers that this step fills.
    // GetDataForFormulas must have collected those buffers before.
    for (auto& [name, d] : m_devices)
        d->Commit();
    if (withFormulas)
        for (auto& [key, f] : m_formulas)
            f->Resample();
    return 1;
}

void CInterfaceArray::GetStartStopTimes(char* startTime, char* startDate, char* stopTime, char* stopDate,
                                        double* startSeconds, double* stopSeconds)
{
    double start = 0, stop = 0;
    {
        Guard g(m_lock);
        // Becomes true at the first device with a real span. Devices with first and last times of
        // 0 and 0, 100 and 200, 150 and 300 give 0 to 0, then 100 to 200, then 100 to 300.
        bool spanFound = false;
        for (auto& [name, d] : m_devices) {
            const double first = d->GetFirstTime();
            const double last = d->GetLastTime();
            if (!spanFound) {
                start = first;
                stop = last;
                spanFound = first != last;
            } else if (first != last) {
                // A device without data yet would pull the span back to its zero.
                start = std::min(start, first);
                stop = std::max(stop, last);
            }
        }
    }
    // Works on the local totals after the lock is released. A time of zero or less gives empty
    // texts, which is how a caller sees that there is no data.
    auto put = [](double t, char* time, char* date) {
        if (t <= 0) {
            if (time)
                time[0] = 0;
            if (date)
                date[0] = 0;
            return;
        }
        char tt[16], dd[16];
        FormatTimeDate(t, tt, dd);
        if (time)
            std::memcpy(time, tt, 9);
        if (date)
            std::memcpy(date, dd, 9);
    };
    put(start, startTime, startDate);
    put(stop, stopTime, stopDate);
    if (startSeconds)
        *startSeconds = start;
    if (stopSeconds)
        *stopSeconds = stop;
}

CCompositeFormula* CInterfaceArray::FindFormula(const char* formula)
{
    Guard g(m_lock);
    // Blanks are removed as they were when the key was stored, so differently spaced texts of one
    // formula find the same entry.
    auto it = m_formulas.find(CCompositeFormula::WithoutBlanks(formula));
    return it == m_formulas.end() ? nullptr : it->second;
}

int CInterfaceArray::AddCompositeFormula(const char* formula, int autoStep, double step)
{
    const std::string key = CCompositeFormula::WithoutBlanks(formula);
    Guard g(m_lock);
    // A known formula only gets the new step settings. Its channels are not added a second time,
    // and its results change at the next resample.
    if (auto it = m_formulas.find(key); it != m_formulas.end()) {
        it->second->m_step = step;
        it->second->m_autoStep = autoStep;
        return 1;
    }
    auto* f = new (std::nothrow) CCompositeFormula;
    if (!f)
        return -1;
    // A text that does not parse is dropped before any channel is registered, so failure leaves
    // the array as it was.
    if (f->Parse(formula, autoStep, step) != 1) {
        delete f;
        return -1;
    }
    for (std::size_t i = 0; i < f->m_devices.size(); ++i)
        AddChannel(f->m_devices[i].c_str(), f->m_channels[i].c_str());
    m_formulas.emplace(key, f);
    return 1;
}

int CInterfaceArray::RemoveCompositeFormula(const char* formula)
{
    Guard g(m_lock);
    auto it = m_formulas.find(CCompositeFormula::WithoutBlanks(formula));
    if (it == m_formulas.end())
        return -1;
    CCompositeFormula* f = it->second;
    // One removal per term, matching the one addition per term made when the formula was added.
    for (std::size_t i = 0; i < f->m_devices.size(); ++i)
        RemoveChannel(f->m_devices[i].c_str(), f->m_channels[i].c_str());
    delete f;
    m_formulas.erase(it);
    return 1;
}

int CInterfaceArray::GetDataForFormulas()
{
    Guard g(m_lock);
    for (auto& [key, f] : m_formulas) {
        // The three lists are rebuilt in step with m_devices, so index i means the same term in
        // all of them. A term whose device is missing still gets an entry, count 0 and null, which
        // keeps the later terms aligned.
        f->m_termCounts.clear();
        f->m_termTimes.clear();
        f->m_termValues.clear();
        for (std::size_t i = 0; i < f->m_devices.size(); ++i) {
            int count = 0;
            double* times = nullptr;
            double* values = nullptr;
            int type = 0, size = 0;
            GetChannelData(f->m_devices[i].c_str(), f->m_channels[i].c_str(), &count, &times, &values, &type,
                           &size);
            f->m_termCounts.push_back(count);
            f->m_termValues.push_back(values);
            f->m_termTimes.push_back(times);
        }
    }
    return 1;
}

// Hands out the formula's own arrays, not copies. They can be replaced by the next resample and go
// when the formula is removed, so read them under the array's lock.
int CInterfaceArray::GetFormulaData(const char* formula, int* count, double** times, double** values)
{
    Guard g(m_lock);
    CCompositeFormula* f = FindFormula(formula);
    if (!f)
        return -1;
    if (count)
        *count = f->m_resultCount;
    if (times)
        *times = f->m_resultTimes.get();
    if (values)
        *values = f->m_resultValues.get();
    return 1;
}

void CInterfaceArray::SetTotalLines(int count)
{
    Guard g(m_lock);
    FreeLines();
    if (count < 1)
        return;
    m_lines = new (std::nothrow) InterfaceArrayLine[count];
    if (!m_lines)
        return;
    // An id of -1 marks a free slot, which AddLine looks for.
    for (int i = 0; i < count; ++i)
        m_lines[i] = InterfaceArrayLine{-1, {}, 0.0, 0.0};
    // This is the number of slots, filled or not, so GetLineCount also counts lines still to be
    // added.
    m_lineCount = count;
}

int CInterfaceArray::GetLineCount() const
{
    Guard g(m_lock);
    return m_lineCount;
}

void CInterfaceArray::AddLine(int id, const char* name, double start, double stop)
{
    Guard g(m_lock);
    if (!m_lines || m_lineCount <= 0)
        return;
    for (int i = 0; i < m_lineCount; ++i) {
        InterfaceArrayLine& line = m_lines[i];
        // The first free slot is taken, so lines keep the order in which they were added; once the
        // table is full, further lines are ignored. A line added with id -1 would still count as
        // free and be overwritten by the next.
        if (line.id != -1)
            continue;
        line.id = id;
        // A name too long for the field is cut and still ends in a zero.
        std::snprintf(line.name, sizeof line.name, "%s", name ? name : "");
        line.start = start;
        line.stop = stop;
        return;
    }
}

// Collects the names of the lines that overlap t0 to t1, each followed by a blank, and returns how
// many there were. 0 means no overlap, -1 that there is no table.
int CInterfaceArray::GetLineName(double t0, double t1, std::string& out)
{
    Guard g(m_lock);
    out.clear();
    if (m_lineCount < 1 || !m_lines)
        return -1;
    // Line times are data seconds while t0 and t1 are page seconds, so each is converted through
    // its date and time texts, cut to eight characters.
    auto pageSeconds = [](double t) {
        char time[16], date[16];
        FormatTimeDate(t, time, date);
        time[8] = date[8] = 0;
        return DateTimeToSeconds(date, time);
    };
    int found = 0;
    for (int i = 0; i < m_lineCount; ++i) {
        const double s0 = pageSeconds(m_lines[i].start);
        const double s1 = pageSeconds(m_lines[i].stop);
        // The strict comparison leaves out lines that only touch the window: for 100 to 200, a
        // line from 150 to 300 counts (150 < 200) and one from 200 to 300 does not. Free slots
        // start and stop at the same time, so they can never match.
        if (std::max(t0, s0) < std::min(t1, s1)) {
            out += m_lines[i].name;
            out += ' ';
            ++found;
        }
    }
    return found;
}

void CInterfaceArray::SetLine(int index)
{
    Guard g(m_lock);
    if (!m_lines || m_lineCount <= 0 || index < 0 || index >= m_lineCount)
        return;
    for (auto& [name, d] : m_devices)
        d->SetLine(m_lines[index].start, m_lines[index].stop);
}

void CInterfaceArray::WriteNamesToFile(std::FILE* file)
{
    if (!file)
        return;
    Guard g(m_lock);
    std::fprintf(file, "%d\n", static_cast<int>(m_devices.size()));
    for (auto& [key, d] : m_devices) {
        std::string names[3];
        std::string message;
        if (d->GetNames(3, names, message) != 1)
            names[0] = names[1] = names[2] = "";
        std::fprintf(file, "%s\n%s\n%s\n", names[0].c_str(), names[1].c_str(), names[2].c_str());
    }
}
