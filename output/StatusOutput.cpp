/*
 * Sends the latest channel values of chosen devices over a serial port at a fixed period, as text
 * lines or as one binary record. Start opens the port, binds the entries to devices by alias and
 * starts the timer last; a tick then takes the values of the bound entries, formats or packs them
 * and writes them through the watch. Stop joins the tick before it closes the port. m_mutex keeps
 * a tick apart from changes to the entries, so a device can be removed while the output runs. The
 * format checks run the same formatting and packing code as the output.
 */
#include "StatusOutput.h"

#include "devices/Alarm.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "devices/links/ComPort.h"
#include "instruments/timing/TimeSource.h"
#include "output/ChartRecorder.h"
#include "output/SerialOutputWatch.h"
#include "interpolator/geodesy/NumericHelpers.h"
#include "platform/Archive.h"
#include "platform/Format.h"
#include "platform/PeriodicTimer.h"
#include "platform/SerialPort.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>

namespace {

constexpr int kMaxWidth = 64;
constexpr int kMaxPrecision = 30;

std::vector<std::string> SplitWords(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// One conversion of the operator's format, rebuilt from checked parts so that
// nothing the operator typed reaches printf as a format.
struct Conversion
{
    std::string flags;
    int width = -1;
    int precision = -1;
    char letter = 'f';
};

// Walks the format; emits literal runs and conversions. False on a refused piece.
template <class Literal, class Convert>
bool WalkFormat(const std::string& f, Literal literal, Convert convert)
{
    // Each conversion is preceded by its literal run, which may be empty, and the last run follows
    // the loop. Pieces before a refused one have already been emitted, so a caller that must not
    // act on half a format checks it first.
    size_t i = 0;
    std::string run;
    while (i < f.size()) {
        const char c = f[i];
        if (c != '%') {
            run += c;
            ++i;
            continue;
        }
        ++i;
        if (i < f.size() && f[i] == '%') {
            run += '%';
            ++i;
            continue;
        }
        Conversion conv;
        while (i < f.size() && std::strchr("-+ #0", f[i]) && conv.flags.size() < 5)
            conv.flags += f[i++];
        // No digit leaves the default and succeeds. The limit is checked at each digit, so v
        // cannot overflow: with limit 64, "640" is refused at its third digit.
        auto number = [&](int limit, int& out) {
            if (i >= f.size() || !std::isdigit(static_cast<unsigned char>(f[i])))
                return true;
            long v = 0;
            while (i < f.size() && std::isdigit(static_cast<unsigned char>(f[i]))) {
                v = v * 10 + (f[i++] - '0');
                if (v > limit)
                    return false;
            }
            out = static_cast<int>(v);
            return true;
        };
        if (!number(kMaxWidth, conv.width))
            return false;
        if (i < f.size() && f[i] == '.') {
            ++i;
            conv.precision = 0;
            if (!number(kMaxPrecision, conv.precision))
                return false;
        }
        // A length letter is read over and not kept: "%6.2lf" gives width 6, precision 2 and
        // letter f, later rebuilt as "%6.2f".
        if (i < f.size() && f[i] == 'l')
            ++i;
        if (i >= f.size() || !std::strchr("feEgG", f[i]))
            return false;
        conv.letter = f[i++];
        literal(run);
        run.clear();
        convert(conv);
    }
    literal(run);
    return true;
}

// Drops the fraction, then limits the value to lo..hi. The limits keep the cast defined, and NaN
// or an infinity, which has no integer value, gives 0.
long long TruncateClamped(double v, double lo, double hi)
{
    if (!std::isfinite(v))
        return 0;
    v = std::trunc(v);
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
    return static_cast<long long>(v);
}

// Lowest byte first on any host: 0x1234 with size 2 gives 34 12. Bytes above size are cut off.
void PutLE(unsigned char* out, uint64_t v, int size)
{
    for (int b = 0; b < size; ++b)
        out[b] = static_cast<unsigned char>(v >> (8 * b));
}

} // namespace

bool CheckFormatGrammar(const std::string& format, int* conversions)
{
    int n = 0;
    const bool ok = WalkFormat(format, [](const std::string&) {}, [&](const Conversion&) { ++n; });
    if (conversions)
        *conversions = n;
    return ok;
}

int FormatValues(std::string& out, const std::string& format, const double* values, int count)
{
    out.clear();
    if (count < 1 || count > STATUS_MAX_CHANNELS || !values)
        return 0;
    // The whole format is checked before any text is made, so a refused one leaves out empty. More
    // conversions than values are refused, since next would run past the array; surplus values are
    // just not printed.
    int conversions = 0;
    if (!CheckFormatGrammar(format, &conversions) || conversions > count)
        return 0;
    int next = 0;
    WalkFormat(
        format, [&](const std::string& run) { out += run; },
        [&](const Conversion& c) {
            std::string conversion = "%" + c.flags;
            if (c.width >= 0)
                conversion += std::to_string(c.width);
            if (c.precision >= 0)
                conversion += "." + std::to_string(c.precision);
            conversion += c.letter;
            out += Format(conversion.c_str(), values[next++]);
        });
    return static_cast<int>(out.size());
}

int PackBinaryValues(const double* values, int count, const std::string& letters, unsigned char* out, int capacity)
{
    // Each value needs its own letter. 0 means refused, and also nothing to pack; after a refusal
    // out may hold the values packed before it.
    if (count < 0 || static_cast<int>(letters.size()) != count || !out)
        return 0;
    int pos = 0;
    for (int i = 0; i < count; ++i) {
        const double v = values[i];
        int size = 0;
        uint64_t bits = 0;
        switch (letters[static_cast<size_t>(i)]) {
        case 'C': case 'c':
            size = 1;
            // The clamped integer is cut to its lowest byte: 300.7 becomes 300, which is 0x12C,
            // and goes out as 2C; -1 goes out as FF.
            bits = static_cast<uint32_t>(TruncateClamped(v, INT32_MIN, INT32_MAX));
            break;
        case 'S': case 's':
            size = 2;
            bits = static_cast<uint32_t>(TruncateClamped(v, INT32_MIN, INT32_MAX));
            break;
        case 'I': case 'i':
            size = 4;
            bits = static_cast<uint64_t>(TruncateClamped(v, -9.2e18, 9.2e18));
            break;
        case 'F': case 'f': {
            size = 4;
            const float fv = static_cast<float>(v);
            uint32_t u;
            std::memcpy(&u, &fv, 4);
            bits = u;
            break;
        }
        case 'D': case 'd':
            size = 8;
            std::memcpy(&bits, &v, 8);
            break;
        default:
            return 0;
        }
        if (pos + size >= capacity)
            return 0;
        PutLE(out + pos, bits, size);
        pos += size;
    }
    return pos;
}

int ParseBinaryHeader(unsigned char bytes[4], const std::string& text)
{
    unsigned int v[4] = {};
    // Four hexadecimal numbers set apart by blanks. Fewer leave bytes as they were; a larger
    // number keeps its lowest byte, so 1FF gives FF.
    if (std::sscanf(text.c_str(), "%x%x%x%x", &v[0], &v[1], &v[2], &v[3]) < 4)
        return 0;
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(v[i]);
    return 1;
}

namespace {
// Word count of a channel text, -1 from the 100th word on.
int CountChannelWords(const std::string& text)
{
    const size_t n = SplitWords(text).size();
    return n >= static_cast<size_t>(STATUS_MAX_CHANNELS) ? -1 : static_cast<int>(n);
}
} // namespace

int CheckAsciiFormat(const std::string& channelText, const std::string& format)
{
    const int n = CountChannelWords(channelText);
    if (n < 0)
        return 0;
    int conversions = 0;
    if (!CheckFormatGrammar(format, &conversions) || conversions > n)
        return 0;
    // Prints the test values 0, 1, 2 and so on and reads the text back, which must yield as many
    // numbers as there are channels. For two channels "%.0f %.0f" gives "0 1" and passes, but
    // "%.0f%.0f" gives "01", one number, and fails.
    std::vector<double> test(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i)
        test[static_cast<size_t>(i)] = i;
    std::string text;
    if (n > 0)
        FormatValues(text, format, test.data(), n);
    double parsed[STATUS_MAX_CHANNELS];
    return ParseNumbers(text.c_str(), parsed, STATUS_MAX_CHANNELS) == n ? 1 : 0;
}

int CheckBinaryFormat(const std::string& channelText, const std::string& letters)
{
    const int n = CountChannelWords(channelText);
    if (n < 0)
        return 0;
    std::vector<double> test(static_cast<size_t>(n) + 1);
    for (int i = 0; i < n; ++i)
        test[static_cast<size_t>(i)] = i;
    unsigned char work[STATUS_RECORD_SIZE];
    return PackBinaryValues(test.data(), n, letters, work, STATUS_RECORD_SIZE) != 0 ? 1 : 0;
}

CStatusData::CStatusData(CDevice* device, const std::string& channelText, const std::string& format)
    : m_device(device), m_format(format)
{
    if (device)
        m_alias = device->GetAlias();
    for (const std::string& w : SplitWords(channelText)) {
        if (m_channels.size() >= static_cast<size_t>(STATUS_STORED_CHANNELS))
            break;
        // Text that is no number becomes 0, which TakeEntryValues reports as the missing value,
        // since channels count from 1.
        m_channels.push_back(std::atoi(w.c_str()));
    }
}

int CStatusData::GetChannels(int& count, int* channels, int capacity, std::string& format,
                             size_t formatCapacity) const
{
    if (m_format.empty() || !channels || m_format.size() > formatCapacity)
        return 0;
    // Only the first capacity numbers are used; the rest stay stored.
    count = std::min(static_cast<int>(m_channels.size()), std::max(capacity, 0));
    for (int i = 0; i < count; ++i)
        channels[i] = m_channels[static_cast<size_t>(i)];
    format = m_format;
    return 1;
}

int CStatusData::GetChannelText(int& count, std::string& text, size_t textCapacity, std::string& format,
                                size_t formatCapacity) const
{
    text.clear();
    count = static_cast<int>(m_channels.size());
    if (m_format.size() > formatCapacity)
        return 0;
    format = m_format;
    for (int c : m_channels) {
        const std::string word = std::to_string(c) + " ";
        // Room is kept for a terminating zero: "1 5 " needs a capacity of 5. On failure text holds
        // the numbers that fitted.
        if (text.size() + word.size() >= textCapacity)
            return 0;
        text += word;
    }
    return 1;
}

CStatusOutput::CStatusOutput() = default;

CStatusOutput::~CStatusOutput()
{
    Stop();
}

bool CStatusOutput::IsRunning() const
{
    return m_timer && m_timer->IsRunning();
}

// Looks devices up by alias; the first match wins. An entry without a match keeps the pointer it
// had, which is null after loading, and unbound entries are skipped by the ticks. No lock is
// taken: Start calls this after Stop has joined the old ticks and before the new ones begin.
void CStatusOutput::BindEntries()
{
    if (!m_owner)
        return;
    for (auto& e : m_entries) {
        for (int i = 0; i < m_owner->GetDeviceCount(); ++i) {
            CDevice* d = m_owner->GetDevice(i);
            if (d && d->GetAlias() == e->m_alias) {
                e->m_device = d;
                break;
            }
        }
    }
}

int CStatusOutput::Start()
{
    if (IsReinterpolating())
        return 0;
    if (!m_enabled)
        return 0;
    // A running output is ended first, since port, watch and recorder channel are made anew. The
    // timer starts last because a tick may use all of them at once.
    Stop();
    m_port = OpenComPort(m_portIndex, m_baudRate, 0, 1, 8, 2048, 10, m_recordMode == 0 ? 1 : 0);
    if (!m_port) {
        AfxMessageBox(Format("Can not open port %d at baud rate %d for status output.\nStatus output is disabled",
                             m_portIndex + 1, m_baudRate),
                      MB_ICONEXCLAMATION);
        m_enabled = 0;
        return 0;
    }
    m_watch = std::make_unique<CSerialOutputWatch>("STATUS OUTPUT COM" + std::to_string(m_portIndex + 1));
    m_watch->CreateWindow();
    CreateRecorderChannel();
    BindEntries();
    ParseBinaryHeader(m_headerBytes, m_header);
    if (!m_timer)
        m_timer = std::make_unique<CPeriodicTimer>();
    const DWORD period = static_cast<DWORD>(std::max(m_periodMs, 1));
    if (!m_timer->Start(period, [this] { WriteRecord(); })) {
        ReleaseRecorderChannel();
        ClosePort(m_port);
        m_port = nullptr;
        m_watch.reset();
        return 0;
    }
    return 1;
}

int CStatusOutput::Stop()
{
    // m_mutex must not be held while the timer stops: the tick being joined takes it, and both
    // would wait for ever. The result tells whether a timer was running; a port left open without
    // one is closed too.
    const bool running = IsRunning();
    if (running) {
        // Joins a running tick, so the port closes after the last write.
        m_timer->Stop();
        ReleaseRecorderChannel();
    }
    if (m_port) {
        ClosePort(m_port);
        m_port = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_watch.reset();
    }
    return running ? 1 : 0;
}

int CStatusOutput::RemoveDevice(CDevice* device)
{
    // The lock waits out a tick in progress, which may be reading the device; once this returns no
    // entry points to it. Several entries may name the same device, so the walk goes on to the
    // end.
    std::lock_guard<std::mutex> lock(m_mutex);
    int removed = 0;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // An entry not yet bound names its device by alias.
        const bool named = !(*it)->m_device && device && (*it)->m_alias == device->GetAlias();
        if ((*it)->m_device == device || named) {
            it = m_entries.erase(it);
            removed = 1;
        } else {
            ++it;
        }
    }
    return removed;
}

