/*
 * Plays recorded survey data back from a modeless window, either one line from the current
 * position or, for a re-interpolation, each line in turn. A run lives on a single worker thread,
 * started by StartWorker and joined before the next one. The worker stores its position in
 * m_currentRecord and posts messages to m_hwnd; HandleMessage then updates the widgets. Stopping
 * goes the other way, through a stop request plus signals that wake the worker's waits. While the
 * worker runs, it owns the position.
 */
#include "MagplayDlg.h"

#include "app/CommandIds.h"
#include "app/VarnokApp.h"
#include "app/survey/ReinterpolationFiles.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/links/Serial.h"
#include "devices/SurveyContext.h"
#include "display/DisplayArray.h"
#include "instruments/gps/GpsSentence.h"
#include "map/MapWnd.h"
#include "platform/DataFileIndex.h"
#include "platform/MailboxTable.h"
#include "platform/NumberText.h"
#include "platform/Trace.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Indexed by the unit list's selection: sec, min, hours.
const int SEEK_UNIT_SECONDS[3] = {1, 60, 3600};
// The pause's timer resolution: shorter pauses are skipped, longer ones are not paced.
constexpr int TIMER_MIN_PERIOD_MS = 1;
constexpr int TIMER_MAX_PERIOD_MS = 1000000;

std::string TwoLineTime(double seconds)
{
    char time[16] = {};
    char date[16] = {};
    FormatTimeDate(seconds, time, date);
    return std::string(time) + "\n" + date;
}

// Moves a file without ever replacing one of the new name.
int MoveFileNoReplace(const std::string& from, const std::string& to)
{
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    // Only a missing RENAME_NOREPLACE leads on to the fallback. Other failures end here with errno
    // intact, which StartReinterpolation uses to choose its trace text.
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without the flag: a hard link refuses an existing name too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return -1;
    // Between link and unlink the file has both names, so an interruption here still leaves its
    // data reachable.
    return ::unlink(from.c_str()) == 0 ? 0 : -1;
}

} // namespace

// Null without an open survey, without a playback window, or when the stored window is of another
// type.
CMagplayDlg* GetPlaybackDialog()
{
    CDeviceArray* survey = GetOpenSurvey();
    return survey ? dynamic_cast<CMagplayDlg*>(survey->m_playbackDialog.load()) : nullptr;
}

