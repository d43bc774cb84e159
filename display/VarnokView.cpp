/*
 * Shows a display's slots as a live chart and turns mouse, keys and menu choices into commands on
 * that display. Two worker threads paint into the off-screen image m_surface under m_drawLock, and
 * the paint handler copies that image to the window. The new-data thread pumps samples and adds
 * increments while m_incrementalValid is set; once it is clear, the redraw thread, woken by
 * m_redrawEvent, rebuilds the picture and sets it again. Bind must come first and starts both
 * threads; Unbind stops them before it lets go of the display. Where both locks are held,
 * m_drawLock is taken before the display's slot mutex, and new code must keep that order.
 */
#include "VarnokView.h"

#include "display/ChartContext.h"
#include "display/MutexLock.h"
#include "display/Slot.h"
#include "display/SlotWnd.h"
#include "display/dialogs/FlagTextDlg.h"
#include "display/dialogs/SlotWndPropertiesDlg.h"
#include "display/dialogs/DisplayCfg.h"
#include "display/dialogs/SlotCfg.h"
#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/DeviceClient.h"
#include "devices/GpsFix.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "platform/Trace.h"
#include "platform/ui/QueuedCall.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>

namespace {

// Keys of the horizontal layout (slots side by side) and of the vertical one:
// the arrows follow the direction the slots are laid out in.
const std::map<int, int> kHorizontalKeys = {
    {Qt::Key_Right, ID_SLOT_NEXT}, {Qt::Key_Left, ID_SLOT_PREV},
    {Qt::Key_Up, ID_SLOT_ZOOM_OUT}, {Qt::Key_Down, ID_SLOT_ZOOM_IN},
};
const std::map<int, int> kVerticalKeys = {
    {Qt::Key_Down, ID_SLOT_NEXT}, {Qt::Key_Up, ID_SLOT_PREV},
    {Qt::Key_Right, ID_SLOT_ZOOM_OUT}, {Qt::Key_Left, ID_SLOT_ZOOM_IN},
};

// One row of the chart's command table. A row with id 0 has a null text and only parts the groups,
// so code that reads the text must skip it first.
struct ChartMenuEntry
{
    int id;
    const char* text;
    const char* verticalText; // null: the same in both layouts
};
const ChartMenuEntry kChartMenu[] = {
    {ID_SLOT_NEXT, "&Next Slot \tRight Arrow", "&Next Slot \tDOWN"},
    {ID_SLOT_PREV, "&Prev Slot \tLeft Arrow", "&Prev Slot \tUP"},
    {0, nullptr, nullptr},
    {ID_SLOT_ZOOM_OUT, "&Multiply Hz Scale factor by 2 for Current Slot\tUP",
     "&Multiply Hz Scale factor by 2 for Current Slot\tRight Arrow"},
    {ID_SLOT_ZOOM_IN, "&Divide Hz Scale factor by 2\tDOWN", "&Divide Hz Scale factor by 2\tLeft Arrow"},
    {ID_WINDOW_ZOOM_OUT, "Multiply Hz Scale factor by 2 for Every Slots of the Current Window\tCtrl+UP", nullptr},
    {ID_WINDOW_ZOOM_IN, "&Divide Hz Scale factor by 2  for Every Slots of the Current Window\tCtrl+DOWN", nullptr},
    {ID_EVERY_ZOOM_OUT, "Multiply Hz Scale factor by 2 for All Slots of Every Window\tCtrl+Shift+UP", nullptr},
    {ID_EVERY_ZOOM_IN, "&Divide Hz Scale factor by 2 for All Slots of Every Window\tCtrl+Shift+DOWN", nullptr},
    {0, nullptr, nullptr},
    {ID_SLOT_CENTER, "&Center All Traces Of the Current Slot\tHOME", nullptr},
    {ID_WINDOW_CENTER, "Center &All Traces of the Current Window\tCtrl+HOME", nullptr},
    {ID_EVERY_CENTER, "Center All Traces of &Every Windows\tCtrl+Shift+HOME", nullptr},
    {0, nullptr, nullptr},
    {ID_LIST_FLAGS, "List flags...", nullptr},
};

// The longest the auto-centre timer waits (about 24 days): beyond it a 32-bit
// period would wrap.
constexpr long long kMaxAutoCenterMs = 0x7FFFFFFFLL;

// How long the new-data thread waits for a line before it asks the client
// anyway (a stop wakes it at once).
constexpr DWORD kDataWaitMs = 1000;
constexpr DWORD kBrokenLinkPauseMs = 100;
// The limit applies to the two threads one after the other, so two stuck threads hold the UI
// thread for 10 seconds or somewhat more.
constexpr int kJoinLimitMs = 5000;

// Waits for a worker's done flag in steps of 10 ms while the event loop keeps running, so a worker
// that needs the UI thread to finish something is not deadlocked by a plain join. The limit counts
// the sleeps, not the time spent handling events. The result is the flag's state at the end, so a
// thread that finishes in the last step still counts as done.
bool WaitDone(const std::atomic<int>& done, int limitMs, CEvent* poke)
{
    for (int waited = 0; !done.load() && waited < limitMs; waited += 10) {
        // Set again in each step, because the redraw thread resets this event at the start of a
        // pass and a single signal could be used up there.
        if (poke)
            poke->Set();
        // User input stays queued, so no click or key can start a command on a display that is
        // being let go.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done.load() != 0;
}

} // namespace

// Walks back from the newest record, pair by pair, until two neighbours enclose t, then
// interpolates up to four values linearly. Records at 10 and 20 holding 4 and 8 give 5 for t =
// 12.5: (8 - 4) * 2.5 / 10 + 4. With t outside the stored range, or fewer than two records, it
// returns 0 with the values zeroed and the two indexes untouched. It takes no lock, so the caller
// must hold the one that guards the ring.
int InterpolateAtTime(CSampleRing* ring, double t, double values[4], int* newer, int* older)
{
    for (int k = 0; k < 4; ++k)
        values[k] = 0.0;
    if (!ring || ring->IsEmpty() || ring->GetCapacity() <= 0)
        return 0;
    int i = -1;
    if (!ring->GetLatest(i) || i < 0)
        return 0;
    const int capacity = ring->GetCapacity();
    // In a wrapped ring the next slot to be written holds the oldest record; before that, index 0
    // does. The walk ends there, because this record has no older neighbour to pair with.
    const int oldest = ring->IsWrapped() ? ring->GetWrite() : 0;
    while (i != oldest) {
        int j = i - 1;
        if (j < 0) {
            if (!ring->IsWrapped())
                break;
            // Going back from index 0 of a wrapped ring leads to its last slot: with a capacity of
            // 8, from 0 to 7.
            j = capacity - 1;
        }
        SampleRecord* n = ring->GetSlot(i);
        SampleRecord* o = ring->GetSlot(j);
        // Both ends count as inside, so a time equal to a record's own gives exactly that record's
        // values.
        if (n && o && o->time <= t && t <= n->time) {
            // A ring with fewer than four values per sample leaves the rest of the array at 0.
            const int count = std::min(ring->GetValuesPerSample(), 4);
            const double span = n->time - o->time;
            for (int k = 0; k < count; ++k)
                // Two records of one time: the older record's values (no span to divide).
                values[k] = span > 0 ? (n->values[k] - o->values[k]) * (t - o->time) / span + o->values[k]
                                     : o->values[k];
            if (newer)
                *newer = i;
            if (older)
                *older = j;
            return 1;
        }
        i = j;
    }
    return 0;
}

// Zero or negative minutes mean no timer, reported as 0. The product is formed in 64 bits, so a
// large setting cannot overflow before the cap applies: 35791 minutes give 2147460000 ms, while
// 35792 would give 2147520000 and are cut to 2147483647.
long long AutoCenterPeriodMs(int minutes)
{
    if (minutes <= 0)
        return 0;
    return std::min(static_cast<long long>(minutes) * 60000LL, kMaxAutoCenterMs);
}

// The ids in table order, including the zeros between groups. The list is built at the first call
// and the same object is returned from then on.
const std::vector<int>& ChartMenuCommands()
{
    static const std::vector<int> ids = [] {
        std::vector<int> v;
        for (const ChartMenuEntry& e : kChartMenu)
            v.push_back(e.id);
        return v;
    }();
    return ids;
}

// Gives an empty string for an unknown id and also for 0, whose rows have a null text that must
// not reach a std::string. The vertical text is used just where the row has one.
std::string ChartMenuText(int id, bool vertical)
{
    for (const ChartMenuEntry& e : kChartMenu)
        if (e.id == id && id)
            return vertical && e.verticalText ? e.verticalText : e.text;
    return {};
}

CVarnokView::CVarnokView(QWidget* parent) : QWidget(parent)
{
    // The paint handler covers the widget with the surface image, so Qt need not clear the
    // background first, which would flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Move events are needed without a pressed button too, since mouseMoveEvent tests for borders
    // under a free pointer.
    setMouseTracking(true);
    // The lambda captures nothing and looks up its parent window when called, so the hook does not
    // depend on this view staying alive.
    SetSlotWndPropertiesRunner([](CSlotWnd& w) { return EditSlotWndProperties(w, QApplication::activeWindow()); });
    SetSlotWndConfigureRunner(RunDisplayCfg);
}

// Unbind has to run here at the latest: the worker threads use this object's members, and a
// std::thread destroyed while still joinable ends the program. After CloseByProgram it finds the
// view unbound and does nothing.
CVarnokView::~CVarnokView()
{
    DetachCloneSource();
    CloseClones();
    Unbind();
}

// Called at each show, but just the first call acts. The flag is set before the survey is looked
// up, so a view first shown without an open survey does not try again later. Bind sets it as well,
// which keeps a later show from looking for another display.
void CVarnokView::OnInitialUpdate()
{
    if (m_initialised)
        return;
    m_initialised = true;
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    if (auto* display = dynamic_cast<CSlotWnd*>(survey->GetSelectedDeviceDisplay()))
        Bind(display);
}

// Attaches the view to a display and starts drawing; a null display or a second call changes
// nothing. The display pointer, the surface and the flags must be ready before the threads start,
// because both threads read them at once.
void CVarnokView::Bind(CSlotWnd* display)
{
    if (!display || m_bound)
        return;
    m_initialised = true;
    m_referenceRect = display->GetWindowRect();
    m_display = display;
    display->SetView(this);
    LayoutSurface();
    m_stopNewData = 0;
    m_stopRedraw = 0;
    // A former Unbind leaves this event and the done flags set. Without the resets the new threads
    // would see a stop signal, and the next stop would take them for finished before they were.
    m_stopEvent.Reset();
    m_redrawEvent.Reset();
    m_redrawDone = 0;
    m_newDataDone = 0;
    // Nothing is on the surface yet: the first draw is a full one.
    m_incrementalValid = 0;
    m_bound = true;
    m_redrawThread = std::thread([this] { RedrawThread(); });
    m_newDataThread = std::thread([this] { DrawNewDataThread(); });
    m_autoCenterMinutes = display->GetAutoCentreMinutes();
    StartAutoCenterTimer(m_autoCenterMinutes);
    OpenSavedClones();
}

void CVarnokView::StopThreads()
{
    // The flags are set before the events, so a thread that wakes finds its stop flag set at the
    // next check.
    m_stopNewData = 1;
    m_stopRedraw = 1;
    m_stopEvent.Set();
    m_redrawEvent.Set();
    // The new-data thread may be waiting for a line.
    if (CSlotWnd* d = m_display.load())
        if (CDeviceClient* client = d->GetClient())
            client->WakeUp();
    // A thread held past the limit (a pump stuck in a device) is left to end
    // on its own rather than killed; it only touches this view's atomics then.
    const bool newDone = WaitDone(m_newDataDone, kJoinLimitMs, nullptr);
    const bool redrawDone = WaitDone(m_redrawDone, kJoinLimitMs, &m_redrawEvent);
    if (m_newDataThread.joinable()) {
        if (newDone)
            m_newDataThread.join();
        else {
            Trace("CVarnokView: new-data thread did not stop\n");
            // Destroying or reassigning a std::thread that is still joinable calls std::terminate,
            // so one that was not joined has to be detached.
            m_newDataThread.detach();
        }
    }
    if (m_redrawThread.joinable()) {
        if (redrawDone)
            m_redrawThread.join();
        else {
            Trace("CVarnokView: redraw thread did not stop\n");
            m_redrawThread.detach();
        }
    }
}

// m_bound is cleared first, so a call that comes in while StopThreads handles events returns at
// once. m_display is cleared after the threads have stopped, because StopThreads needs it to wake
// the client. The display's view pointer is reset only if it still names this view, as another one
// may have taken its place.
void CVarnokView::Unbind()
{
    if (!m_bound)
        return;
    m_bound = false;
    if (CSlotWnd* d = m_display.load())
        d->DestroyPluginWindows();
    KillAutoCenterTimer();
    StopThreads();
    if (CSlotWnd* d = m_display.exchange(nullptr))
        if (d->GetView() == this)
            d->SetView(nullptr);
}

void CVarnokView::CloseByProgram()
{
    // Its display is going (removed, or the survey closes after keeping the
    // clones' places): nothing is left for a clone to show.
    CloseClones();
    Unbind();
    if (HasDocument())
        GetChartContext().CloseChartFrame(this);
}

// --- drawing threads

void CVarnokView::LayoutSurface()
{
    CSlotWnd* display = m_display.load();
    std::lock_guard lock(m_drawLock);
    // A QImage with a zero side is a null image that cannot be painted on, so a collapsed window
    // still gets one pixel.
    const QSize size = this->size().expandedTo(QSize(1, 1));
    if (m_surface.size() != size) {
        m_surface = QImage(size, QImage::Format_RGB32);
        m_surface.fill(Qt::white);
    }
    if (display) {
        // The borders and client size are changed under both locks, since a drawing pass holds
        // both while it uses them.
        std::lock_guard slots(display->GetSlotMutex());
        display->SetClientRect(QRect(QPoint(0, 0), size));
        display->ComputeBorderPixels();
        for (int i = 0; i < display->GetSlotCount(); ++i)
            display->GetSlot(i)->InvalidateLayout();
    }
}

// Called by the worker threads, which may not touch a widget themselves: the update is queued to
// the UI thread.
void CVarnokView::PostUpdate()
{
    // One pending update is enough; the paint copies the newest surface.
    if (m_updatePosted.exchange(1))
        return;
    PostQueuedCall(this, [this] {
        // Cleared before update(), so a drawing that ends after this point can post a new update.
        m_updatePosted = 0;
        update();
    });
}

// Each round waits for the display's gate and for data, pumps once under the drawing lock, then
// draws the increment, asks for a full redraw, or marks a backlog. A backlog is a line delay above
// 2000, or above 5 in playback. Pauses and catching up happen after the lock is released, so
// painting can go on between them.
void CVarnokView::DrawNewDataThread()
{
    const double threshold = IsPlaybackMode() ? 5.0 : 2000.0;
    // Asks for the first picture right away, so the window does not stay blank until a sample
    // arrives.
    m_redrawEvent.Set();
    // Read until the client has nothing, then wait: a device that watches for
    // "no line" (OnNoData) still hears it once per burst.
    bool drained = true;
    while (!m_stopNewData.load()) {
        CSlotWnd* display = m_display.load();
        if (!display)
            break;
        // Every wait is outside the drawing lock, which the paint handler takes.
        CEvent::WaitAny({&display->GetNewDataEvent(), &m_stopEvent});
        if (m_stopNewData.load())
            break;
        CDeviceClient* client = display->GetClient();
        if (drained && client)
            client->WaitForData(kDataWaitMs);
        if (m_stopNewData.load())
            break;
        bool drew = false;
        bool backlog = false;
        int pumped = 0;
        {
            // The pump writes the ring the redraw thread reads: both under the
            // lock. The display's client never waits inside the pump.
            std::lock_guard lock(m_drawLock);
            pumped = display->PumpData();
            if (pumped > 0) {
                // The UI thread adds and removes slots under the slot mutex.
                std::lock_guard slots(display->GetSlotMutex());
                const int delay = client ? static_cast<int>(client->GetLineDelay()) : 0;
                // A full redraw is due, so drawing an increment onto the outdated picture would be
                // wasted. The pumped sample is already in the ring, where the redraw finds it.
                if (!m_incrementalValid.load()) {
                    m_redrawEvent.Set();
                } else if (client && delay > threshold) {
                    backlog = true;
                } else {
                    // The snapshot and the cursor step come once, before the loop, so the slots
                    // draw the same newest sample over the same step.
                    display->SnapshotNewest();
                    display->AdvanceCursor();
                    m_incrementalValid = 1;
                    QPainter p(&m_surface);
                    for (int i = 0; i < display->GetSlotCount(); ++i) {
                        CSlot* slot = display->GetSlot(i);
                        // A slot that cannot continue its curve returns 0. The slots after it are
                        // skipped, because the full redraw requested here draws them too.
                        if (slot && !slot->DrawNewData(&p, 1)) {
                            m_incrementalValid = 0;
                            m_redrawEvent.Set();
                            break;
                        }
                    }
                    drew = true;
                }
            }
        }
        // A pump that read something skips WaitForData in the next round, so queued lines are
        // taken without delay.
        drained = pumped <= 0;
        if (pumped < 0) {
            // No client or a closed link: it answers at once, so it is asked again slowly.
            m_stopEvent.Wait(kBrokenLinkPauseMs);
        } else if (pumped == 0 && (!client || client->GetPendingBytes() == 0)) {
            // Clients that do not wait for a line would spin here.
            m_stopEvent.Wait(2);
        }
        if (backlog) {
            // Far behind: catch up without drawing, then one full redraw. The
            // lock is let go between lines.
            const int pending = client->GetPendingBytes();
            // The count is in bytes and serves as an upper bound on the number of lines; the loop
            // normally ends when a pump finds nothing more. Data that keeps arriving therefore
            // cannot hold the thread here for good.
            for (int i = 0; i < pending && !m_stopNewData.load(); ++i) {
                std::lock_guard lock(m_drawLock);
                if (display->PumpData() <= 0)
                    break;
            }
            m_incrementalValid = 0;
            m_redrawEvent.Set();
            drained = true;
        }
        if (drew)
            PostUpdate();
    }
    m_stopNewData = 0;
    // This must stay the thread's last use of the view: once it is set, StopThreads goes on to
    // join the thread and the view can be torn down.
    m_newDataDone = 1;
}

// Does one pass per request. With m_incrementalValid clear it takes a new snapshot and draws the
// slots anew; with it set it calls Repaint on the snapshot the slots already use, which suits a
// plain refresh.
void CVarnokView::RedrawThread()
{
    while (!m_stopRedraw.load()) {
        CSlotWnd* display = m_display.load();
        // The display's gate first (reset while a border is dragged), then the
        // request; the stop event ends either wait.
        if (display)
            CEvent::WaitAny({&display->GetRedrawEvent(), &m_stopEvent});
        if (m_stopRedraw.load())
            break;
        CEvent::WaitAny({&m_redrawEvent, &m_stopEvent});
        if (m_stopRedraw.load())
            break;
        {
            std::lock_guard lock(m_drawLock);
            // Reset before drawing rather than after it, so a request made during the pass sets
            // the event again and leads to another pass.
            m_redrawEvent.Reset();
            if (!display) {
                m_incrementalValid = 1;
                break;
            }
            std::lock_guard slots(display->GetSlotMutex());
            // Read once, so a request that clears the flag in the middle of the loop cannot make
            // some slots draw anew and others repaint.
            const int incremental = m_incrementalValid.load();
            if (!incremental)
                display->SnapshotNewest();
            QPainter p(&m_surface);
            p.fillRect(m_surface.rect(), ToQColor(display->GetBackgroundColor()));
            int result = 1;
            for (int i = 0; i < display->GetSlotCount(); ++i) {
                CSlot* slot = display->GetSlot(i);
                if (!slot)
                    continue;
                slot->Invalidate();
                if (!incremental) {
                    if (!slot->Draw(&p, 1)) {
                        // One failed slot ends the pass and leaves m_incrementalValid clear, so
                        // the next pumped line asks for a full redraw again.
                        result = 0;
                        break;
                    }
                } else {
                    slot->Repaint(&p, 1);
                }
            }
            display->SyncCursorToTarget();
            m_incrementalValid = result;
            if (!incremental)
                ++m_fullRedraws;
        }
        PostUpdate();
    }
    m_stopRedraw = 0;
    m_redrawDone = 1;
}

void CVarnokView::RequestFullRedraw()
{
    // The flag is cleared before the event is set. In the other order the redraw thread could
    // wake, find the flag still set and merely repaint.
    m_incrementalValid = 0;
    m_redrawEvent.Set();
}

// Leaves m_incrementalValid alone, so the slots are repainted without a new snapshot. After a
// change to the data or the scale, RequestFullRedraw is the call to use.
void CVarnokView::InvalidateView() { m_redrawEvent.Set(); }

QImage CVarnokView::GrabSurface()
{
    // Copied under the lock, so the caller gets a finished picture that later drawing does not
    // change.
    std::lock_guard lock(m_drawLock);
    return m_surface.copy();
}

// --- window

void CVarnokView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    {
        std::lock_guard lock(m_drawLock);
        p.drawImage(0, 0, m_surface);
    }
    CSlotWnd* display = m_display.load();
    // The drag line goes onto the widget and not into m_surface, so moving it takes an update()
    // and no redraw of the slots.
    if (m_draggedBorder >= 0 && m_dragLine >= 0 && display) {
        QPen pen(Qt::black, 0, Qt::DotLine);
        p.setPen(pen);
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        if (display->IsVerticalLayout())
            p.drawLine(0, m_dragLine, width(), m_dragLine);
        else
            p.drawLine(m_dragLine, 0, m_dragLine, height());
    }
}

