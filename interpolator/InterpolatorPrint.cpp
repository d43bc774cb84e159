/*
 * Serves the interpolator's positions to the printing library as named channels. Live,
 * PushPrintPositions hands each engine record to AddPositions, which stores grid values in a
 * locked ring; GetRecord copies them out, turned into longitude and latitude where the channels
 * are geographic. In playback the rows come from the data file, with date and time cut out.
 * RegisterPrintInterface makes whichever kind is needed, DropPrintInterface removes and deletes
 * it, and FillPositionPrintSlot sets up the shifted position as two traces.
 */
#include "InterpolatorPrint.h"

#include "Interpolator.h"
#include "devices/DeviceArray.h"
#include "devices/PrintLibrary.h"
#include "devices/PrintLibraryExports.h"
#include "devices/SurveyContext.h"
#include "interpolator/Collect.h"
#include "interpolator/geodesy/EngineTime.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "interpolator/geodesy/Utm.h"
#include "output/chartprinter/PrintSlotDesc.h"

#include <cmath>
#include <cstring>
#include <ctime>

namespace {

// Entries are stamped in local time, so the UTC offset valid at that very moment is added. The
// whole second serves to look the offset up and the fraction stays in the result: 1500 ms with an
// offset of 7200 s gives 7201.5.
double ToLocalSeconds(double timeMs)
{
    const std::time_t t = static_cast<std::time_t>(std::floor(timeMs / 1000.0));
    std::tm tm{};
    localtime_r(&t, &tm);
    return timeMs / 1000.0 + static_cast<double>(tm.tm_gmtoff);
}

} // namespace

int CInterpolatorPrintInterface::Setup(const std::string& alias, int gridNames, int sensorPoints, int targets,
                                       int capacity, double scale, double falseEasting, double falseNorthing)
{
    if (capacity <= 0 || sensorPoints < 0 || targets < 0)
        return -1;
    // The names stand in the order of an entry's values: x before y in each pair, then the sensor
    // pairs, then the target pairs. AddPositions and GetRecord go by position alone, so a change
    // here must be made there too.
    std::string names = gridNames ? "GPS_EASTING GPS_NORTHING SHIFT_EASTING SHIFT_NORTHING "
                                  : "GPS_LON GPS_LAT SHIFT_LON SHIFT_LAT ";
    char word[64];
    for (int n = 1; n <= sensorPoints; ++n) {
        std::snprintf(word, sizeof word, gridNames ? "EASTING_MAG%d NORTHING_MAG%d " : "LON_MAG%d LAT_MAG%d ", n, n);
        names += word;
    }
    for (int n = 1; n <= targets; ++n) {
        std::snprintf(word, sizeof word, gridNames ? "EASTING_TAR%d NORTHING_TAR%d " : "LON_TAR%d LAT_TAR%d ", n, n);
        names += word;
    }
    SetNameAndChannels(alias, names);
    std::lock_guard lock(m_entriesLock);
    m_points = sensorPoints;
    m_targets = targets;
    m_channels = 4 + 2 * (sensorPoints + targets);
    m_capacity = capacity;
    m_geographic = gridNames ? 0 : 1;
    m_scale = scale;
    m_falseEasting = falseEasting;
    m_falseNorthing = falseNorthing;
    try {
        // All storage is taken here, so AddPositions later writes in place. An entry not yet
        // written reads as -99999999.0, the mark for no position.
        m_entries.assign(static_cast<size_t>(capacity), Entry{});
        for (Entry& e : m_entries)
            e.values.assign(static_cast<size_t>(m_channels), -99999999.0);
    } catch (const std::bad_alloc&) {
        m_entries.clear();
        m_capacity = 0;
        return -1;
    }
    m_next = 0;
    m_wrapped = 0;
    m_firstWritten = -1;
    return 1;
}