CMagplayDlg::CMagplayDlg(int fileCapacity, QWidget* parent) : QDialog(parent), CPlayBackData(fileCapacity)
{
    setWindowTitle(QStringLiteral("Varnok playback"));
    setObjectName(QStringLiteral("IDD_%1").arg(IDD));
    setModal(false);
    auto* grid = new QGridLayout(this);
    // Each widget that takes part in playback carries its control number as object name, so it can
    // be looked up by that number.
    auto named = [](QWidget* w, int id) {
        w->setObjectName(QString::number(id));
        return w;
    };
    m_lineList = new QComboBox(this);
    named(m_lineList, 1005);
    grid->addWidget(new QLabel(QStringLiteral("Line to play:"), this), 0, 0);
    grid->addWidget(m_lineList, 0, 1, 1, 2);
    m_lineStartText = new QLabel(QString::fromLatin1("00:00:00 \n00/00/00"), this);
    named(m_lineStartText, 1001);
    m_positionText = new QLabel(this);
    named(m_positionText, 1003);
    m_positionText->setAlignment(Qt::AlignHCenter);
    m_lineStopText = new QLabel(this);
    named(m_lineStopText, 1002);
    m_lineStopText->setAlignment(Qt::AlignRight);
    grid->addWidget(m_lineStartText, 1, 0);
    grid->addWidget(m_positionText, 1, 1);
    grid->addWidget(m_lineStopText, 1, 2);
    m_scroll = new QScrollBar(Qt::Horizontal, this);
    named(m_scroll, 1000);
    grid->addWidget(m_scroll, 2, 0, 1, 3);
    m_seekBack = new QPushButton(QStringLiteral("<<"), this);
    named(m_seekBack, 1008);
    m_amount = new QSpinBox(this);
    named(m_amount, 1009);
    m_unitList = new QComboBox(this);
    named(m_unitList, 1010);
    m_unitList->addItems({QStringLiteral("sec"), QStringLiteral("min"), QStringLiteral("hours")});
    m_seekForward = new QPushButton(QStringLiteral(">>"), this);
    named(m_seekForward, 1011);
    auto* seekRow = new QHBoxLayout;
    seekRow->addWidget(m_seekBack);
    seekRow->addWidget(m_amount);
    seekRow->addWidget(m_unitList);
    seekRow->addWidget(m_seekForward);
    grid->addLayout(seekRow, 3, 0, 1, 3);
    m_speedSlider = new QSlider(Qt::Horizontal, this);
    named(m_speedSlider, 1004);
    grid->addWidget(new QLabel(QStringLiteral("Speed"), this), 4, 0);
    grid->addWidget(m_speedSlider, 4, 1, 1, 2);
    m_start = new QPushButton(QStringLiteral("Start"), this);
    named(m_start, 1006);
    m_stop = new QPushButton(QStringLiteral("Stop"), this);
    named(m_stop, 1007);
    grid->addWidget(m_start, 5, 1);
    grid->addWidget(m_stop, 5, 2);

    connect(m_start, &QPushButton::clicked, this, [this] { OnStart(); });
    connect(m_stop, &QPushButton::clicked, this, [this] { OnStop(); });
    connect(m_seekBack, &QPushButton::clicked, this, [this] { OnSeekBack(); });
    connect(m_seekForward, &QPushButton::clicked, this, [this] { OnSeekForward(); });
    connect(m_speedSlider, &QSlider::sliderReleased, this, [this] { OnSpeedReleased(); });
    // Keys and clicks on the groove move the slider without a release: the
    // speed must follow them too, or a play runs at the last dragged speed.
    connect(m_speedSlider, &QSlider::valueChanged, this, [this](int speed) {
        // During a drag the new speed waits for OnSpeedReleased; a value of 0 or less is not
        // passed on at all.
        if (m_speedSlider->isSliderDown() || speed <= 0)
            return;
        m_nSpeedPos = speed;
        ResetSpeedMean();
        SetSpeed(speed);
        SetSurveyDisplayRate(speed);
    });
    // activated fires for the operator's choice but not for setCurrentIndex, so a line shown by
    // the program does not come back here as a selection.
    connect(m_lineList, &QComboBox::activated, this, [this] { OnSelectLine(); });
    // actionTriggered answers the operator's scrolling, not setValue, so the updates from
    // ShowPosition are not taken for scrolls.
    connect(m_scroll, &QScrollBar::actionTriggered, this, [this](int action) {
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub: OnHScroll(SB_LINELEFT, 0); break;
        case QAbstractSlider::SliderSingleStepAdd: OnHScroll(SB_LINERIGHT, 0); break;
        case QAbstractSlider::SliderPageStepSub: OnHScroll(SB_PAGELEFT, 0); break;
        case QAbstractSlider::SliderPageStepAdd: OnHScroll(SB_PAGERIGHT, 0); break;
        case QAbstractSlider::SliderToMinimum: OnHScroll(SB_LEFT, 0); break;
        case QAbstractSlider::SliderToMaximum: OnHScroll(SB_RIGHT, 0); break;
        // The slider's position is read because its value has not yet followed when this signal
        // arrives.
        case QAbstractSlider::SliderMove: OnHScroll(SB_THUMBTRACK, m_scroll->sliderPosition()); break;
        default: break;
        }
    });
    // Registered last, since HandleMessage uses the widgets created above.
    m_hwnd = RegisterMessageTarget([this](UINT msg, WPARAM w, LPARAM l) { HandleMessage(msg, w, l); });
}

// The worker uses this object and posts to m_hwnd, so it has to be joined before the target goes.
// Destroying m_worker while still joinable would also terminate the program.
CMagplayDlg::~CMagplayDlg()
{
    StopRuns();
    UnregisterMessageTarget(m_hwnd);
}

void CMagplayDlg::StopRuns()
{
    // Set before any signal: a worker woken below then sees the closing mark. A suspended run
    // skips its work, and PlayAllLinesThread neither waits for the operator nor asks for the
    // survey to be closed.
    m_closing = 1;
    RequestStop();
    m_delaySignal.Set();
    // The all-lines thread may wait for the operator to close an error message
    // that will never be answered now, or may not have been resumed yet.
    m_doneSignal.Set();
    m_resumeSignal.Set();
    // A re-interpolation may wait for a device to take its last line.
    WakeAllMailboxes();
    JoinWorker();
}

void CMagplayDlg::JoinWorker()
{
    // A thread cannot join itself, so a call that comes from the worker passes through without
    // waiting.
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id())
        m_worker.join();
}