void CVarnokView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (!m_display.load())
        return;
    LayoutSurface();
    // The old reference size is needed for the scale factors, so it is replaced after the plugin
    // windows have moved.
    ScalePluginWindows(width(), height());
    m_referenceRect = {0, 0, width(), height()};
    m_redrawEvent.Set();
}

// Scales the child windows marked as plugin windows from the reference size to w by h. A side of
// -1 marks a reference that is not set, and the children then stay where they are.
void CVarnokView::ScalePluginWindows(int w, int h)
{
    const WndRect& r = m_referenceRect;
    if (r.left == -1 || r.top == -1 || r.right == -1 || r.bottom == -1)
        return;
    const int rw = r.right - r.left;
    const int rh = r.bottom - r.top;
    // Either side 0 would be divided by.
    if (rw == 0 || rh == 0)
        return;
    const double fx = static_cast<double>(w) / rw;
    const double fy = static_cast<double>(h) / rh;
    for (QObject* o : children()) {
        auto* child = qobject_cast<QWidget*>(o);
        if (!child || !child->property("pluginWindow").toBool())
            continue;
        const QRect g = child->geometry();
        const int left = static_cast<int>(g.left() * fx + 0.5);
        const int top = static_cast<int>(g.top() * fy + 0.5);
        // QRect::right() is the last pixel inside, so 1 is added to get the edge. Edges are scaled
        // rather than widths, so neighbours still touch: at a factor of 1.5, a window ending at
        // edge 101 and one starting there both get 152.
        const int right = static_cast<int>((g.right() + 1) * fx + 0.5);
        const int bottom = static_cast<int>((g.bottom() + 1) * fy + 0.5);
        child->setGeometry(left, top, right - left, bottom - top);
    }
}