bool CStatusOutput::TakeEntryValues(CStatusData& entry, EntryTake& take)
{
    static_assert(sizeof take.kinds / sizeof take.kinds[0] == CLatestValues::TYPE_COUNTERS);
    CDevice* d = entry.m_device;
    take.storeCount = 0;
    take.hasKinds = false;
    int deviceCount = 0;
    if (CLatestValues* lv = d->GetLatestValues()) {
        int countsValid = 0;
        if (lv->Take(STATUS_MAX_CHANNELS, m_latest, nullptr, &take.storeCount, &countsValid, take.kinds) < 0) {
            take.storeCount = 0;
            countsValid = 0;
        }
        take.hasKinds = countsValid != 0;
        deviceCount = std::min(lv->GetSize(), STATUS_MAX_CHANNELS);
    }
    take.alarmLevel = d->GetAlarmWindow() ? d->GetAlarmWindow()->CountLines() : 0;
    int channels[STATUS_MAX_CHANNELS];
    if (!entry.GetChannels(take.channelCount, channels, STATUS_MAX_CHANNELS, take.format, STATUS_RECORD_SIZE))
        return false;
    take.values.clear();
    // A channel the device does not have reports the missing value, never a
    // value left over from another entry's take.
    for (int i = 0; i < take.channelCount; ++i) {
        const int c = channels[i];
        take.values.push_back(c >= 1 && c <= deviceCount ? m_latest[c - 1] : STATUS_MISSING_VALUE);
    }
    return true;
}