int CInterpolatorPrintInterface::AddPositions(int index, const double antennaAndShift[4],
                                              const std::vector<double>& sensors, const std::vector<double>& targets,
                                              double timeMs)
{
    std::lock_guard lock(m_entriesLock);
    if (m_capacity <= 0 || index < 0 || index >= m_capacity)
        return -1;
    Entry& e = m_entries[static_cast<size_t>(index)];
    std::copy(antennaAndShift, antennaAndShift + 4, e.values.begin());
    // A vector that is too short is filled up with the no-position mark, otherwise values from the
    // ring's previous lap would remain in the entry.
    for (int i = 0; i < 2 * m_points; ++i)
        e.values[static_cast<size_t>(4 + i)] = static_cast<size_t>(i) < sensors.size() ? sensors[static_cast<size_t>(i)] : -99999999.0;
    for (int i = 0; i < 2 * m_targets; ++i)
        e.values[static_cast<size_t>(4 + 2 * m_points + i)] =
            static_cast<size_t>(i) < targets.size() ? targets[static_cast<size_t>(i)] : -99999999.0;
    e.time = ToLocalSeconds(timeMs);
    e.set = 1;
    if (m_firstWritten < 0)
        m_firstWritten = index;
    m_next = index + 1;
    if (m_next >= m_capacity) {
        m_next = 0;
        m_wrapped = 1;
    }
    m_lastTime = e.time;
    // The entries follow the magnetometer ring, which was running before the
    // first of them came: the oldest is the first one written until the ring
    // has come round to its own start; one never written holds no time.
    const Entry& after = m_entries[static_cast<size_t>(m_next)];
    // With 2048 entries and the first write at 500, the wrap leaves m_next at 0, which holds no
    // time yet, so entry 500 stays the oldest. Once entry 500 is overwritten, m_next is 501, which
    // has been written, and its time is taken.
    m_firstTime = m_wrapped && after.set ? after.time : m_entries[static_cast<size_t>(m_firstWritten)].time;
    return 0;
}

int CInterpolatorPrintInterface::GetRecord(void* values, double* time, int index)
{
    std::lock_guard lock(m_entriesLock);
    if (m_capacity <= 0 || index < 0 || !values)
        return -1;
    // The window's last index may run past the end of the ring, so the index is folded back: 2054
    // with capacity 2048 is entry 6.
    const Entry& e = m_entries[static_cast<size_t>(index % m_capacity)];
    auto* out = static_cast<double*>(values);
    if (!m_geographic) {
        std::copy(e.values.begin(), e.values.end(), out);
    } else {
        for (int p = 0; p < m_channels / 2; ++p) {
            const double x = e.values[static_cast<size_t>(2 * p)];
            const double y = e.values[static_cast<size_t>(2 * p + 1)];
            double lat = -99999999.0, lon = -99999999.0;
            // The mark is stored unchanged, so an exact comparison finds it. Without this test a
            // missing position would be projected into a false one that no longer carries the
            // mark.
            if (x != -99999999.0 && y != -99999999.0)
                UtmToGeographic(x - m_falseEasting, y - m_falseNorthing, m_scale, lat, lon);
            out[2 * p] = lon;
            out[2 * p + 1] = lat;
        }
    }
    if (time)
        *time = e.time;
    return m_channels;
}

int CInterpolatorPrintInterface::GetStartStopSamples(double start, double stop)
{
    std::lock_guard lock(m_entriesLock);
    // Until the ring wraps, the entries run from 0 to m_next - 1; afterwards all of them count and
    // the oldest is at m_next. The window is searched in this order.
    const int held = m_wrapped ? m_capacity : m_next;
    const int base = m_wrapped ? m_next : 0;
    const int n = SelectWindow(start, stop, held, [&](int i) {
        return m_entries[static_cast<size_t>((base + i) % std::max(m_capacity, 1))].time;
    });
    if (n > 0) {
        // The library asks by ring entry: make the window's indexes absolute.
        m_firstIndex = (base + m_firstIndex) % m_capacity;
        // Not folded, so that the last index never falls below the first when the window crosses
        // the ring's end: first 2045 and n = 10 give 2054.
        m_lastIndex = m_firstIndex + n - 1;
    }
    return n;
}