void CVarnokView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    OnInitialUpdate();
}

void CVarnokView::SetTitle(const std::string& title) { SetViewAndFrameTitle(this, title); }

void CVarnokView::ApplyFramePlacement(const WindowPlacementRecord& placement)
{
    ApplyDocumentFramePlacement(this, placement);
}

void CVarnokView::SetCursorShape(int shape)
{
    switch (shape) {
    case CHART_CURSOR_UPDOWN: setCursor(Qt::SizeVerCursor); break;
    case CHART_CURSOR_LEFTRIGHT: setCursor(Qt::SizeHorCursor); break;
    case CHART_CURSOR_MOVE: setCursor(Qt::SizeAllCursor); break;
    default: setCursor(Qt::ArrowCursor); break;
    }
}

bool CVarnokView::IsControlDown() const
{
    // Asks for the keys held at this moment; keyboardModifiers() would give the state as of the
    // last event received.
    return QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier;
}

// --- auto-centre

void CVarnokView::KillAutoCenterTimer()
{
    if (m_autoCenter)
        m_autoCenter->Stop();
    m_autoCenter.reset();
    m_autoCenterPeriod = 0;
}

// Replaces a running timer. The minutes are kept even when no timer starts; 0 is returned both
// when auto-centre is off and when the timer fails to start.
int CVarnokView::StartAutoCenterTimer(int minutes)
{
    KillAutoCenterTimer();
    m_autoCenterMinutes = minutes;
    const long long period = AutoCenterPeriodMs(minutes);
    if (period <= 0)
        return 0;
    auto timer = std::make_unique<CPeriodicTimer>(m_timerClock);
    // The cast loses nothing, because the period is capped at 0x7FFFFFFF. The callback reads
    // m_display at each tick rather than keeping the pointer from the start.
    const bool started = timer->Start(static_cast<DWORD>(period), [this] {
        if (CSlotWnd* d = m_display.load())
            d->CenterAllSlots();
    });
    if (!started)
        return 0;
    m_autoCenter = std::move(timer);
    m_autoCenterPeriod = period;
    return 1;
}

