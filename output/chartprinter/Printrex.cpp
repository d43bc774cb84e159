/*
 * Moves the chart printer's bytes over the parallel port and starts and stops the thread that
 * plots on it. BeginPlotting sets up the pin table and flags, then InitPrinterPort opens the port,
 * without which SendByte and the raster transfers return 0. Pin access goes through WiredPin to a
 * register bit, and writes build on m_shadow, so changing one pin keeps the others. The port lock
 * is recursive because transfers nest: SendToEpson holds it while it calls IsOnline,
 * SendEventMarks and FastSendBytes.
 */
#include "Printrex.h"

#include "output/chartprinter/ParallelPortPins.h"
#include "output/chartprinter/PrintTimeout.h"
#include "devices/SurveyContext.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <chrono>
#include <system_error>

std::atomic<int> g_nPrinterInitCount{0};

namespace {

constexpr std::uint8_t kInterruptEnable = 0x10;
constexpr std::uint8_t kStrobe = 0x01;
constexpr std::uint8_t kBusy = 0x80;
constexpr int kPinStrobe = 1;
constexpr int kPinBusy = 11;
constexpr int kPinPaperEnd = 12;
constexpr int kPinSelect = 13;
constexpr int kPinInitialize = 16;
constexpr int kRasterByteTimeoutMs = 1000;
constexpr int kSelectTimeoutMs = 2000;

// Finds the table row of a connector pin numbered from 1, or null for a pin that is neither input
// nor output. The offset test keeps the row's register between data and control, which callers
// rely on when they index m_shadow with it.
const ParallelPortPin* WiredPin(int pin)
{
    if (pin < 1 || pin > PARALLEL_PORT_PIN_COUNT)
        return nullptr;
    const ParallelPortPin& row = g_ParallelPortPins[pin - 1];
    if (row.direction != PIN_OUTPUT && row.direction != PIN_INPUT)
        return nullptr;
    const int offset = row.reg - GetParallelPortPinBase();
    return offset >= PARALLEL_DATA && offset <= PARALLEL_CONTROL ? &row : nullptr;
}

} // namespace

// A model number outside 0 to 5 gets row 0. Bytes per line are dots divided by 8, as in 1728 / 8 =
// 216; a changed row must keep that, because SendRasterRows sizes its transfer by it.
const CPrintrex::ModelValues& CPrintrex::GetModelValues(int model)
{
    static const ModelValues table[6] = {
        {1728, 216, 1000}, {2368, 296, 2000}, {960, 120, 2000},
        {960, 120, 2000},  {1568, 196, 2000}, {1568, 196, 2000},
    };
    return table[model >= 0 && model < 6 ? model : 0];
}

CPrintrex::CPrintrex() : CPrint2Epson(5000) { ApplyDerived(); }

CPrintrex::~CPrintrex()
{
    m_bRun = 0;
    // A thread that outlived StopPlotting's bound is waited for here: destroying
    // it while it runs would end the program.
    if (m_thread.joinable())
        m_thread.join();
    // The print thread sends through the overridden SendToEpson and this port, so it has to end
    // before the port is deleted and the members go.
    StopPrintThread();
    std::lock_guard lock(m_portLock);
    HwDeletePort(m_hPort);
    m_hPort = nullptr;
}

void CPrintrex::SetModel(int model, bool loaded)
{
    m_nModel = model;
    m_loadedModel = loaded;
    if (IsEpsonModel(model))
        ResetLine(model);
}

void CPrintrex::BeginPlotting()
{
    {
        std::lock_guard lock(m_portLock);
        SetupParallelPortPins(m_nPortAddress);
    }
    m_bRun = 1;
    ResetLine(-1);
    m_bEpsonPaperOut = 0;
    // Until SendToEpson has probed the printer, IsOnline(0) and IsPaperOut(0) answer from these
    // flags; an offline flag left from the last run would end an Epson plot at its start.
    m_bEpsonOnline = 1;
    m_lastCode = 0;
}

int CPrintrex::StartPlotting()
{
    {
        std::lock_guard lock(m_endLock);
        // A thread left over from a stop that timed out still owns the printer.
        if (!m_threadEnded)
            return m_bPlotting.load();
    }
    // The old thread has finished but may still be joinable, and assigning to a joinable
    // std::thread ends the program.
    if (m_thread.joinable())
        m_thread.join();
    BeginPlotting();
    {
        std::lock_guard lock(m_endLock);
        // Set before the thread starts, because PlotLoop sets it back to true and may do so at
        // once.
        m_threadEnded = false;
    }
    m_bPlotting = 1;
    try {
        m_thread = std::thread([this] { PlotLoop(); });
    } catch (const std::system_error&) {
        std::lock_guard lock(m_endLock);
        m_threadEnded = true;
        m_bPlotting = 0;
        return 0;
    }
    // The thread may already have ended (no port): it was started all the same.
    return 1;
}