void CMagplayDlg::StartWorker(void (CMagplayDlg::*fn)(), bool suspended)
{
    // Assigning a new thread to m_worker while the old one is still joinable would terminate the
    // program.
    JoinWorker();
    if (suspended)
        m_resumeSignal.Reset();
    else
        m_resumeSignal.Set();
    // Set before the thread exists, so that OnHScroll refuses from this moment, even while a
    // suspended run has not begun.
    m_workerRunning = 1;
    // The end message carries this number. If run 4's message is handled after run 5 has started,
    // the numbers differ and run 5 keeps its controls locked.
    ++m_runSerial;
    m_worker = std::thread([this, fn] {
        // A suspended run waits here for ResumeReinterpolation, or for StopRuns, which wakes it
        // just to let it end.
        m_resumeSignal.Wait();
        if (!m_closing.load())
            (this->*fn)();
        m_workerRunning = 0;
    });
}

void CMagplayDlg::ResumeReinterpolation() { m_resumeSignal.Set(); }

// --- notifications from the worker

void CMagplayDlg::OnPosition(int record)
{
    m_currentRecord = record;
    // At most one position message is pending. If a thousand records pass before it is handled,
    // there is still one post, and ShowPosition shows the newest record.
    if (!m_positionPosted.exchange(1))
        PostMessage(m_hwnd, WM_PLAYBACK_POSITION);
}

// Posts nothing: the run's end message brings the view up to date.
void CMagplayDlg::OnFinished(int record) { m_currentRecord = record; }

void CMagplayDlg::OnRecord() { ++m_currentRecord; }

void CMagplayDlg::OnError(int code) { PostMessage(m_hwnd, WM_PLAYBACK_ERROR, static_cast<WPARAM>(code)); }

int CMagplayDlg::ReinterpolationFault()
{
    // Every position against a wrong central meridian is lost, and the engine
    // drains nothing in that state: end the run instead of feeding it on.
    const CDeviceArray* survey = GetOpenSurvey();
    return survey && survey->m_interpolator.IsEngineWrongCentralMeridian() ? PLAYBACK_ERROR_WRONG_MERIDIAN : 0;
}

void CMagplayDlg::Delay(int ms)
{
    if (ms < TIMER_MIN_PERIOD_MS || ms > TIMER_MAX_PERIOD_MS)
        return;
    // The order matters: a stop requested before this reset is caught by the test below, and one
    // requested after it leaves the signal set, so the wait returns at once. Testing before the
    // reset could wipe out a stop's wake-up. This relies on OnStop and StopRuns requesting the
    // stop before they set the signal.
    m_delaySignal.Reset();
    // Stop sets the signal: a long recorded gap never holds the stop back.
    if (IsStopRequested() || m_closing.load())
        return;
    m_delaySignal.Wait(static_cast<DWORD>(ms));
}

void CMagplayDlg::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // Messages still on their way when the window closes are dropped.
    if (m_closing.load())
        return;
    switch (msg) {
    case WM_PLAYBACK_POSITION:
        // Cleared before the position is read: a record that arrives in between posts a new
        // message. The other way round, the last position of a burst could stay unshown.
        m_positionPosted = 0;
        ShowPosition();
        break;
    case WM_PLAYBACK_RUN_ENDED:
        // Bit 1 of wParam tells that the run was stopped, bit 2 that it was an all-lines run.
        if (lParam == m_runSerial.load())
            OnRunEnded((wParam & 1) != 0, (wParam & 2) != 0);
        break;
    case WM_PLAYBACK_SHOW_LINE:
        ShowLine(static_cast<int>(wParam), -1, true);
        m_lineList->setCurrentIndex(static_cast<int>(wParam));
        break;
    case WM_PLAYBACK_ERROR:
        OnPlaybackError(wParam);
        break;
    default:
        break;
    }
}

// --- the view of the position

std::string CMagplayDlg::RecordText(int record) const
{
    // The clamp below needs at least one record, so an empty playback gets fixed text.
    if (GetRecordCount() <= 0)
        return "00:00:00\n00/00/00";
    return TwoLineTime(GetRecordTime(std::clamp(record, 0, GetRecordCount() - 1)));
}

// Reverses the mapping in OnHScroll. With the line's first record at 100 and 2.5 records per unit,
// record 350 gives 250 / 2.5 = 100. Records outside the line end up at one end of the bar.
int CMagplayDlg::ScrollPosOf(int record) const
{
    // A line of one record has no units to map onto.
    if (m_recordsPerScrollUnit <= 0)
        return 0;
    const double pos = (record - m_lineFirstRecord.load()) / m_recordsPerScrollUnit;
    return static_cast<int>(std::clamp(pos, 0.0, double(SCROLL_RANGE)));
}

void CMagplayDlg::ShowPosition()
{
    // Read once, so that the scroll bar and the text show the same record while the worker moves
    // on.
    const int c = m_currentRecord.load();
    m_nScrollPos = ScrollPosOf(c);
    m_scroll->setValue(m_nScrollPos);
    m_strPosition = RecordText(c);
    m_positionText->setText(QString::fromLatin1(m_strPosition.c_str()));
}