// --- keys and commands

std::string CVarnokView::MenuText(int id) const
{
    CSlotWnd* d = m_display.load();
    return ChartMenuText(id, d && d->IsVerticalLayout());
}

// Gives the command for a key, or 0 for none. The Ctrl combinations are tested before the layout
// maps, which ignore modifiers: in the vertical layout Down selects the next slot, but Ctrl+Down
// zooms the whole window. Ctrl+Right has no entry of its own and acts like Right.
int CVarnokView::CommandForKey(int key, Qt::KeyboardModifiers mods) const
{
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    if (key == Qt::Key_Home)
        return ctrl ? (shift ? ID_EVERY_CENTER : ID_WINDOW_CENTER) : ID_SLOT_CENTER;
    if (key == Qt::Key_F11)
        return ID_ASK_GPS_FLAG;
    if (key == Qt::Key_F12)
        return ID_ASK_FISH_FLAG;
    if (ctrl && key == Qt::Key_Up)
        return shift ? ID_EVERY_ZOOM_OUT : ID_WINDOW_ZOOM_OUT;
    if (ctrl && key == Qt::Key_Down)
        return shift ? ID_EVERY_ZOOM_IN : ID_WINDOW_ZOOM_IN;
    // The layout can change under the view (properties, templates): read it per key.
    CSlotWnd* d = m_display.load();
    const auto* keys = d && d->IsVerticalLayout() ? &kVerticalKeys : &kHorizontalKeys;
    auto it = keys->find(key);
    return it == keys->end() ? 0 : it->second;
}