int CPrintrex::StopPlotting()
{
    m_bRun = 0;
    bool ended;
    {
        std::unique_lock lock(m_endLock);
        ended = m_endCv.wait_for(lock, std::chrono::milliseconds(10000), [this] { return m_threadEnded; });
    }
    if (ended) {
        if (m_thread.joinable())
            m_thread.join();
    } else {
        AfxMessageBox("Can't Stop the Plotting Thread. Killing it");
    }
    m_bPlotting = 0;
    SetPrinterPortInUse(0);
    return 1;
}

void CPrintrex::AddEventMark(const std::string& text)
{
    if (IsPlaybackMode())
        return;
    std::lock_guard lock(m_eventMarkLock);
    // The list holds up to 21 marks; the next one empties it and is stored alone.
    if (m_eventMarks.size() > 20)
        m_eventMarks.clear();
    m_eventMarks.push_back(text);
}

std::vector<std::string> CPrintrex::GetEventMarks() const
{
    std::lock_guard lock(m_eventMarkLock);
    return m_eventMarks;
}

void CPrintrex::WriteRegister(int offset, std::uint8_t value)
{
    // The interrupt-enable bit stays on so an event-mark interrupt sharing the port keeps working.
    if (offset == PARALLEL_CONTROL)
        value |= kInterruptEnable;
    m_shadow[offset] = value;
    HwOutp(m_hPort, offset, value);
}

int CPrintrex::ReadPin(int pin)
{
    std::lock_guard lock(m_portLock);
    const ParallelPortPin* row = WiredPin(pin);
    if (!row || !m_hPort)
        return 0;
    const int offset = row->reg - GetParallelPortPinBase();
    // Where the table asks for it, the pin's own bit is cleared or set before the read, and the
    // shadow copy keeps that state.
    if (row->drive == PIN_DRIVE_CLEAR)
        WriteRegister(offset, static_cast<std::uint8_t>(m_shadow[offset] & ~row->mask));
    else if (row->drive == PIN_DRIVE_SET)
        WriteRegister(offset, static_cast<std::uint8_t>(m_shadow[offset] | row->mask));
    const bool set = (HwInp(m_hPort, offset) & row->mask) != 0;
    return (row->polarity == PIN_INVERTED ? !set : set) ? 1 : 0;
}

int CPrintrex::WritePin(int pin, int level)
{
    std::lock_guard lock(m_portLock);
    const ParallelPortPin* row = WiredPin(pin);
    if (!row || row->direction != PIN_OUTPUT)
        return 0;
    const int offset = row->reg - GetParallelPortPinBase();
    // level is the pin's level, not the bit's: for an inverted pin, level 0 sets the register bit.
    const bool set = row->polarity == PIN_INVERTED ? level == 0 : level != 0;
    WriteRegister(offset, set ? static_cast<std::uint8_t>(m_shadow[offset] | row->mask)
                              : static_cast<std::uint8_t>(m_shadow[offset] & ~row->mask));
    return 1;
}

int CPrintrex::SendByte(std::uint8_t b)
{
    std::lock_guard lock(m_portLock);
    // Without a port nothing can be strobed out: never report a byte as sent.
    if (!m_hPort)
        return 0;
    ReadPin(kPinBusy);
    int ready = ReadPin(kPinBusy);
    PrintTimeout timeout;
    PrintTimeoutStart(timeout, GetModelValues(m_nModel).busyTimeoutMs);
    while (!ready) {
        if (PrintTimeoutExpired(timeout))
            return 0;
        ready = ReadPin(kPinBusy);
    }
    // The data has to be on the lines before the strobe pin goes to 0 and back to 1, which makes
    // the printer take the byte.
    WriteRegister(PARALLEL_DATA, b);
    WritePin(kPinStrobe, 0);
    WritePin(kPinStrobe, 1);
    return 1;
}

// Does SendByte's handshake directly on the registers, without the pin table. A stop or time-out
// leaves the transfer cut short, and the result 0 does not tell how many bytes went out.
int CPrintrex::FastSendBytes(const std::uint8_t* bytes, std::size_t count)
{
    std::lock_guard lock(m_portLock);
    if (!m_hPort)
        return 0;
    HwInp(m_hPort, PARALLEL_STATUS);
    for (std::size_t i = 0; i < count; ++i) {
        if (Stopped())
            return 0;
        PrintTimeout timeout;
        PrintTimeoutStart(timeout, kRasterByteTimeoutMs);
        // The busy line is inverted in the status register, so a set bit means the printer can
        // take a byte.
        while (!(HwInp(m_hPort, PARALLEL_STATUS) & kBusy))
            if (PrintTimeoutExpired(timeout))
                return 0;
        WriteRegister(PARALLEL_DATA, bytes[i]);
        WriteRegister(PARALLEL_CONTROL, static_cast<std::uint8_t>(m_shadow[PARALLEL_CONTROL] | kStrobe));
        WriteRegister(PARALLEL_CONTROL, static_cast<std::uint8_t>(m_shadow[PARALLEL_CONTROL] & ~kStrobe));
    }
    return 1;
}