template <class Use>
bool CStatusOutput::ForEachTake(Use use)
{
    // m_mutex must be held. One take serves all entries, and use may change it, as values and
    // format are replaced for the next one. Unbound entries and those without a format are passed
    // over; only a false from use ends the walk early.
    EntryTake take;
    for (auto& e : m_entries)
        if (e->m_device && TakeEntryValues(*e, take) && !use(take))
            return false;
    return true;
}

int CStatusOutput::CreateRecorderChannel()
{
    if (m_recorderChannel)
        return 1;
    if (!m_owner || !m_owner->m_recorderObject)
        return 0;
    IRecorderChannel* channel = nullptr;
    if (m_owner->m_recorderObject->CreateChannel("Status", 1, 0, 0, 100.0, m_periodMs + 5000, &channel) < 0 ||
        !channel)
        return 0;
    m_recorderChannel = channel;
    return m_owner->m_lightBarInterface && m_owner->m_lightBarInterface->Refresh() >= 0 ? 1 : 0;
}

int CStatusOutput::ReleaseRecorderChannel()
{
    if (!m_recorderChannel)
        return 0;
    m_recorderChannel->Release();
    m_recorderChannel = nullptr;
    return m_owner && m_owner->m_lightBarInterface && m_owner->m_lightBarInterface->Refresh() >= 0 ? 1 : 0;
}