void CVarnokView::keyPressEvent(QKeyEvent* event)
{
    const int id = CommandForKey(event->key(), event->modifiers());
    if (!id || !RunCommand(id))
        QWidget::keyPressEvent(event);
}

void CVarnokView::PostCommand(int id)
{
    PostQueuedCall(this, [this, id] { RunCommand(id); });
}

// The common entry for keys, menu items, the wheel and posted commands. It returns false without a
// display or for an unknown id, and keyPressEvent then passes the key on to the base class.
bool CVarnokView::RunCommand(int id)
{
    CSlotWnd* d = m_display.load();
    if (!d)
        return false;
    // The slot is changed under the slot mutex, which a drawing pass holds while it draws the
    // slots. The full redraw is requested just when there is a current slot.
    auto onCurrent = [&](auto fn) {
        if (CSlot* s = d->GetCurrentSlot()) {
            {
                std::lock_guard lock(d->GetSlotMutex());
                fn(s);
            }
            RequestFullRedraw();
        }
    };
    switch (id) {
    case ID_SLOT_NEXT: d->SelectNextSlot(); return true;
    case ID_SLOT_PREV: d->SelectPrevSlot(); return true;
    case ID_SLOT_ZOOM_OUT:
    case ID_SLOT_ZOOM_IN:
        if (CSlot* s = d->GetCurrentSlot())
            d->ZoomDataScale(id == ID_SLOT_ZOOM_OUT, s);
        return true;
    case ID_WINDOW_ZOOM_OUT: d->MultiplyScaleFactor(); return true;
    case ID_WINDOW_ZOOM_IN: d->DivideScaleFactor(); return true;
    case ID_EVERY_ZOOM_OUT: d->MultiplyScaleFactorEveryWindow(); return true;
    case ID_EVERY_ZOOM_IN: d->DivideScaleFactorEveryWindow(); return true;
    case ID_SLOT_CENTER: onCurrent([](CSlot* s) { s->RequestRestart(); }); return true;
    case ID_WINDOW_CENTER: d->CenterAllSlots(); return true;
    case ID_EVERY_CENTER: d->CenterEveryWindow(); return true;
    case ID_DISPLAY_SLOTS: OnDisplaySlots(); return true;
    case ID_SLOT_SETTINGS: OnSlotSettings(); return true;
    case ID_ASK_GPS_FLAG: AskFlagLabel(0); return true;
    case ID_ASK_FISH_FLAG: AskFlagLabel(1); return true;
    case ID_CHART_GPS_FLAG: OnSetGpsFlag(); return true;
    case ID_CHART_FISH_FLAG: OnSetFishFlag(); return true;
    case ID_LIST_FLAGS: GetChartContext().ListFlags(); return true;
    case ID_SAVE_SLOTS: OnSaveSlots(); return true;
    case ID_WINDOW_PROPERTIES:
        if (d->EditProperties())
            d->RefreshSlots();
        return true;
    default: return false;
    }
}