double CInterpolatorPrintInterface::GetFirstTime()
{
    std::lock_guard lock(m_entriesLock);
    return m_firstTime;
}

double CInterpolatorPrintInterface::GetLastTime()
{
    std::lock_guard lock(m_entriesLock);
    return m_lastTime;
}

int CInterpolatorFileInterface::FindDateTimeColumns(const std::string& alias, const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return -1;
    char header[2048] = {};
    const bool read = std::fgets(header, 2047, f) != nullptr;
    std::fclose(f);
    if (!read)
        return -1;
    std::string h(header);
    while (!h.empty() && (h.back() == '\n' || h.back() == '\r'))
        h.pop_back();
    const size_t date = h.find("DATE");
    const size_t time = date == std::string::npos ? std::string::npos : h.find("TIME", date + 4);
    if (time == std::string::npos)
        return -1;
    // DATE, TIME and whatever lies between them leave the channel list, because GetRecord cuts the
    // same columns out of the rows: "A B DATE TIME C" becomes "A B  C".
    const std::string channels = h.substr(0, date) + h.substr(time + 4);
    if (OpenFile(path) != 1)
        return -1;
    SetNameAndChannels(alias, channels);
    return 1;
}

int CInterpolatorFileInterface::GetRecord(void* values, double* time, int index)
{
    if (!HasWindow() || index < 0 || index >= m_indexSize || !ReadLine(index))
        return -1;
    if (time)
        *time = m_index[index].GetTime();
    // The first slash and the last colon frame the stamp. In "1.5 MM/DD/YY HH:MM:SS.mmm 7.5" the
    // cut begins two characters before the slash and ends seven from the colon, leaving 1.5 and
    // 7.5 to parse. A row without such a stamp yields 0 values.
    const char* slash = std::strchr(m_line, '/');
    const char* colon = std::strrchr(m_line, ':');
    if (!slash || !colon || colon < slash)
        return 0;
    // The date and time run from the month digits to the milliseconds; a line
    // cut short ends the cut at its end.
    const char* from = slash - std::min<std::ptrdiff_t>(2, slash - m_line);
    const size_t len = std::strlen(m_line);
    const char* to = std::min<const char*>(colon + 7, m_line + len);
    std::string rest(m_line, static_cast<size_t>(from - m_line));
    rest.append(to);
    return ParseNumbers(rest.c_str(), static_cast<double*>(values), GetChannelCount());
}

// --- the interpolator's side

void CInterpolator::RegisterPrintInterface(int targets)
{
    CDeviceArray* owner = GetOwner();
    if (!m_engine || m_printInterface || !owner || !IsPrintLibraryLoaded())
        return;
    CDeviceInterfaceBase* created = nullptr;
    if (IsPlaybackMode()) {
        auto* fi = new CInterpolatorFileInterface;
        if (fi->FindDateTimeColumns(m_device.alias, GetDataFileName()) == 1)
            created = fi;
        else
            delete fi;
    } else {
        auto* pi = new CInterpolatorPrintInterface;
        const int grid = !(m_engine->m_gridMode && m_engine->m_geographic);
        // The ring gets the size of the engine's magnetometer ring, since AddPositions is called
        // with that ring's indexes.
        if (pi->Setup(m_device.alias, grid, static_cast<int>(m_posPoints.size()), targets, m_engine->Magn::GetCapacity(),
                      m_engine->m_scaleFactor, m_engine->m_falseEasting, m_engine->m_falseNorthing) == 1)
            created = pi;
        else
            delete pi;
    }
    if (!created)
        return;
    // The interpolator keeps ownership; the library's array gets the bare pointer, which
    // DropPrintInterface must take out again before deleting the object.
    m_printInterface = created;
    if (owner->m_interfaceArray)
        if (auto add = PRINT_EXPORT(AddInterfaceToArray))
            add(owner->m_interfaceArray, created);
}