void CStatusOutput::WriteRecord()
{
    // WriteRecordLocked gives m_mutex back before IsPortDown takes it again; held across both, the
    // tick would block itself. The recorder gets its sample, a plain 0 with the current time, only
    // for a tick whose output went.
    const bool produced = WriteRecordLocked();
    if (!m_recorderChannel)
        return;
    // The light shows a port that is down, not merely the ticks that stopped.
    m_recorderChannel->SetState(IsPortDown() ? 1 : 0);
    if (produced) {
        TimeStamp now;
        GetTimeStamp(now);
        const double zero = 0.0;
        m_recorderChannel->AddSample(TimeStampToMs(now), 1, &zero);
    }
}

bool CStatusOutput::IsPortDown() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_watch && m_watch->IsDown();
}

bool CStatusOutput::WriteBytes(const char* bytes, int count)
{
    if (m_recordMode == 0)
        return m_watch->WriteText(m_port, bytes);
    // A binary record holds zero bytes: it goes to the port as it is.
    if (!m_watch->Ready([port = m_port] { return ReopenComPort(port) == 1; }))
        return false;
    // A negative result is a failed port and marks it down. A short write loses this record but
    // leaves the port up, so the next tick writes again.
    const int n = m_port->handle->Write(bytes, static_cast<size_t>(count), COM_WRITE_WAIT_MS);
    if (n >= 0 && n != count)
        Trace("Status output: short write on COM%d\n", m_portIndex + 1);
    m_watch->Written(n >= 0);
    return n == count;
}