void CMagplayDlg::ExchangeToControls()
{
    if (m_nSelectedLine >= 0 && m_nSelectedLine < m_lineList->count())
        m_lineList->setCurrentIndex(m_nSelectedLine);
    m_lineStartText->setText(QString::fromLatin1(m_strLineStart.c_str()));
    m_lineStopText->setText(QString::fromLatin1(m_strLineStop.c_str()));
    m_positionText->setText(QString::fromLatin1(m_strPosition.c_str()));
    // A changed value runs the valueChanged handler, which passes a positive speed on to the
    // playback as well.
    m_speedSlider->setValue(m_nSpeedPos);
    // Capped before the cast, since a large unsigned amount could turn negative as an int.
    m_amount->setValue(static_cast<int>(std::min<unsigned>(m_nSeekAmount, 1000)));
    m_unitList->setCurrentIndex(std::clamp(m_nSeekUnit, 0, 2));
}

void CMagplayDlg::ExchangeFromControls()
{
    // This is -1 while the list is empty; ShowLine ignores such a line.
    m_nSelectedLine = m_lineList->currentIndex();
    m_nSpeedPos = m_speedSlider->value();
    m_nSeekAmount = static_cast<unsigned>(std::max(0, m_amount->value()));
    m_nSeekUnit = std::max(0, m_unitList->currentIndex());
}

// slider tells whether the speed slider is switched too. Start passes false, which leaves the
// speed adjustable during a play; a re-interpolation passes true and locks it.
void CMagplayDlg::EnableRunControls(bool running, bool slider)
{
    m_start->setEnabled(!running);
    m_stop->setEnabled(running);
    for (QWidget* w : {static_cast<QWidget*>(m_seekBack), static_cast<QWidget*>(m_seekForward),
                       static_cast<QWidget*>(m_amount), static_cast<QWidget*>(m_unitList),
                       static_cast<QWidget*>(m_scroll), static_cast<QWidget*>(m_lineList)})
        w->setEnabled(!running);
    if (slider)
        m_speedSlider->setEnabled(!running);
}

BOOL CMagplayDlg::OnInitDialog()
{
    // The ranges come before the values that ShowLine sets below, because Qt clamps a value to the
    // range in force.
    m_scroll->setRange(0, SCROLL_RANGE);
    m_scroll->setPageStep(PAGE_SIZE);
    m_speedSlider->setRange(SPEED_MIN, SPEED_MAX);
    m_speedSlider->setTickInterval((SPEED_MAX - SPEED_MIN + 1) / 10);
    m_speedSlider->setTickPosition(QSlider::TicksBelow);
    m_amount->setRange(0, 1000);
    m_nScrollPos = 0;
    m_scroll->setValue(0);
    m_stop->setEnabled(false);
    // Data without any recorded line is offered as one line over the whole survey.
    if (GetLineCount() == 0)
        AddWholeSurveyLine();
    m_recordsPerScrollUnit = GetLineCount() > 0
                                 ? (GetLine(0).lastRecord - GetLine(0).firstRecord) / double(SCROLL_RANGE)
                                 : 1.0;
    m_lineList->clear();
    for (int i = 0; i < GetLineCount(); ++i)
        m_lineList->addItem(GetLine(i).stopped ? QString::asprintf("Line %d", GetLine(i).number)
                                               : QString::asprintf("Line %d (no STOP)", GetLine(i).number));
    ShowLine(0, -1, true);
    CentreMapsOnFirstPosition();
    return TRUE;
}