void CVarnokView::OnDisplaySlots()
{
    CSlotWnd* d = m_display.load();
    if (!d || !GetChartContext().ConfigureDisplay(d))
        return;
    // The dialog runs its own event loop, in which the view may have lost its display. The old
    // pointer is therefore compared and not used before this check.
    if (d != m_display.load())
        return;
    if (d->GetSlotCount() == 0) {
        // A chart without slots goes: deleting it closes this window.
        d->RemoveFromArray();
        delete d;
        // Nothing of this view may be used after the delete, because its window closes with the
        // display.
        return;
    }
    d->RefreshSlots();
}

void CVarnokView::OnSlotSettings()
{
    CSlotWnd* d = m_display.load();
    // The slot is the one the context menu was opened over. It is taken once and cleared, so a
    // later command cannot reach an outdated pointer; without a slot the command does nothing.
    CSlot* slot = m_slotUnderMouse;
    m_slotUnderMouse = nullptr;
    if (!d || !slot)
        return;
    CSlotCfg dlg(slot, this);
    if (dlg.exec() == QDialog::Accepted)
        ApplySlotCfg(dlg, d);
}

// --- flags

void CVarnokView::AskFlagLabel(int kind)
{
    // Kind 0 is a flag at the boat's GPS position, kind 1 one at the fish. The time comes from the
    // newest track record, and the checks run before the dialog opens. SetFlag later works from
    // the stored time and label.
    CChartContext& ctx = GetChartContext();
    if (kind == 1 && !ctx.HasInterpolatorDevice()) {
        AfxMessageBox("Can not set flag at FISH position - no INTERPOLATOR device is available",
                      MB_OK | MB_ICONINFORMATION);
        return;
    }
    double t = 0;
    bool heard = false;
    {
        // The track lock covers just this lookup. Held across the message boxes and the dialog
        // below, it would stall whoever writes the track until the operator answers.
        CMutexLock lock(ctx.GetGpsTrackLock());
        CSampleRing* store = ctx.GetGpsTrackStore();
        if (!store)
            return;
        int index = -1;
        if (SampleRecord* newest = store->GetLatest(index)) {
            t = newest->time;
            heard = true;
        }
    }
    // A receiver that sent nothing yet: no time, and no place for either flag.
    if (!heard) {
        SayWhyNoFlag(kind, GpsTrackPlace::NoRecords);
        return;
    }
    // A key marks where the boat is now: only at a fix as current as man over
    // board takes one. Quality 0 with empty position fields, and silence, add
    // nothing to the track, whose newest record then stays the last fix.
    double age = 0;
    const bool hasFix = ctx.GetGpsFixAge(age) != 0;
    if (const std::string why = WhyNoCurrentFix(hasFix, age); !why.empty()) {
        AfxMessageBox((kind == 0 ? "Can not set GPS flag - " : "Can not set flag at FISH position - ") + why,
                      MB_OK | MB_ICONWARNING);
        return;
    }
    // Where no flag can be placed the operator hears it now, not after typing its label.
    double x = 0, y = 0;
    if (!FlagPosition(kind, t, x, y))
        return;
    // The time is fixed before the dialog opens, so the flag marks the moment of the key press
    // however long the typing takes.
    SetFlagTime(t);
    CFlagTextDlg dlg(this);
    dlg.m_prompt = kind == 0 ? "GPS flag name:" : "FISH flag name:";
    dlg.m_nameOnly = ctx.GetFlagNameOnly(kind);
    dlg.ToControls();
    if (dlg.exec() != QDialog::Accepted)
        return;
    dlg.FromControls();
    // This choice and the label must be stored before SetFlag, which reads both back.
    ctx.SetFlagNameOnly(kind, dlg.m_nameOnly);
    SetFlagLabel(dlg.m_label);
    SetFlag(kind);
}

void CVarnokView::OnSetGpsFlag() { SetFlag(0); }
void CVarnokView::OnSetFishFlag() { SetFlag(1); }