bool CStatusOutput::WriteRecordLocked()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_port)
        return false;
    if (m_recordMode == 0) {
        // Becomes the result of the last line tried: the walk ends at the first that did not go,
        // and with no usable entry it stays false.
        bool produced = false;
        ForEachTake([&](const EntryTake& t) {
            std::string line;
            if (t.channelCount > 0)
                FormatValues(line, t.format, t.values.data(), t.channelCount);
            if (t.hasKinds)
                line += Format(" %d %ld %d %d %d %d %d\r\n", t.storeCount, t.alarmLevel, t.kinds[0], t.kinds[1],
                               t.kinds[2], t.kinds[3], t.kinds[4]);
            else
                line += Format(" %d %ld\r\n", t.storeCount, t.alarmLevel);
            // A tick counts only when its lines went; a port that failed takes no more of them.
            produced = WriteBytes(line.c_str(), static_cast<int>(line.size()));
            return produced;
        });
        return produced;
    }
    unsigned char record[STATUS_RECORD_SIZE] = {};
    std::memcpy(record, m_headerBytes, 4);
    // Bytes 0 to 3 hold the header and 4 and 5 the length, filled in once it is known, so the
    // values start at 6.
    int pos = 6;
    const bool packed = ForEachTake([&](EntryTake& t) {
        // Store count and alarm level follow the channel values as 16-bit numbers, then the five
        // kinds when valid. With format FF that is 8 + 4 + 10 = 22 bytes, so a record with this
        // entry alone is 28 long. A format whose letters do not match the channels in number makes
        // the packing return 0.
        std::string letters = t.format + "SS";
        t.values.push_back(t.storeCount);
        t.values.push_back(static_cast<double>(t.alarmLevel));
        if (t.hasKinds) {
            for (int k : t.kinds)
                t.values.push_back(k);
            letters += "SSSSS";
        }
        const int n = PackBinaryValues(t.values.data(), static_cast<int>(t.values.size()), letters, record + pos,
                                       STATUS_RECORD_SIZE - pos);
        pos += n;
        return n != 0;
    });
    if (!packed)
        return false; // the whole record of this tick is suppressed
    if (m_entries.empty() || !m_port->handle)
        return false;
    // The length counts the header and itself, low byte first: 300 gives 2C 01.
    record[4] = static_cast<unsigned char>(pos & 0xFF);
    record[5] = static_cast<unsigned char>(pos >> 8);
    return WriteBytes(reinterpret_cast<const char*>(record), pos);
}

void CStatusOutput::Serialize(CArchive& ar)
{
    // Loading must read the fields in the order they are stored here. The leading 1 is the record
    // version, which LoadRecordVersion takes up again.
    if (ar.IsStoring()) {
        ar << 1 << m_enabled << m_portIndex << m_baudIndex << m_baudRate << m_periodMs << m_recordMode << m_header;
        ar << static_cast<int>(m_entries.size());
        for (const auto& e : m_entries) {
            std::string channels;
            for (int c : e->m_channels)
                channels += std::to_string(c) + " ";
            ar << e->m_alias << channels << e->m_format;
        }
        return;
    }
    LoadRecordVersion(ar, 1, 1);
    ar >> m_enabled >> m_portIndex >> m_baudIndex >> m_baudRate >> m_periodMs >> m_recordMode >> m_header;
    ParseBinaryHeader(m_headerBytes, m_header);
    int n = 0;
    ar >> n;
    if (n < 0)
        AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.clear();
    for (int i = 0; i < n; ++i) {
        std::string alias, channels, format;
        ar >> alias >> channels >> format;
        // A loaded entry has no device yet, so its alias is set by hand and Start binds it later.
        // The constructor splits the stored text, such as "1 5 12 ", into numbers again.
        auto e = std::make_unique<CStatusData>(nullptr, channels, format);
        e->m_alias = alias;
        m_entries.push_back(std::move(e));
    }
}