void CInterpolator::DropPrintInterface()
{
    if (!m_printInterface)
        return;
    CDeviceArray* owner = GetOwner();
    if (owner && owner->m_interfaceArray)
        if (auto fn = PRINT_EXPORT(RemoveDeviceInterface))
            fn(owner->m_interfaceArray, m_device.alias.c_str());
    delete m_printInterface;
    m_printInterface = nullptr;
}

void CInterpolator::PushPrintPositions(int index, const double fixed[4], const std::vector<double>& points,
                                       const std::vector<double>& targets, unsigned int time)
{
    // The cast gives null both when there is no interface and for the file interface of playback,
    // so nothing is stored in either case.
    auto* pi = dynamic_cast<CInterpolatorPrintInterface*>(m_printInterface);
    if (!pi)
        return;
    pi->AddPositions(index, fixed, points, targets, AbsoluteMs(0) + time);
}

// Returns 2, the number of traces, or 0 with the slot left as it was. Searching the channel list
// by word lets one routine serve both the live and the file interface.
int CInterpolator::FillPositionPrintSlot(PrintSlotDesc* slot)
{
    if (!slot || !m_bEnabled || !m_printInterface)
        return 0;
    std::string name, channels;
    m_printInterface->GetNameAndChannels(name, channels);
    if (channels.empty())
        return 0;
    std::string x, y;
    bool grid = false;
    size_t i = 0;
    while (i < channels.size()) {
        while (i < channels.size() && (channels[i] == ' ' || channels[i] == '\t'))
            ++i;
        const size_t start = i;
        while (i < channels.size() && channels[i] != ' ' && channels[i] != '\t')
            ++i;
        const std::string word = channels.substr(start, i - start);
        if (word == "SHIFT_EASTING") {
            x = word;
            grid = true;
        } else if (word == "SHIFT_NORTHING") {
            y = word;
            grid = true;
        } else if (word == "SHIFT_LAT") {
            y = word;
        } else if (word == "SHIFT_LON") {
            x = word;
        }
    }
    if (x.empty() || y.empty())
        return 0;
    auto* tx = new (std::nothrow) PrintTraceDesc;
    auto* ty = new (std::nothrow) PrintTraceDesc;
    if (!tx || !ty) {
        delete tx;
        delete ty;
        return 0;
    }
    tx->Init();
    ty->Init();
    auto copy = [](char* to, size_t size, const std::string& text) {
        std::snprintf(to, size, "%s", text.c_str());
    };
    copy(tx->channel, sizeof tx->channel, x);
    copy(ty->channel, sizeof ty->channel, y);
    copy(tx->device, sizeof tx->device, m_device.alias);
    copy(ty->device, sizeof ty->device, m_device.alias);
    copy(slot->name, sizeof slot->name, m_device.alias);
    slot->type = 1;
    if (grid) {
        slot->digits = 0;
        slot->format = 0;
        copy(ty->name, sizeof ty->name, "fNorth");
        copy(tx->name, sizeof tx->name, "fEast");
    } else {
        slot->digits = 6;
        slot->format = GetSurveyContext().GetSettings().userFlagFormat;
        copy(ty->name, sizeof ty->name, "fLat");
        copy(tx->name, sizeof tx->name, "fLon");
    }
    // The slot owns its traces, so the old ones are deleted before their pointers are overwritten;
    // traceCount must be valid on entry.
    for (int t = 0; t < slot->traceCount; ++t)
        delete slot->traces[t];
    slot->traces[0] = tx;
    slot->traces[1] = ty;
    slot->traceCount = 2;
    return 2;
}