// x and y are written only for Found. Both neighbours need a fix, since a line towards a stale
// position would give a false place: with quality 1 at 10 s and 0 at 11 s, a time of 10.5 s gives
// NoFix. The caller holds the track's lock.
GpsTrackPlace GpsTrackPositionAt(CSampleRing* track, double t, double& x, double& y)
{
    double pos[4];
    int newer = -1, older = -1;
    if (!InterpolateAtTime(track, t, pos, &newer, &older))
        return GpsTrackPlace::NoRecords;
    // The track's QC (third value): a receiver without a fix sends quality 0
    // with 0, 0 or a stale position, no place for a flag.
    if (track->GetValuesPerSample() > 2)
        for (int i : {newer, older})
            if (const SampleRecord* r = track->GetSlot(i); r && std::trunc(r->values[2]) == 0)
                return GpsTrackPlace::NoFix;
    x = pos[0];
    y = pos[1];
    return GpsTrackPlace::Found;
}

void CVarnokView::SayWhyNoFlag(int kind, GpsTrackPlace place)
{
    const char* why = "Can not set GPS flag - no GPS position at that time";
    if (kind == 1)
        why = "Can not set flag at FISH position - the INTERPOLATOR has no position for that time";
    else if (place == GpsTrackPlace::NoFix)
        why = "Can not set GPS flag - the GPS had no fix at that time";
    AfxMessageBox(why, MB_OK | MB_ICONWARNING);
}

// Finds the place for a flag at time t. A missing position is reported to the operator here, so
// callers just return. Without an interpolator device, a GPS track or a positive time it returns
// false with no message.
bool CVarnokView::FlagPosition(int kind, double t, double& x, double& y)
{
    CChartContext& ctx = GetChartContext();
    if (kind == 1) {
        if (!ctx.HasInterpolatorDevice())
            return false;
        if (GetInterpolatedFishPosition(t, &x, &y) > 0)
            return true;
        SayWhyNoFlag(1, GpsTrackPlace::NoRecords);
        return false;
    }
    // Declared outside the block, so the message box below opens after the track lock has been
    // released.
    GpsTrackPlace place;
    {
        CMutexLock lock(ctx.GetGpsTrackLock());
        CSampleRing* store = ctx.GetGpsTrackStore();
        // Written as a negation so that a time that is not a number is refused as well.
        if (!(t > 0) || !store)
            return false;
        place = GpsTrackPositionAt(store, t, x, y);
    }
    if (place != GpsTrackPlace::Found)
        SayWhyNoFlag(0, place);
    return place == GpsTrackPlace::Found;
}

// Stores a flag at the time set before. The position comes from the GPS track or the interpolator,
// while the values are the display's own channels at that time. If the display's ring does not
// reach back to it, they stay 0 and the flag is stored all the same.
int CVarnokView::SetFlag(int kind)
{
    CSlotWnd* d = m_display.load();
    if (!d)
        return 0;
    CChartContext& ctx = GetChartContext();
    const double t = GetFlagTime();
    double values[4] = {0, 0, 0, 0};
    double x = 0;
    double y = 0;
    if (kind == 0) {
        int n = -1;
        int o = -1;
        {
            // The pump writes this ring under m_drawLock. The lock is not held during
            // FlagPosition, which may open a message box.
            std::lock_guard lock(m_drawLock);
            InterpolateAtTime(d->GetRing(), t, values, &n, &o);
        }
        if (!FlagPosition(0, t, x, y))
            return 0;
    } else {
        if (!FlagPosition(1, t, x, y))
            return 0;
        std::lock_guard lock(m_drawLock);
        InterpolateAtTime(d->GetRing(), t, values);
    }
    std::string label = GetFlagLabel();
    // A flag without a typed label takes the alias of the display's device, when there is one.
    if (label.empty() && d->GetDevice())
        label = d->GetDevice()->GetAlias();
    const int stored = ctx.AddFlag(kind, x, y, t, label, values, ctx.GetFlagNameOnly(kind));
    d->RefreshSlots();
    return stored;
}

// --- mouse