int CPrintrex::IsOnline(int force)
{
    // For an Epson without force this returns what SendToEpson last found, so the plotting thread
    // need not wait for the port lock during a line transfer.
    if (IsEpsonModel(m_nModel) && !force) {
        const int online = m_bEpsonOnline.load();
        m_bOffline = online ? 0 : 1;
        return online;
    }
    std::lock_guard portLock(m_portLock);
    std::lock_guard lock(m_firstLock);
    if (!m_hPort) {
        m_bOffline = 1;
        return 0;
    }
    ReadPin(kPinSelect);
    int selected = ReadPin(kPinSelect);
    PrintTimeout timeout;
    PrintTimeoutStart(timeout, kSelectTimeoutMs);
    while (!selected) {
        if (PrintTimeoutExpired(timeout)) {
            m_bOffline = 1;
            break;
        }
        selected = ReadPin(kPinSelect);
    }
    if (selected)
        m_bOffline = 0;
    return m_bOffline ? 0 : 1;
}

int CPrintrex::IsPaperOut(int force)
{
    if (IsEpsonModel(m_nModel) && !force)
        return m_bEpsonPaperOut.load();
    std::lock_guard portLock(m_portLock);
    std::lock_guard lock(m_firstLock);
    // The last of the three readings counts. Without an open port it is 0, which reads as paper
    // present.
    ReadPin(kPinPaperEnd);
    ReadPin(kPinPaperEnd);
    return ReadPin(kPinPaperEnd);
}

void CPrintrex::SendTextLine(const std::string& text)
{
    std::lock_guard lock(m_portLock);
    for (const char c : text) {
        if (Stopped())
            return;
        SendByte(static_cast<std::uint8_t>(c));
    }
    SendByte(IsEpsonModel(m_nModel) ? 0x0A : 0x0D);
}

void CPrintrex::SendEventMarks()
{
    std::vector<std::string> marks;
    {
        std::lock_guard lock(m_eventMarkLock);
        // Swapping the list out frees the lock before the slow sending, so AddEventMark does not
        // wait for the printer. Marks taken here are not put back if sending fails.
        marks.swap(m_eventMarks);
    }
    for (const std::string& text : marks)
        SendTextLine(text);
}

void CPrintrex::SendToEpson(const std::uint8_t* line, int length)
{
    // Lines still queued when plotting stopped are dropped whole: a bit-image
    // command cut short would swallow whatever the printer gets next as dots.
    if (Stopped())
        return;
    std::lock_guard lock(m_portLock);
    const int model = m_nModel;
    if (!IsEpsonModel(model))
        return;
    const int dots = GetModelValues(model).dotsPerLine;
    const bool tall = model == 3 || model == 5;
    // Tall models send three bytes per dot column: model 3 has 960 dots, so 2880 bytes.
    const int count = tall ? 3 * dots : dots;
    if (count > length) {
        Trace("SendToEpson: line of %d bytes is shorter than %d\n", length, count);
        return;
    }
    m_bEpsonPaperOut = IsPaperOut(1);
    m_bEpsonOnline = IsOnline(1);
    if (m_bEpsonPaperOut || !m_bEpsonOnline)
        return;
    SendEventMarks();
    SendByte(0x1B);
    SendByte(0x33);
    SendByte(0x18);
    if (!SendByte(0x1B) || !SendByte(0x2A) || !SendByte(tall ? 0x21 : 0x02))
        return;
    // The dot count goes low byte first: 960 is sent as 192, then 3.
    if (!SendByte(static_cast<std::uint8_t>(dots % 256)) || !SendByte(static_cast<std::uint8_t>(dots / 256)))
        return;
    if (!FastSendBytes(line, static_cast<std::size_t>(count)))
        return;
    SendByte(0x0A);
}

// rows must hold count times bytesPerLine bytes. The count travels as two bytes, low first, which
// is why it is limited to 0xFFFF: 300 rows go as 44 and 1.
int CPrintrex::SendRasterRows(const std::uint8_t* rows, int count)
{
    if (count < 0 || count > 0xFFFF)
        return 0;
    std::lock_guard lock(m_portLock);
    if (!SendByte(0x1B) || !SendByte(0x5A) || !SendByte(static_cast<std::uint8_t>(count % 256)) ||
        !SendByte(static_cast<std::uint8_t>(count / 256)))
        return 0;
    const std::size_t bytes = static_cast<std::size_t>(count) * GetModelValues(m_nModel).bytesPerLine;
    return FastSendBytes(rows, bytes);
}

int CPrintrex::InitPrinterPort()
{
    std::lock_guard lock(m_portLock);
    if (m_hPort)
        HwDeletePort(m_hPort);
    m_hPort = HwNewPortRange(GetPrinterPortHandle(), 8);
    if (!m_hPort)
        return 4;
    m_shadow[0] = m_shadow[1] = m_shadow[2] = 0;
    if (g_nPrinterInitCount.fetch_add(1) > 0) {
        SendByte(0x1B);
        SendByte(0x40);
    }
    WritePin(kPinInitialize, 0);
    PrintSleepMs(1);
    WritePin(kPinInitialize, 1);
    PrintSleepMs(2000);
    // For an Epson this reads the flag that BeginPlotting set to 1 or SendToEpson last stored, not
    // the pin.
    if (!IsOnline(0))
        return 2;
    SendByte(0x1B);
    SendByte(0x18);
    return 0;
}