// Scans the records until one yields a plausible position, then hands it to every map window among
// the devices' displays. Without such a record, or without an open survey, the maps stay as they
// are.
void CMagplayDlg::CentreMapsOnFirstPosition()
{
    if (GetLineCount() == 0)
        return;
    // The first recorded GGA with a fix from the first line on:
    // "$..GGA,time,ddmm.mmm,N,dddmm.mmm,E,quality,...". Quality 0 is no fix,
    // whatever position fields it carries (empty, 0 and 0, or stale ones).
    double lon = 0, lat = 0;
    bool found = false;
    std::vector<char> text(DATA_LINE_BUFFER);
    for (int i = GetLine(0).firstRecord; !found && i < GetRecordCount(); ++i) {
        const PlaybackRecord& r = GetRecord(i);
        if (r.kind != PLAYBACK_KIND_GPS || !ReadRecordLine(r, text.data(), true))
            continue;
        const std::string line(text.data());
        // Two characters follow the dollar sign before the sentence type, so "$GPGGA" and "$GNGGA"
        // both pass.
        if (line.size() < 6 || line[0] != '$' || line.compare(3, 3, "GGA") != 0)
            continue;
        std::vector<std::string> f;
        // Empty fields are kept, so the indexes stay fixed: 2 and 3 hold latitude and hemisphere,
        // 4 and 5 longitude and hemisphere, 6 the quality.
        for (size_t at = 0;;) {
            const size_t comma = line.find(',', at);
            f.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
        double la = 0, lo = 0, quality = 0;
        if (f.size() < 7 || !ParseRealPrefix(f[2], la) || !ParseRealPrefix(f[4], lo) || (f[3] != "N" && f[3] != "S") ||
            (f[5] != "E" && f[5] != "W") || !ParseRealPrefix(f[6], quality) || std::trunc(quality) == 0)
            continue;
        // South and west become negative.
        lat = NmeaDegrees(la) * (f[3] == "S" ? -1 : 1);
        lon = NmeaDegrees(lo) * (f[5] == "W" ? -1 : 1);
        // A position out of range leaves found false, and the scan goes on with the next record.
        found = std::isfinite(lat) && std::isfinite(lon) && std::fabs(lat) <= 90 && std::fabs(lon) <= 180;
    }
    CDeviceArray* survey = GetOpenSurvey();
    if (!found || !survey)
        return;
    for (CDevice* device : survey->m_devices) {
        CDisplayArray& displays = device->GetDisplays();
        for (int i = 0; i < displays.GetTotalDisplay(); ++i)
            if (auto* map = dynamic_cast<CMapWnd*>(displays.GetDisplay(i)))
                map->CentreOnPosition(lon, lat);
    }
}

// Makes a line the current one and places the position in it. A record inside the line is kept;
// anything else, such as -1, means the line's start. For a line of records 200 to 500, 350 stays
// 350, while 600 or -1 gives 200. A line number out of range changes nothing.
void CMagplayDlg::ShowLine(int line, int record, bool refresh)
{
    if (line < 0 || line >= GetLineCount())
        return;
    const PlaybackLine& l = GetLine(line);
    m_nSelectedLine = line;
    m_strLineStart = TwoLineTime(l.start);
    const bool inside = record >= 0 && record >= l.firstRecord && record <= l.lastRecord;
    m_strPosition = inside ? RecordText(record) : m_strLineStart;
    m_strLineStop = TwoLineTime(l.stop);
    m_lineFirstRecord = l.firstRecord;
    m_lineLastRecord = l.lastRecord;
    // A line of one record gives 0 here, which ScrollPosOf tests for before it divides.
    m_recordsPerScrollUnit = (l.lastRecord - l.firstRecord) / double(SCROLL_RANGE);
    SetRunLine(line);
    if (inside) {
        m_currentRecord = record;
        m_nScrollPos = ScrollPosOf(record);
    } else {
        m_currentRecord = l.firstRecord;
        m_nScrollPos = 0;
    }
    m_scroll->setValue(m_nScrollPos);
    if (refresh)
        ExchangeToControls();
}

void CMagplayDlg::OnSelectLine()
{
    // Picks up the new selection; the position then goes to the start of that line.
    ExchangeFromControls();
    ShowLine(m_nSelectedLine, -1, true);
}

void CMagplayDlg::OnHScroll(int code, int position)
{
    if (m_workerRunning.load())
        return; // a run owns the position
    int pos = m_nScrollPos;
    switch (code) {
    case SB_LINELEFT: pos -= 1; break;
    case SB_LINERIGHT: pos += 1; break;
    case SB_PAGELEFT: pos -= PAGE_SIZE; break;
    case SB_PAGERIGHT: pos += PAGE_SIZE; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: pos = position; break;
    case SB_LEFT: pos = 0; break;
    case SB_RIGHT: pos = SCROLL_RANGE; break;
    default: break;
    }
    m_nScrollPos = std::clamp(pos, 0, SCROLL_RANGE);
    m_scroll->setValue(m_nScrollPos);
    const int first = m_lineFirstRecord.load();
    const int last = m_lineLastRecord.load();
    // The fraction is cut off: with 2.5 records per unit and a first record of 100, position 3
    // gives 107.5 and so record 107.
    const auto record = static_cast<int>(m_nScrollPos * m_recordsPerScrollUnit + first);
    // std::clamp needs its upper bound at or above the lower one; std::max ensures that should
    // last lie below first.
    m_currentRecord = std::clamp(record, first, std::max(first, last));
    m_strPosition = RecordText(m_currentRecord.load());
    ExchangeToControls();
}

// Walks record by record from the current one, adding up the time passed, and stops at the first
// record that reaches the step or at either end of the data. With records 40 s apart and a step of
// 60 s it moves two records, 80 s in all.
void CMagplayDlg::SeekBy(int direction)
{
    ExchangeFromControls();
    const int n = GetRecordCount();
    if (n <= 0)
        return;
    int i = std::clamp(m_currentRecord.load(), 0, n - 1);
    // An amount of 5 with the unit min gives 5 * 60 = 300 seconds.
    const double step = double(m_nSeekAmount) * SEEK_UNIT_SECONDS[std::clamp(m_nSeekUnit, 0, 2)];
    // By the instants, in the order the records were written: in an hour the
    // zone repeats local times go back, and where the clock was set back no
    // recorded time passes from one record to the next.
    auto passed = [this](int from) { return std::max(0.0, GetRecordInstant(from + 1) - GetRecordInstant(from)); };
    double gone = 0.0;
    if (direction < 0) {
        // Steps back before measuring, so that passed reads the gap just crossed; both loops keep
        // from + 1 within the records.
        while (i > 0 && gone < step)
            gone += passed(--i);
    } else {
        while (i < n - 1 && gone < step)
            gone += passed(i++);
    }
    // The line the record was written in.
    int line = 0;
    for (int k = 0; k < GetLineCount(); ++k)
        if (GetLine(k).firstRecord <= i && i <= GetLine(k).lastRecord)
            line = k;
    ShowLine(line, i, true);
    SetGpsDisplayModeAll();
    ExchangeToControls();
    Prime(line, i);
    if (m_nSpeedPos > 0)
        SetSurveyDisplayRate(m_nSpeedPos);
}

void CMagplayDlg::OnSeekBack() { SeekBy(-1); }

void CMagplayDlg::OnSeekForward() { SeekBy(1); }

// Catches up on the drag, during which the valueChanged handler stood aside.
void CMagplayDlg::OnSpeedReleased()
{
    ExchangeFromControls();
    ResetSpeedMean();
    if (m_nSpeedPos > 0) {
        SetSpeed(m_nSpeedPos);
        SetSurveyDisplayRate(m_nSpeedPos);
    }
}

void CMagplayDlg::OnStart()
{
    EnableRunControls(true, false);
    ExchangeFromControls();
    SetGpsDisplayModeAll();
    if (m_nSpeedPos > 0) {
        // the play runs at the speed the slider shows
        SetSpeed(m_nSpeedPos);
        SetSurveyDisplayRate(m_nSpeedPos);
    }
    if (CVarnokApp* app = GetVarnokApp())
        app->m_bReinterpolationCancelled = 0;
    // Chart printing that the end of the last run paused goes on with this one.
    if (CDeviceArray* survey = GetOpenSurvey(); survey && m_chartPrintingPaused) {
        if (!survey->GetChartPrinterState())
            survey->SetupChartPrinter();
        m_chartPrintingPaused = 0;
    }
    // The run that Stop ended has to see the stop before it is cleared: it
    // may still be waiting between lines.
    JoinWorker();
    ClearStop();
    SetRunLine(m_nSelectedLine);
    // The play starts from m_currentRecord, so Start after Stop goes on where the last run halted
    // unless the operator moved the position.
    StartWorker(&CMagplayDlg::PlayLineThread, false);
}

void CMagplayDlg::PlayLineThread()
{
    const int line = GetRunLine();
    if (line >= 0 && line < GetLineCount())
        Play(line, m_currentRecord.load());
    // Posted even when the line number was out of range and nothing played, because OnRunEnded is
    // what unlocks the controls.
    PostMessage(m_hwnd, WM_PLAYBACK_RUN_ENDED, IsStopRequested() ? 1 : 0, m_runSerial.load());
}

void CMagplayDlg::OnRunEnded(bool stopped, bool allLines)
{
    EnableRunControls(false, allLines);
    // A completed run is shown at its very end. The bar is set directly, since for a line of one
    // record ScrollPosOf would give 0. A stopped run keeps its place, from which Start can go on.
    if (!stopped && GetLineCount() > 0) {
        const int line = allLines ? GetLineCount() - 1 : std::clamp(GetRunLine(), 0, GetLineCount() - 1);
        m_currentRecord = GetLine(line).lastRecord;
        m_nScrollPos = SCROLL_RANGE;
        m_scroll->setValue(SCROLL_RANGE);
        m_strPosition = RecordText(m_currentRecord.load());
        m_positionText->setText(QString::fromLatin1(m_strPosition.c_str()));
    }
    CDeviceArray* survey = GetOpenSurvey();
    // Charts that were printing are stopped and remembered, so that the next Start sets them up
    // again; if none were, the mark is cleared.
    if (survey && survey->GetChartPrinterState()) {
        survey->StopChartPrinter();
        m_chartPrintingPaused = 1;
    } else {
        m_chartPrintingPaused = 0;
    }
}

void CMagplayDlg::OnStop()
{
    RequestStop();
    m_delaySignal.Set();
    // These come back without waiting for the worker. Until it has ended, OnHScroll still refuses
    // and OnStart joins it first; the remaining controls follow in OnRunEnded.
    m_start->setEnabled(true);
    m_scroll->setEnabled(true);
    m_lineList->setEnabled(true);
    m_stop->setEnabled(false);
    // The survey's close then puts the previous interpolator output back.
    if (IsReinterpolating())
        if (CVarnokApp* app = GetVarnokApp())
            app->m_bReinterpolationCancelled = 1;
}

// False without sorted records. Each result is optional, but the two texts are filled only when
// both pointers are given.
bool CMagplayDlg::GetCurrentRecordTime(std::string* dateText, std::string* timeText, double* seconds) const
{
    if (!IsSorted() || GetRecordCount() <= 0)
        return false;
    const double t = GetRecordTime(std::clamp(m_currentRecord.load(), 0, GetRecordCount() - 1));
    if (dateText && timeText) {
        char time[16] = {};
        char date[16] = {};
        FormatTimeDate(t, time, date);
        *dateText = date;
        *timeText = time;
    }
    if (seconds)
        *seconds = t;
    return true;
}

// Moves the present output from oldName to newName and prepares a run over all the lines. Returns
// 1 when the run has been made, 0 when the file could not be moved and -1 when the note could not
// be written. After 1 the worker is still suspended until ResumeReinterpolation lets it go.
int CMagplayDlg::StartReinterpolation(const std::string& newName, const std::string& oldName)
{
    // The note before anything moves: a run stopped at any moment after it
    // (killed, the power cut) is found by it as the survey opens again. A
    // run whose note cannot be written does not start.
    const std::string surveyPath = GetSurveyContext().GetCurrentSurveyPath();
    if (!WriteReinterpolationNote(surveyPath, oldName, newName)) {
        // Saved at once, since the calls that follow may change errno.
        const int error = errno;
        const std::string note = ReinterpolationNotePath(surveyPath);
        Trace("Cannot write %s: %s\n", note.c_str(), std::strerror(error));
        AfxMessageBox("The re-interpolation has not been started: the note that lets it be undone if the program "
                      "stops during it could not be written:\n" +
                          note + "\n(" + std::strerror(error) + ")\nNo file has been changed.",
                      MB_ICONSTOP);
        return -1;
    }
    struct stat st{};
    if (::stat(oldName.c_str(), &st) == 0) {
        for (int i = 0; i < GetFileCount(); ++i) {
            if (GetFilePath(i) != oldName)
                continue;
            // The entry is closed before its file changes name. A file at oldName that is not
            // among the playback's files is not moved.
            CloseFileEntry(i);
            if (MoveFileNoReplace(oldName, newName) != 0) {
                const int error = errno;
                if (error == ENOENT)
                    TraceText("File or path specified by oldname not found.\n");
                else if (error == EACCES || error == EEXIST)
                    TraceText("File or directory specified by newname already exists or could not be created "
                              "(invalid path); or oldname is a directory and newname specifies a different "
                              "path.\n");
                else if (error == EINVAL)
                    TraceText("Name contains invalid characters.\n");
                RemoveReinterpolationNote(surveyPath); // nothing was moved
                return 0;
            }
            break;
        }
    }
    if (CVarnokApp* app = GetVarnokApp()) {
        app->m_strReinterpolationKeptFile = newName;
        app->m_strReinterpolationOutputFile = oldName;
        app->m_bReinterpolationCancelled = 0;
    }
    // Stays 1 until PlayAllLinesThread has gone through the lines without a stop.
    m_reinterpolationUnfinished = 1;
    // Kept for the end of the run, when the worker names this survey in its request to close it.
    if (const CDeviceArray* survey = GetOpenSurvey())
        m_runSurvey = survey->GetSurveyNumber();
    EnableRunControls(true, true);
    ExchangeFromControls();
    ClearStop();
    StartWorker(&CMagplayDlg::PlayAllLinesThread, true);
    return 1;
}

void CMagplayDlg::PlayAllLinesThread()
{
    CDeviceArray* survey = GetOpenSurvey();
    if (survey) {
        // The stop and the cancel were cleared as the run was made: a close
        // that came since, before this thread was let go, still stops it.
        SetAborted(0);
        CInterpolator& interpolator = survey->m_interpolator;
        // The loop may set another layback for each line; the saved total is put back after the
        // last one.
        const double savedLayback = interpolator.GetTotalLayback();
        const double towPoint = interpolator.GetTowPointOffset();
        const CVarnokApp* app = GetVarnokApp();
        // Without an application object the layback is taken line by line.
        const bool lineByLine = !app || app->m_bUseLineByLineLayback;
        // Each line's rows take its number from the line being run (the survey's
        // line number in playback). The survey's own line record is left alone:
        // it is the next live line, and a save during the run keeps it.
        for (int i = 0; i < GetLineCount() && !IsStopRequested(); ++i) {
            if (lineByLine) {
                const double layback = GetLineLayback(i);
                interpolator.SetLayback(layback, towPoint);
                // The record holds the layback without the tow point offset: a line layback of 25
                // with an offset of 5 is recorded as 20 and 5.
                if (interpolator.IsEngineRunning())
                    interpolator.AddLaybackRecord(layback - towPoint, towPoint);
            }
            const PlaybackLine& l = GetLine(i);
            // Set on the worker rather than left to ShowLine, whose message may be handled only
            // after the line has begun.
            m_lineFirstRecord = l.firstRecord;
            m_lineLastRecord = l.lastRecord;
            m_currentRecord = l.firstRecord;
            SetRunLine(i);
            PostMessage(m_hwnd, WM_PLAYBACK_SHOW_LINE, static_cast<WPARAM>(i));
            Reinterpolate(i, -1);
            // A negative pause counts as 0.
            m_stopSignal.Wait(static_cast<DWORD>(std::max(0, m_linePauseMs)));
            if (interpolator.IsEngineRunning())
                interpolator.ResetEngine();
        }
        interpolator.SetLayback(savedLayback, towPoint);
        SetReadWaitMs(10);
        // Only a run that was not stopped has fed every line: Start clears
        // the stop only once this run has ended.
        if (!IsStopRequested())
            m_reinterpolationUnfinished = 0;
    }
    // The 2 marks an all-lines run, so wParam is 2 after a full run and 3 after a stopped one.
    PostMessage(m_hwnd, WM_PLAYBACK_RUN_ENDED, (IsStopRequested() ? 1 : 0) | 2, m_runSerial.load());
    // Clear only after a run gave up, until the operator has read why; a
    // closing window sets it too, but may have done so before the run's own
    // reset: it marked itself closing first.
    if (!m_closing.load())
        m_doneSignal.Wait();
    // The end of the run closes the survey, unless this window is already closing.
    if (!m_closing.load())
        PostMainWindowMessage(WM_COMMAND, ID_TERMINATE_SURVEY, m_runSurvey.load());
}

void CMagplayDlg::OnPlaybackError(WPARAM code)
{
    char text[1024] = "Playback error";
    if (code == PLAYBACK_ERROR_WRONG_MERIDIAN) {
        const CDeviceArray* survey = GetOpenSurvey();
        // 999999 takes the place of a suggestion when there is none, and selects the message
        // without a number.
        const double suggested = survey ? survey->m_interpolator.GetSuggestedCentralMeridian() : 999999.0;
        if (suggested != 999999.0)
            std::snprintf(text, sizeof text,
                          "Wrong INTERPOLATOR central meridian!\nThe correct value should be %.0lf\nPlease adjust in "
                          "Output Devices/Interpolator/UTM!\n\nRe-interpolation has been stopped.",
                          suggested);
        else
            std::snprintf(text, sizeof text,
                          "Wrong INTERPOLATOR central meridian!\nPlease adjust in Output Devices/Interpolator/UTM!"
                          "\n\nRe-interpolation has been stopped.");
    } else if (code == PLAYBACK_ERROR_SYNC)
        std::snprintf(text, sizeof text,
                      "Maximum number sync errors during re-interpolation exceeded %d.\n\nPlease check the "
                      "following:\n1. GPS file has only NMEA messages (only $GPGGA is used)\n2. Magnetometer file "
                      "does not have errors\n3. Gyro compass file has only NMEA messages (only $..HDT and  $..HDM "
                      "can be used\n   and not mix of them)",
                      m_maxSyncErrors);
    // The message box lets other events run, and one of them may destroy this window; the QPointer
    // then turns null, where this would dangle.
    QPointer<CMagplayDlg> alive(this);
    AfxMessageBox(text, MB_ICONSTOP);
    // The survey may have been closed from the menu while the message was up.
    if (!alive)
        return;
    // Releases PlayAllLinesThread, which holds back the survey's close until the message has been
    // read.
    m_doneSignal.Set();
    OnStop();
}