void CVarnokView::mousePressEvent(QMouseEvent* event)
{
    CSlotWnd* d = m_display.load();
    if (!d || event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPoint pt = event->position().toPoint();
    int border = -1;
    {
        std::lock_guard lock(m_drawLock);
        border = d->HitTestBorder(pt.x(), pt.y());
    }
    // A border wins over the slot beneath it, so a press close to an edge resizes and does not
    // pick up the slot.
    if (border >= 0) {
        m_draggedBorder = border;
        m_dragLine = d->GetPixelBorders()[border];
        // Holds back the redraw thread at the display's gate until the release opens it again with
        // SetDrawEvents.
        d->ResetDrawEvents();
        // With the mouse grabbed, the release arrives even outside the widget; without it the drag
        // could stay open and the gate closed.
        grabMouse();
        update();
        return;
    }
    // Cleared before the hit test, which names the slot it finds through this member.
    m_slotUnderMouse = nullptr;
    int onSlot = 0;
    {
        std::lock_guard lock(m_drawLock);
        onSlot = d->HitTestSlot(pt.x(), pt.y());
    }
    if (onSlot) {
        m_draggedSlot = m_slotUnderMouse;
        SetCursorShape(CHART_CURSOR_MOVE);
        grabMouse();
    }
}

void CVarnokView::mouseMoveEvent(QMouseEvent* event)
{
    CSlotWnd* d = m_display.load();
    // While a slot is dragged nothing follows the pointer; the target is looked up at the release.
    if (!d || m_draggedSlot)
        return;
    const QPoint pt = event->position().toPoint();
    if (m_draggedBorder >= 0) {
        // In the vertical layout the slots are stacked and their borders are horizontal lines, so
        // the y coordinate counts.
        m_dragLine = d->IsVerticalLayout() ? pt.y() : pt.x();
        update();
        return;
    }
    std::lock_guard lock(m_drawLock);
    d->HitTestBorder(pt.x(), pt.y());
}

void CVarnokView::mouseReleaseEvent(QMouseEvent* event)
{
    CSlotWnd* d = m_display.load();
    if (!d || event->button() != Qt::LeftButton)
        return;
    const QPoint pt = event->position().toPoint();
    if (m_draggedBorder >= 0) {
        const int border = m_draggedBorder;
        const int line = m_dragLine;
        m_draggedBorder = -1;
        m_dragLine = -1;
        releaseMouse();
        {
            std::lock_guard lock(m_drawLock);
            d->MoveBorder(border, line);
            // The slots' cached layouts belong to the old border, so they are dropped in the same
            // locked step that moves it.
            for (int i = 0; i < d->GetSlotCount(); ++i)
                d->GetSlot(i)->InvalidateLayout();
        }
        // Drawing is let go once the new borders are complete, and the full redraw then rebuilds
        // the picture with them.
        d->SetDrawEvents();
        RequestFullRedraw();
        update();
        return;
    }
    if (m_draggedSlot) {
        CSlot* dragged = m_draggedSlot;
        m_draggedSlot = nullptr;
        CSlot* target = nullptr;
        {
            std::lock_guard lock(m_drawLock);
            target = d->SlotAt(pt.x(), pt.y());
        }
        // A drop outside the slots swaps nothing, but the drag still ends below and the mouse is
        // released.
        if (target) {
            d->ResetDrawEvents();
            {
                std::lock_guard lock(m_drawLock);
                d->SwapSlots(dragged, target);
            }
            d->SetDrawEvents();
        }
        m_slotUnderMouse = nullptr;
        releaseMouse();
        SetCursorShape(CHART_CURSOR_ARROW);
        RequestFullRedraw();
    }
}

void CVarnokView::wheelEvent(QWheelEvent* event)
{
    CSlotWnd* d = m_display.load();
    if (!d)
        return;
    const QPoint pt = event->position().toPoint();
    CSlot* s = nullptr;
    {
        std::lock_guard lock(m_drawLock);
        s = d->SlotAt(pt.x(), pt.y());
    }
    if (!s)
        return;
    // The zoom commands act on the current slot, so the slot under the pointer has to be selected
    // first.
    d->SelectSlot(s);
    const int delta = event->angleDelta().y();
    // Just the sign counts, so one event is one zoom step whatever its size. A sideways turn has a
    // delta of 0 and does not zoom.
    if (delta < 0)
        RunCommand(ID_SLOT_ZOOM_IN);
    else if (delta > 0)
        RunCommand(ID_SLOT_ZOOM_OUT);
    event->accept();
}

void CVarnokView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (CSlotWnd* d = m_display.load())
        d->OnViewSetFocus();
}

void CVarnokView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    if (CSlotWnd* d = m_display.load())
        d->OnViewKillFocus();
}

void CVarnokView::contextMenuEvent(QContextMenuEvent* event)
{
    CSlotWnd* d = m_display.load();
    m_slotUnderMouse = nullptr;
    if (!d)
        return;
    int onSlot = 0;
    {
        std::lock_guard lock(m_drawLock);
        onSlot = d->HitTestSlot(event->pos().x(), event->pos().y());
    }
    if (!onSlot || !m_slotUnderMouse)
        return;
    CChartContext& ctx = GetChartContext();
    CSlot* slot = m_slotUnderMouse;
    QMenu menu(this);
    auto add = [&](int id, const char* text) {
        QAction* a = menu.addAction(QString::fromUtf8(text));
        // The action belongs to the menu, which lives until this handler returns, and runs its
        // command through RunCommand like a key does.
        connect(a, &QAction::triggered, this, [this, id] { RunCommand(id); });
        return a;
    };
    const bool gps = ctx.GetGpsTrackStore() != nullptr;
    QAction* gpsFlag = add(ID_CHART_GPS_FLAG, gps ? "Set GPS Flag " : "Can not set FLAG - no GPS display!");
    QAction* fishFlag = add(ID_CHART_FISH_FLAG, "Set FISH Flag ");
    if (!gps)
        gpsFlag->setEnabled(false);
    if (!IsInterpolatorRunning())
        fishFlag->setEnabled(false);
    if (slot->IsDigitalOnly()) {
        gpsFlag->setEnabled(false);
        fishFlag->setEnabled(false);
    }
    add(ID_LIST_FLAGS, "List flags...");
    menu.addSeparator();
    add(ID_SLOT_ZOOM_IN, "Zoom In")->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
    add(ID_SLOT_ZOOM_OUT, "Zoom Out")->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
    add(ID_SLOT_SETTINGS, ("Slot: " + slot->GetName()).c_str());
    add(ID_DISPLAY_SLOTS, "Display (All slots)");
    AddPluginCommands(menu);
    add(ID_WINDOW_PROPERTIES, "Slot window properties");
    if (ctx.IsSlotLayoutSavingAllowed())
        add(ID_SAVE_SLOTS, "Save slots");
    // Commands act on the slot the menu was opened over.
    d->SelectSlot(slot);
    // The chosen command runs inside exec, while m_slotUnderMouse still names this slot;
    // OnSlotSettings depends on that.
    menu.exec(event->globalPos());
}

// --- save slots

void CVarnokView::OnSaveSlots()
{
    const QString path = QFileDialog::getSaveFileName(this, QString(), QString());
    // An empty path means the dialog was cancelled, which is not an error and brings no message.
    if (path.isEmpty())
        return;
    if (!SaveSlotsTo(path.toStdString()))
        AfxMessageBox("Can not create the file " + path.toStdString(), MB_OK | MB_ICONEXCLAMATION);
}

int CVarnokView::SaveSlotsTo(const std::string& path)
{
    CSlotWnd* d = m_display.load();
    if (!d)
        return 0;
    // The window's position is stored in the display before the layout is written, so that it is
    // up to date by then.
    d->StoreWindowPos();
    std::lock_guard lock(m_drawLock);
    return d->SaveLayoutFile(path) ? 1 : 0;
}
