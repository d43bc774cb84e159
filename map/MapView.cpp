/*
 * Shows one map in a widget and turns the user's input into work on it. DrawThread adds new fixes
 * to the off-screen image m_work, and RedrawThread rebuilds or repaints it when redrawEvent is
 * set; drawLock keeps them apart. Each publishes a copy to m_shown, which paintEvent draws on the
 * UI thread. Zoom, pan, fit and centre commands run on a worker thread, the others through
 * RunCommand on the UI thread. Bind attaches the map and starts the threads; OnDestroy ends them
 * before it lets go of the map.
 */
#include "MapView.h"

#include "map/plan/PlanFile.h"

#include "devices/Device.h"
#include "devices/DeviceArray.h"
#include "devices/DeviceClient.h"
#include "devices/GpsFix.h"
#include "devices/GpsTrackStore.h"
#include "devices/Sample.h"
#include "devices/SurveyContext.h"
#include "display/ChartContext.h"
#include "display/ChartViewBase.h"
#include "display/CloneWnd.h"
#include "display/DataBarSource.h"
#include "display/MutexLock.h"
#include "display/PluginCrossTrackWindow.h"
#include "display/PluginDigitWindow.h"
#include "display/PluginHorizonWindow.h"
#include "display/SlotWnd.h"
#include "display/dialogs/FlagTextDlg.h"
#include "instruments/NumericInstruments.h"
#include "instruments/gps/Gps.h"
#include "instruments/timing/TimeSource.h"
#include "magnetometers/Mag.h"
#include "map/MapContext.h"
#include "map/MapMenuPictures.h"
#include "map/dialogs/GpsOnTrackDlgs.h"
#include "map/dialogs/GpsPlotCfg.h"
#include "map/dialogs/NavHelpDlg.h"
#include "platform/Archive.h"
#include "platform/File.h"
#include "platform/Trace.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QWheelEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace {

// Bounds a single wait of DrawThread, and so how long it can go without looking at its stop flag.
constexpr DWORD kDrawWaitMs = 2000;
constexpr int kStopLimitMs = 5000;
constexpr double kBacklogMs = 200000.0;

// The drawing thread rewrites the scale under the map's lock.
double RouteHitRadius(CMapWnd* map)
{
    std::lock_guard g(map->mapLock);
    // Five screen pixels expressed in metres: at 2 metres per pixel a route within 10 m counts as
    // hit.
    return 5.0 * map->metresPerPixel;
}

// Views enter in their constructor and leave in their destructor. The list has no lock of its own,
// so it is for the UI thread, where widgets are made and destroyed.
std::vector<CMapView*>& Registry()
{
    static std::vector<CMapView*> views;
    return views;
}

// Entries with command 0 carry a null text, so a reader of the table must test for that. What
// follows a tab is label text and binds no key: CommandForKey decides which keys this view handles
// itself, and Ctrl+R, for example, is not among them.
const std::vector<MapMenuEntry> kMenu = {
    {"&Configure", mapcmd::SURVEY_ROUTES, "Survey &Routes..."},
    {"&Configure", mapcmd::SELECT_CLOSEST_ROUTE, "Select closest route\t Ctrl+R"},
    {"&Configure", mapcmd::NEXT_ROUTE, "Next Route\t Alt +Ctrl + N"},
    {"&Configure", mapcmd::PREVIOUS_ROUTE, "Previous Route\tAlt + Ctrl + P"},
    {"&Configure", 0, nullptr},
    {"&Configure", mapcmd::DISPLAY, "&Display (GPS)"},
    {"&Configure", mapcmd::AUTO_LOGGING, "Start auto logging..."},
    {"&Configure", mapcmd::TRACK_PLOTS, "On track &plots"},
    {"&Configure", mapcmd::MINI_WINDOW, "&Mini-window"},
    {"&Configure", mapcmd::REMOVE_MINI_WINDOWS, "&Remove all mini-windows"},
    {"&Configure", mapcmd::HORIZON, "Pitch / Roll Horizon"},
    {"&Configure", mapcmd::CLONE_VIEW, "Clone GPS view"},
    {"&View", 0, nullptr},
    {"&View", mapcmd::ZOOM_IN_XY, "&Zoom In XY\t+"},
    {"&View", mapcmd::ZOOM_IN_X, "&Zoom In X\tX"},
    {"&View", mapcmd::ZOOM_IN_Y, "&Zoom In Y\tY"},
    {"&View", 0, nullptr},
    {"&View", mapcmd::ZOOM_OUT_XY, "&Zoom Out XY\t-"},
    {"&View", mapcmd::ZOOM_OUT_X, "&Zoom Out X\tCtrl X"},
    {"&View", mapcmd::ZOOM_OUT_Y, "&Zoom Out Y\t Ctrl Y "},
    {"&View", 0, nullptr},
    {"&View", mapcmd::TOGGLE_ORIENTATION, "Toggle Orientation\t Ctrl O"},
    {"&View", mapcmd::FIT_ALL_ROUTES, "Fit all routes \t Alt F"},
    {"&View", mapcmd::FIT_ACTIVE_ROUTE, "Fit active route\t Ctrl F"},
    {"&View", 0, nullptr},
    {"&View", mapcmd::AUTO_SCROLL, "&Auto Scroll"},
    {"&View", mapcmd::MEASURE, "Measure..."},
    {"&Flags", mapcmd::GPS_FLAG, "Set GPS Flag\tF11"},
    {"&Flags", mapcmd::FISH_FLAG, "Set FISH Flag\tF12"},
    {"&Help", mapcmd::MOUSE_HELP, "Mouse buttons help"},
};

// The operations the zoom, pan, fit and centre commands queue.
CMapWnd::Operation OperationFor(int id)
{
    // A null result tells RunCommand that the command is not one for the worker, and it goes on to
    // its own switch.
    switch (id) {
    case mapcmd::ZOOM_IN_XY: return &CMapWnd::ZoomInXY;
    case mapcmd::ZOOM_OUT_XY: return &CMapWnd::ZoomOutXY;
    case mapcmd::ZOOM_IN_X: return &CMapWnd::ZoomInX;
    case mapcmd::ZOOM_OUT_X: return &CMapWnd::ZoomOutX;
    case mapcmd::ZOOM_IN_Y: return &CMapWnd::ZoomInY;
    case mapcmd::ZOOM_OUT_Y: return &CMapWnd::ZoomOutY;
    case mapcmd::PAN_EAST: return &CMapWnd::PanEast;
    case mapcmd::PAN_WEST: return &CMapWnd::PanWest;
    case mapcmd::PAN_NORTH: return &CMapWnd::PanNorth;
    case mapcmd::PAN_SOUTH: return &CMapWnd::PanSouth;
    case mapcmd::FIT_ALL_ROUTES: return &CMapWnd::FitAllRoutes;
    case mapcmd::FIT_ACTIVE_ROUTE: return &CMapWnd::FitActiveRoute;
    default: return nullptr;
    }
}

// Serves queued calls (not user input) while the UI thread waits, 10 ms at a time.
bool WaitUntil(const std::function<bool()>& done, int limitMs, const std::function<void()>& poke = {})
{
    // waited adds up the sleeps and not the clock, so a slow queued call makes the real wait
    // longer than limitMs. The condition is tested before the first sleep, and once more at the
    // end so that success in the last round still counts.
    for (int waited = 0; !done() && waited < limitMs; waited += 10) {
        if (poke)
            poke();
        if (QCoreApplication::instance())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// A COLORREF holds red in its lowest byte: the default tool tip background 14811135 is 0xE1FFFF
// and becomes red 255, green 255, blue 225.
QColor Colour(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The initial azimuth of a route segment, degrees clockwise from north.
double SegmentAzimuth(double lon1, double lat1, double lon2, double lat2)
{
    constexpr double r = CMapWnd::DEG_TO_RAD;
    // The great-circle formula on a sphere. From 0, 0 to longitude 1 on the equator, y is sin 1°
    // and x is 0, so atan2 gives 90, due east. The longitude difference goes through sin and cos,
    // so a segment across the 180° meridian needs no special case.
    const double dLon = (lon2 - lon1) * r;
    const double y = std::sin(dLon) * std::cos(lat2 * r);
    const double x = std::cos(lat1 * r) * std::sin(lat2 * r) - std::sin(lat1 * r) * std::cos(lat2 * r) * std::cos(dLon);
    return CMapWnd::NormaliseAzimuth(std::atan2(y, x) / r);
}

bool IsListedMagnetometer(CDevice* d)
{
    return dynamic_cast<CMag*>(d) || dynamic_cast<CHelvo12Device*>(d);
}

} // namespace

const std::vector<MapMenuEntry>& MapMenuEntries() { return kMenu; }

std::string AutologTitle(const std::string& title, int enabled, int source)
{
    // An earlier marker is cut off before a new one is added, so repeated calls do not pile them
    // up: "Survey [AUTOLOGGING ON (GPS)]" with enabled 0 gives "Survey" again. Whatever followed
    // the marker goes too.
    std::string t = title.substr(0, 999);
    const size_t cut = t.find(" [AUTOLOGGING ON");
    if (cut != std::string::npos)
        t.resize(cut);
    if (enabled)
        t += source == 1 ? " [AUTOLOGGING ON (FISH)]" : " [AUTOLOGGING ON (GPS)]";
    return t;
}

std::vector<CMapView*> AllMapViews() { return Registry(); }

void RunOnEveryMapView(int command)
{
    // The argument is an index into this table and not a mapcmd value: 0 toggles the orientation,
    // 7 fits the active route. New entries belong at the end, or the callers' numbers shift.
    static constexpr int ids[] = {mapcmd::TOGGLE_ORIENTATION, mapcmd::SELECT_CLOSEST_ROUTE, mapcmd::NEXT_ROUTE,
                                  mapcmd::PREVIOUS_ROUTE,     mapcmd::REVERSE_ROUTE,        mapcmd::STOP_ROUTE,
                                  mapcmd::FIT_ALL_ROUTES,     mapcmd::FIT_ACTIVE_ROUTE};
    if (command < 0 || command >= static_cast<int>(std::size(ids)))
        return;
    // A command may close a view: walk a copy and skip the ones gone since.
    for (CMapView* v : AllMapViews()) {
        // The pointer from the copy may belong to a deleted view, so it is only compared with the
        // present list and not followed until it has been found there.
        const auto& now = Registry();
        if (std::find(now.begin(), now.end(), v) != now.end() && v->GetMap())
            v->RunCommand(ids[command]);
    }
}

void ShowPlanOnEveryMapView(const std::string& path)
{
    // Loading shows a progress window, during which a view may close.
    for (CMapView* v : AllMapViews()) {
        const auto& now = Registry();
        if (std::find(now.begin(), now.end(), v) != now.end())
            v->ShowPlanFile(path);
    }
}

// ---------------------------------------------------------------- life cycle

CMapView::CMapView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    // Moves must arrive with no button held too: the position read-out, the route tool tip and the
    // measure line depend on them.
    setMouseTracking(true);
    setMinimumSize(60, 40);
    Registry().push_back(this);
}

CMapView::~CMapView()
{
    // Does nothing when closeEvent or CloseFrame has been through it already; otherwise the
    // threads must end here, while the members they use still exist.
    OnDestroy();
    std::erase(Registry(), this);
}

void CMapView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    OnInitialUpdate();
}

void CMapView::OnInitialUpdate()
{
    // Qt sends a show event each time the widget becomes visible, but the map is looked up just
    // once. A view that finds none stays empty until Bind is called from outside.
    if (m_initialised)
        return;
    m_initialised = true;
    CMapContext& ctx = GetMapContext();
    // A pending plan map goes before the survey's selected display. m_planMap is remembered
    // because OnDestroy then has to hand the map to ClosePlanMap even if it has a device.
    if (CMapWnd* plan = ctx.TakePendingPlanMap()) {
        m_planMap = true;
        Bind(plan);
        return;
    }
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    if (auto* map = dynamic_cast<CMapWnd*>(survey->GetSelectedDeviceDisplay()))
        Bind(map);
}

void CMapView::Bind(CMapWnd* map)
{
    // A view takes one map in its life: a second one is refused, as is any map once OnDestroy has
    // begun.
    if (!map || m_map.load() || m_destroyed)
        return;
    m_initialised = true;
    m_alive = 1;
    // Set before the threads start, because both load m_map at the top of their loops and would
    // end straight away on null.
    m_map = map;
    map->SetView(this);
    UpdateAutologTitle();
    if (GetOpenSurvey())
        map->RebuildRouteLayer(0);

    // Tool tip: a label of our own so that it takes the "Tooltip font..." look.
    const CMapContext::TooltipLook look = GetMapContext().GetTooltipLook();
    toolTip = new QLabel(this);
    QFont font = toolTip->font();
    if (!look.face.empty())
        font.setFamily(QString::fromStdString(look.face));
    if (look.height)
        font.setPixelSize(std::abs(look.height));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(look.weight / 10, 1, 1000)));
    font.setItalic(look.italic != 0);
    toolTip->setFont(font);
    toolTip->setAutoFillBackground(true);
    QPalette pal = toolTip->palette();
    pal.setColor(QPalette::Window, Colour(look.background));
    pal.setColor(QPalette::WindowText, Colour(look.text));
    toolTip->setPalette(pal);
    toolTip->setFrameShape(QFrame::Box);
    // The label appears close to the pointer and would otherwise take the mouse events meant for
    // the view.
    toolTip->setAttribute(Qt::WA_TransparentForMouseEvents);
    toolTip->hide();

    m_clientW = std::max(1, width());
    m_clientH = std::max(1, height());
    // Flags and events are cleared before the threads exist; a stop left standing would end them
    // on their first check, and clearing it later could wipe out a real one.
    stopDrawThread = 0;
    stopRedrawThread = 0;
    m_stopEvent.Reset();
    redrawEvent.Reset();
    pictureValid = 0;
    m_redrawDone = 0;
    m_redrawThread = std::thread([this] { RedrawThread(); });
    if (map->GetDevice()) {
        m_drawDone = 0;
        m_drawThread = std::thread([this] { DrawThread(); });
    } else {
        // A map without a device has no lines to read and gets no DrawThread. That thread asks for
        // the first picture when it starts, so here the request is made directly.
        redrawEvent.Set();
    }

    // Clones saved with the map open again where they were.
    const std::vector<WndRect> rects = map->GetCloneRects();
    map->ClearCloneRects();
    // WndRect's right and bottom lie one past the last pixel while QRect's corners are inclusive,
    // hence the - 1: left 10 and right 110 give a width of 100. CloseCloneWindows adds the 1 back
    // when it stores them.
    for (const WndRect& r : rects)
        if (CCloneWnd* c = OnCloneView())
            c->setGeometry(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)));
}

void CMapView::StopThreads()
{
    // The flags go up before the events, because a woken thread tests its flag right after the
    // wait and would otherwise start another round.
    stopDrawThread = 1;
    stopRedrawThread = 1;
    m_stopEvent.Set();
    redrawEvent.Set();
    // The drawing thread may be waiting for a line.
    if (CMapWnd* map = m_map.load())
        if (CDeviceClient* client = map->GetClient())
            client->WakeUp();
    // Told to stop, each thread ends within its bounded waits and the drawing
    // in hand, and is joined whatever that takes: the map and this view that
    // it reaches are freed right after. One slower than the limit is traced.
    FinishThread(m_drawThread, [this] { return m_drawDone.load() != 0; }, "drawing thread", [] {});
    // redrawEvent is set again in every waiting round, as RedrawThread may have reset it during
    // its last pass.
    FinishThread(m_redrawThread, [this] { return m_redrawDone.load() != 0; }, "redraw thread",
                 [this] { redrawEvent.Set(); });
}

void CMapView::FinishThread(std::thread& thread, const std::function<bool()>& done, const char* name,
                            const std::function<void()>& wake)
{
    // A thread that was never started or is already joined is skipped, so a map without a device
    // needs no special handling.
    if (!thread.joinable())
        return;
    // Waiting for done before the join keeps the UI thread serving queued calls; a bare join would
    // block it, and with it a thread that needs one of those calls served. After 5000 ms one line
    // is traced and the wait goes on without a limit.
    if (!WaitUntil(done, kStopLimitMs, wake)) {
        Trace("CMapView: %s still running after %d ms; waiting for it to end\n", name, kStopLimitMs);
        while (!WaitUntil(done, kStopLimitMs, wake))
            ;
    }
    thread.join();
}

void CMapView::WaitForWorker()
{
    CMapWnd* map = m_map.load();
    if (map)
        FinishThread(
            m_worker,
            [map] {
                std::lock_guard g(map->operationLock);
                // An empty slot is the sign that the worker's operation is over; operationLock
                // guards the slot against the worker changing it.
                return map->pendingOperation == nullptr;
            },
            "map command", [] {});
    else if (m_worker.joinable())
        m_worker.join();
}

void CMapView::OnDestroy()
{
    if (m_destroyed)
        return;
    // Set before anything else because the waits below serve queued calls, which may lead back
    // here. From now on Bind and QueueMapCommand refuse as well, so no new thread can start behind
    // the joins.
    m_destroyed = true;
    CMapWnd* map = m_map.load();
    if (!map)
        return;
    stopDrawThread = 1;
    stopRedrawThread = 1;
    m_stopEvent.Set();
    // Top-level mini windows would outlive the view; docked ones go with it.
    map->DestroyPluginWindows();
    if (navHelp) {
        // The member is cleared and the dialog's owner taken away before it closes, so that it no
        // longer holds a pointer to a view that is being taken down.
        CNavHelpDlg* help = navHelp;
        navHelp = nullptr;
        help->m_owner = nullptr;
        help->close();
    }
    StopThreads();
    // The map must not go while its command still runs on it.
    WaitForWorker();
    // The source's callback captures this view, and the clones share ownership of the source, so
    // it can outlive the view; the tie is cut here.
    if (m_cloneSource)
        m_cloneSource->Detach();
    m_alive = 0;
    // The map may have been given another view in the meantime, and that one must stay registered.
    if (map->GetView() == this)
        map->SetView(nullptr);
    // Only now, with the threads and the worker joined, since they work on the map pointer they
    // loaded earlier.
    m_map = nullptr;
    if (GetDataBarSource() == map)
        ClearDataBarSource(map);
    CMapContext& ctx = GetMapContext();
    // Must run before ClosePlanMap, after which the map may no longer exist.
    ctx.SaveMapDefaults(*map);
    // A map closing itself is already on its way out.
    if ((!map->GetDevice() || m_planMap) && !m_mapClosing)
        ctx.ClosePlanMap(map);
}

void CMapView::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    OnDestroy();
}

// The clones are closed while m_map is still set, because CloseCloneWindows stores their positions
// in the map. After OnDestroy the pointer is null and the positions would be lost.
void CMapView::CloseFrame()
{
    // The map is closing: stop touching it now, then let the frame go.
    CloseCloneWindows(nullptr);
    m_mapClosing = true;
    OnDestroy();
    GetMapContext().CloseMapFrame(this);
}

// ---------------------------------------------------------------- drawing threads

QPainter* CMapView::BeginSurface()
{
    // The caller holds drawLock and owns the painter, which has to be destroyed before Publish
    // copies m_work. The size comes from the atomics that resizeEvent fills, as the drawing
    // threads should not ask the widget. A changed size drops the old picture and starts from
    // white.
    const QSize size(std::max(1, m_clientW.load()), std::max(1, m_clientH.load()));
    if (m_work.size() != size) {
        m_work = QImage(size, QImage::Format_RGB32);
        m_work.fill(Qt::white);
    }
    return new QPainter(&m_work);
}

void CMapView::Publish()
{
    {
        std::lock_guard lock(m_showLock);
        // A deep copy, because the next pass paints into m_work while the UI thread may still be
        // showing this picture. m_showLock is held for the copy alone, so painting does not wait
        // for a whole redraw.
        m_shown = m_work.copy();
    }
    PostUpdate();
}

void CMapView::PostUpdate()
{
    // At most one call is under way at a time: while the flag is 1, later pictures rely on the
    // call already queued, which shows the newest m_shown when it runs. The flag is cleared before
    // the repaint, so a picture published during it queues another call.
    if (m_updatePosted.exchange(1))
        return;
    // Becomes null if the view is deleted before the queued call runs, and the call then does
    // nothing.
    QPointer<CMapView> self(this);
    GetMapContext().PostUiCall([self] {
        if (!self)
            return;
        self->m_updatePosted = 0;
        // Our own paint only copies the picture: it must not ask for another.
        self->m_ownPaint = true;
        self->repaint();
        self->m_ownPaint = false;
    });
}

void CMapView::DrawThread()
{
    // Asks RedrawThread for the first full picture, since none is valid yet.
    redrawEvent.Set();
    // Read until the client has nothing, then wait for the next line outside
    // the drawing lock (the pump under it never waits).
    bool drained = true;
    for (;;) {
        CMapWnd* map = m_map.load();
        if (!map)
            break;
        const DWORD r = CEvent::WaitAny({&map->GetNewDataEvent(), &m_stopEvent}, kDrawWaitMs);
        if (stopDrawThread.load())
            break;
        if (r == WAIT_TIMEOUT) {
            std::this_thread::yield();
            continue;
        }
        // Waits for a line only after the previous pump came back empty. While lines are still
        // buffered the loop goes straight to the next pump.
        if (drained)
            if (CDeviceClient* client = map->GetClient())
                client->WaitForData(kDrawWaitMs);
        if (stopDrawThread.load())
            break;
        // Shared with RedrawThread and with dragging in OnMouseMove, so that just one of them
        // works on the map and m_work at a time.
        std::unique_lock lock(drawLock);
        const int pumped = map->PumpData();
        drained = pumped <= 0;
        if (pumped <= 0) {
            // Released before the pause, so that a redraw can run meanwhile.
            lock.unlock();
            // A client that does not wait for a line would spin here; a closed
            // link answers at once.
            m_stopEvent.Wait(pumped < 0 ? 100 : 2);
            continue;
        }
        map->AddFix();
        // The fix has been added to the map, but drawing it on an outdated picture would be
        // wasted. The full rebuild that is requested here takes it in.
        if (!pictureValid.load()) {
            redrawEvent.Set();
            continue;
        }
        CDeviceClient* client = map->GetClient();
        // With a backlog of more than 200 s, drawing line by line would never catch up. The
        // waiting lines are pumped without drawing and one full rebuild follows. The byte count
        // merely limits the number of pumps; the loop also ends when a pump brings nothing or a
        // stop is requested.
        if (client && client->GetLineDelay() > kBacklogMs) {
            const int pending = client->GetPendingBytes();
            for (int i = 0; i < pending && !stopDrawThread.load(); ++i)
                if (map->PumpData() <= 0)
                    break;
            pictureValid = 0;
            redrawEvent.Set();
            continue;
        }
        map->SnapshotNewest();
        map->NextFix();
        // Set before the drawing so that a failure inside can take it back: DrawNewData returning
        // 0 marks the picture invalid and asks for a rebuild.
        pictureValid = 1;
        {
            // The inner scope ends the painter before Publish copies the image.
            std::unique_ptr<QPainter> dc(BeginSurface());
            if (!map->DrawNewData(dc.get(), static_cast<CMapViewLink*>(this))) {
                pictureValid = 0;
                redrawEvent.Set();
            }
        }
        Publish();
    }
    stopDrawThread = 0;
    // Written last, because FinishThread takes it as the sign that the loop has ended and joins.
    m_drawDone = 1;
}

void CMapView::RedrawThread()
{
    for (;;) {
        CMapWnd* map = m_map.load();
        // The display's gate first: a reset display holds the rebuild, the
        // stop event still ends the wait.
        if (map)
            CEvent::WaitAny({&map->GetRedrawEvent(), &m_stopEvent});
        if (stopRedrawThread.load())
            break;
        CEvent::WaitAny({&redrawEvent, &m_stopEvent});
        if (stopRedrawThread.load())
            break;
        std::lock_guard lock(drawLock);
        // Reset before the drawing and not after it, so that a request made while the picture is
        // being drawn leads to another pass instead of getting lost.
        redrawEvent.Reset();
        if (!map) {
            pictureValid = 1;
            break;
        }
        // An invalid picture is rebuilt from the map's data by Redraw, whose result decides
        // whether it counts as valid afterwards. A valid one just goes through Repaint.
        int valid = pictureValid.load();
        {
            std::unique_ptr<QPainter> dc(BeginSurface());
            if (!valid) {
                map->SnapshotNewest();
                valid = map->Redraw(dc.get(), static_cast<CMapViewLink*>(this)) ? 1 : 0;
                ++m_fullRedraws;
            } else {
                map->Repaint(dc.get(), static_cast<CMapViewLink*>(this));
            }
        }
        {
            std::lock_guard g(map->mapLock);
            // The picture now reaches up to the newest fix, so the forward cursor moves there, and
            // DrawThread does not start from fixes already shown.
            map->forwardCursor = map->newestIndex;
        }
        pictureValid = valid;
        Publish();
    }
    stopRedrawThread = 0;
    m_redrawDone = 1;
}

// Returns at once from any thread. Requests made before RedrawThread wakes merge into one pass,
// and pictureValid decides whether that is a rebuild or a repaint.
void CMapView::RedrawView() { redrawEvent.Set(); }

void CMapView::ShowPicture(const QImage& picture)
{
    {
        std::lock_guard lock(m_showLock);
        m_shown = picture.copy();
    }
    PostUpdate();
}

QImage CMapView::GrabPicture() const
{
    std::lock_guard lock(m_showLock);
    return m_shown.copy();
}

// ---------------------------------------------------------------- window

void CMapView::paintEvent(QPaintEvent*)
{
    // Remembers the size of the last paint; the next resize compares against it to scale the child
    // windows.
    lastClientRect = {0, 0, width(), height()};
    QPainter p(this);
    {
        std::lock_guard lock(m_showLock);
        if (!m_shown.isNull())
            p.drawImage(0, 0, m_shown);
        else
            p.fillRect(rect(), Qt::white);
    }
    // A paint that Qt asks for shows the stored picture at once and orders a fresh one. repaint()
    // is synchronous, so m_ownPaint is still set when our own paint arrives here and no endless
    // cycle starts.
    if (!m_ownPaint)
        redrawEvent.Set();
}

void CMapView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_clientW = std::max(1, width());
    m_clientH = std::max(1, height());
    ScaleChildWindows();
    redrawEvent.Set();
}

void CMapView::ScaleChildWindows()
{
    const WndRect& r = lastClientRect;
    // An edge of -1 means that there is no earlier size to scale from; a zero width or height
    // below would divide by zero.
    if (r.left == -1 || r.top == -1 || r.right == -1 || r.bottom == -1)
        return;
    const int ow = r.right - r.left;
    const int oh = r.bottom - r.top;
    if (ow == 0 || oh == 0)
        return;
    const double fx = static_cast<double>(width()) / ow;
    const double fy = static_cast<double>(height()) / oh;
    for (QObject* o : children()) {
        auto* child = qobject_cast<QWidget*>(o);
        // The tool tip is placed by SetToolTipText, and top-level windows do not live in this
        // view's coordinates.
        if (!child || child == toolTip || child->isWindow())
            continue;
        const QRect g = child->geometry();
        const int left = static_cast<int>(g.left() * fx + 0.5);
        const int top = static_cast<int>(g.top() * fy + 0.5);
        // QRect's right is inclusive, so 1 is added to get the true edge. Scaling edges rather
        // than sizes keeps neighbours touching: from 200 to 300 wide, a child at 10 with width 90
        // gets edges 15 and 150, so width 135.
        const int right = static_cast<int>((g.right() + 1) * fx + 0.5);
        const int bottom = static_cast<int>((g.bottom() + 1) * fy + 0.5);
        child->setGeometry(left, top, right - left, bottom - top);
        child->update();
    }
}

void CMapView::SetDocumentTitle(const std::string& title) { SetViewAndFrameTitle(this, title); }

bool CMapView::ApplyFramePlacement(const WindowPlacementRecord& placement)
{
    return ApplyDocumentFramePlacement(this, placement) != 0;
}

bool CMapView::GetClientRect(WndRect& rect) const
{
    // Works on atomics instead of the widget, so the drawing threads can call it; after OnDestroy
    // has cleared m_alive it answers false.
    if (!m_alive.load())
        return false;
    rect = {0, 0, std::max(1, m_clientW.load()), std::max(1, m_clientH.load())};
    return true;
}

void CMapView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    CMapWnd* map = m_map.load();
    // The focused map feeds the data bar, limited to its device's channels. A map without a device
    // leaves the bar alone.
    if (map && map->GetDevice()) {
        SetDataBarSource(map);
        SetDataBarCellLimit(map->GetDevice()->GetChannelCount());
    }
}

void CMapView::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    SetDataBarSource(nullptr);
    SetDataBarCellLimit(-1);
}

void CMapView::UpdateAutologTitle()
{
    CMapWnd* map = m_map.load();
    CMapContext& ctx = GetMapContext();
    std::string title;
    if (!map || !ctx.GetMainWindowTitle(title))
        return;
    ctx.SetMainWindowTitle(AutologTitle(title, map->autoLogEnabled, map->autoLogSource));
}

// ---------------------------------------------------------------- worker

bool CMapView::QueueMapCommand(CMapWnd::Operation op)
{
    CMapWnd* map = m_map.load();
    if (!map || !op || m_destroyed)
        return false;
    // Read now, on the UI thread, because the keys may have been released by the time the worker
    // runs the operation.
    const Qt::KeyboardModifiers mods = QGuiApplication::queryKeyboardModifiers();
    // When the slot is taken the command is dropped and not kept for later, so quick wheel steps
    // during a running zoom do not pile up.
    if (!map->QueueOperation(op, mods & Qt::ControlModifier, mods & Qt::ShiftModifier))
        return false;
    // The slot was empty, so the previous worker has finished its operation.
    if (m_worker.joinable())
        m_worker.join();
    // Captures the map and not the view. The map stays valid because OnDestroy goes through
    // WaitForWorker before it lets go of it.
    m_worker = std::thread([map] { map->RunPendingOperation(); });
    return true;
}

// ---------------------------------------------------------------- clones and mini windows

CCloneWnd* CMapView::OnCloneView()
{
    // Made with the first clone and shared by the later ones; each picture they ask for is a copy
    // taken through GrabPicture.
    if (!m_cloneSource)
        m_cloneSource = std::make_shared<CCloneSource>([this] { return GrabPicture(); });
    auto* clone = new CCloneWnd(m_cloneSource, this);
    clone->m_onClosed = [this](CCloneWnd* c) { CloseCloneWindows(c); };
    QRect source = frameGeometry();
    if (HasDocument())
        source = QRect(parentWidget()->mapToGlobal(QPoint(0, 0)), parentWidget()->frameGeometry().size());
    else
        source.moveTopLeft(mapToGlobal(QPoint(0, 0)));
    // The clone takes the size of the document frame, or of the view itself when there is none,
    // and opens 10 pixels right of and below it, so both stay visible.
    clone->Create(QRect(source.topLeft() + QPoint(10, 10), source.size()), "CLONE: GPS WINDOW");
    cloneWindows.emplace_back(clone);
    return clone;
}

void CMapView::CloseCloneWindows(CCloneWnd* clone)
{
    // Given a clone, this only takes it off the list, as that window is closing by itself. Given
    // null, it closes the whole list and stores the positions in the map for the next Bind.
    if (clone) {
        auto it = std::find_if(cloneWindows.begin(), cloneWindows.end(),
                               [clone](const QPointer<CCloneWnd>& c) { return c == clone; });
        if (it != cloneWindows.end())
            cloneWindows.erase(it);
        return;
    }
    CMapWnd* map = m_map.load();
    if (map)
        map->ClearCloneRects();
    // A closing clone asks to leave the list: work on a copy taken first.
    const auto clones = std::move(cloneWindows);
    cloneWindows.clear();
    for (const QPointer<CCloneWnd>& c : clones) {
        if (!c)
            continue;
        if (map) {
            const QRect r = c->geometry();
            map->GetCloneRects().push_back({r.left(), r.top(), r.right() + 1, r.bottom() + 1});
        }
        // Cleared before close(), which would otherwise call back into this function for a list
        // that has been emptied.
        c->m_onClosed = nullptr;
        c->close();
    }
}

void CMapView::StopPluginWindows()
{
    if (CMapWnd* map = m_map.load())
        map->GetPluginList().ForEach([](CPluginDataWindow* w) { w->Stop(); });
}

CPluginDigitWindow* CMapView::OnMiniWindow()
{
    CMapWnd* map = m_map.load();
    if (!map || !GetOpenSurvey())
        return nullptr;
    auto* w = new CPluginDigitWindow;
    w->AttachToList(&map->GetPluginList());
    // The corners are inclusive, so the window is 190 x 90 pixels. On failure it is still ours to
    // delete.
    if (!w->CreateDocked(this, QRect(QPoint(10, 10), QPoint(199, 99)))) {
        delete w;
        return nullptr;
    }
    w->Start();
    return w;
}

// ---------------------------------------------------------------- commands

int CMapView::CommandForKey(int key, Qt::KeyboardModifiers mods)
{
    const bool ctrl = mods & Qt::ControlModifier;
    const bool alt = mods & Qt::AltModifier;
    const bool keypad = mods & Qt::KeypadModifier;
    // Tested before the Alt check, so the keypad's plus and minus zoom with any modifier held,
    // while plus and minus on the main keyboard are not mapped here.
    if (keypad && key == Qt::Key_Plus)
        return mapcmd::ZOOM_IN_XY;
    if (keypad && key == Qt::Key_Minus)
        return mapcmd::ZOOM_OUT_XY;
    if (alt)
        return 0;
    switch (key) {
    case Qt::Key_X: return ctrl ? mapcmd::ZOOM_OUT_X : mapcmd::ZOOM_IN_X;
    case Qt::Key_Y: return ctrl ? mapcmd::ZOOM_OUT_Y : mapcmd::ZOOM_IN_Y;
    // An arrow key runs the pan command of the opposite name: Left gives PAN_EAST, Up gives
    // PAN_SOUTH. With Ctrl held the arrows give no command.
    case Qt::Key_Left: return ctrl ? 0 : mapcmd::PAN_EAST;
    case Qt::Key_Up: return ctrl ? 0 : mapcmd::PAN_SOUTH;
    case Qt::Key_Right: return ctrl ? 0 : mapcmd::PAN_WEST;
    case Qt::Key_Down: return ctrl ? 0 : mapcmd::PAN_NORTH;
    case Qt::Key_F11: return mapcmd::GPS_FLAG;
    case Qt::Key_F12: return mapcmd::FISH_FLAG;
    default: return 0;
    }
}

bool CMapView::IsCommandEnabled(int id) const
{
    CMapWnd* map = m_map.load();
    CDeviceArray* survey = GetOpenSurvey();
    switch (id) {
    case mapcmd::FIT_ALL_ROUTES: {
        // Without a survey the fit commands stay enabled. With one, this depends on the survey
        // giving a bounding box, a negative result meaning that it has none to fit.
        if (!survey)
            return true;
        double a, b, c, d;
        return survey->LockedGetBoundingBox(a, b, c, d) >= 0;
    }
    case mapcmd::FIT_ACTIVE_ROUTE: {
        if (!survey)
            return true;
        std::string name;
        return survey->GetRouteName(name) != 0;
    }
    case mapcmd::MINI_WINDOW:
    case mapcmd::REMOVE_MINI_WINDOWS:
    case mapcmd::AUTO_LOGGING:
    case mapcmd::TRACK_PLOTS: return survey != nullptr && map != nullptr;
    default: return map != nullptr || id == mapcmd::HORIZON || id == mapcmd::SELECT_CLOSEST_ROUTE;
    }
}

bool CMapView::IsCommandChecked(int id) const
{
    CMapWnd* map = m_map.load();
    if (!map)
        return false;
    if (id == mapcmd::AUTO_SCROLL)
        return map->autoScroll != 0;
    if (id == mapcmd::MEASURE)
        return map->measureState != 0;
    return false;
}

void CMapView::ShowPlanFile(const std::string& path)
{
    CMapWnd* map = m_map.load();
    if (map && !path.empty())
        ReloadPlanFile(*map, path);
    RedrawAfterChange();
}

void CMapView::RedrawAfterChange()
{
    if (CMapWnd* map = m_map.load()) {
        map->InvalidateLayers();
        map->RedrawView();
    }
}

bool CMapView::RunCommand(int id)
{
    CMapWnd* map = m_map.load();
    // True means that the id is known, not that something happened: a command the full slot
    // refused, or an orientation toggle without a map, also returns true. Ids not known here give
    // false.
    if (CMapWnd::Operation op = OperationFor(id)) {
        QueueMapCommand(op);
        return true;
    }
    CMapContext& ctx = GetMapContext();
    switch (id) {
    case mapcmd::TOGGLE_ORIENTATION:
        if (map) {
            map->ToggleOrientation();
            RedrawAfterChange();
        }
        return true;
    case mapcmd::AUTO_SCROLL:
        if (map) {
            map->SetAutoScroll(map->autoScroll ? 0 : 1);
            map->UpdateCaption();
        }
        return true;
    case mapcmd::DISPLAY:
        if (map)
            RunMapSettings(*map, this);
        return true;
    case mapcmd::HIDE_TRACK:
    case mapcmd::SHOW_TRACK:
        if (map) {
            map->SetTrackValid(id == mapcmd::SHOW_TRACK ? 1 : 0);
            RedrawAfterChange();
        }
        return true;
    case mapcmd::MEASURE:
        if (map) {
            // The command is a switch: from either active state, waiting for the anchor or
            // anchored, it goes back to off.
            if (map->measureState != 0) {
                map->SetMeasureState(0);
                map->InvalidateLayers();
                SetToolTipText("", QPoint()); // the distance read-out goes with the line
            } else
                map->SetMeasureState(1);
        }
        return true;
    case mapcmd::CLONE_VIEW:
        if (map)
            OnCloneView();
        return true;
    case mapcmd::MINI_WINDOW: OnMiniWindow(); return true;
    case mapcmd::CROSS_TRACK:
        // A new indicator starts with the active route.
        if (map && ToggleCrossTrackWindow(this, map->GetPluginList()) == 1 && GetOpenSurvey())
            GetOpenSurvey()->UpdateRouteDisplays();
        return true;
    case mapcmd::HORIZON:
        if (map)
            OpenHorizonWindow(this, map->GetPluginList());
        return true;
    case mapcmd::REMOVE_MINI_WINDOWS:
        if (map && GetOpenSurvey())
            map->DestroyPluginWindows();
        return true;
    case mapcmd::SAVE_LAYOUT: OnSaveLayout(); return true;
    case mapcmd::SELECT_CLOSEST_ROUTE: OnSelectClosestRoute(); return true;
    case mapcmd::NEXT_ROUTE: ActivateAdjacentRoute(0); return true;
    case mapcmd::PREVIOUS_ROUTE: ActivateAdjacentRoute(1); return true;
    case mapcmd::SET_ROUTE: OnSetRoute(); return true;
    case mapcmd::STOP_ROUTE: OnStopRoute(); return true;
    case mapcmd::REVERSE_ROUTE: OnReverseRoute(); return true;
    case mapcmd::MAP_FLAG: OnSetMapFlag(); return true;
    case mapcmd::EDIT_MAP_FLAG: OnSetEditMapFlag(); return true;
    case mapcmd::GPS_FLAG: OnSetGpsFlag(); return true;
    case mapcmd::FISH_FLAG: OnSetFishFlag(); return true;
    case mapcmd::AUTO_LOGGING: OnAutoLogging(); return true;
    case mapcmd::TRACK_PLOTS: OnTrackPlots(); return true;
    case mapcmd::MOUSE_HELP: OnMouseHelp(); return true;
    case mapcmd::USER_FLAGS:
    case mapcmd::SURVEY_ROUTES:
        ctx.RunAppCommand(id);
        return true;
    case mapcmd::ADD_PLAN_ELEMENTS:
        // A plan made in the dialog is on every map already; without one this
        // map still takes up the plan file named now.
        if (ctx.RunAppCommand(id) != 1)
            ShowPlanFile(ctx.GetPlanFileName());
        return true;
    case mapcmd::UNITS_FEET:
    case mapcmd::UNITS_METERS:
        ctx.RunAppCommand(id);
        if (!GetOpenSurvey())
            RedrawAfterChange();
        return true;
    case mapcmd::NOTHING: return true;
    default: return false;
    }
}

// ---------------------------------------------------------------- routes

int CMapView::SetIndicatorRoute(double sLon, double sLat, double eLon, double eLat, const std::string& name)
{
    CMapWnd* map = m_map.load();
    if (!map || !GetOpenSurvey())
        return 0;
    // Without an indicator the route segment's own azimuth turns a route-up map.
    double azimuth = SegmentAzimuth(sLon, sLat, eLon, eLat);
    // With several indicators the azimuth returned by the last one counts.
    for (CPluginCrossTrack* w : CrossTrackWindows(map->GetPluginList()))
        azimuth = w->SetRouteSegment(sLon, sLat, eLon, eLat, name);
    // In orientation 2 the route's direction turns the map. The angles are written under mapLock
    // because the drawing threads read them, and SetOrientation follows once the lock is released.
    // The result is 0 in this case, otherwise the orientation in use.
    if (map->orientation == 2) {
        {
            std::lock_guard g(map->mapLock);
            map->rotationDeg = azimuth;
            map->trueAzimuth = azimuth;
        }
        map->SetOrientation(2, azimuth);
        return 0;
    }
    return map->orientation;
}

void CMapView::StopIndicators()
{
    CMapWnd* map = m_map.load();
    if (!map || !GetOpenSurvey())
        return;
    for (CPluginCrossTrack* w : CrossTrackWindows(map->GetPluginList()))
        w->Stop();
}

// ends holds the start longitude and latitude, then the end longitude and latitude, the order in
// which the survey's route searches fill e.
void CMapView::ApplyActiveRoute(const double ends[4], const std::string& name)
{
    CMapWnd* map = m_map.load();
    if (!map)
        return;
    map->RebuildRouteLayer(0);
    SetIndicatorRoute(ends[0], ends[1], ends[2], ends[3], name);
    map->RedrawView();
    map->InvalidateLayers();
}

void CMapView::OnSelectClosestRoute()
{
    CMapWnd* map = m_map.load();
    CDeviceArray* survey = GetOpenSurvey();
    if (!map || !survey)
        return;
    double e[4];
    std::string name;
    // Searches from the last fix and passes MISSING_VALUE where OnSetRoute gives its radius of
    // five pixels. The last argument 0 goes with activating the route; the hover text and the
    // context menu pass 1 to look without choosing.
    if (survey->LockedFindRouteAt(map->prevFixLon, map->prevFixLat, e[0], e[1], e[2], e[3], name, MISSING_VALUE, 0) > 0)
        ApplyActiveRoute(e, name);
}

int CMapView::ActivateAdjacentRoute(int direction)
{
    CMapWnd* map = m_map.load();
    CDeviceArray* survey = GetOpenSurvey();
    if (!map || !survey)
        return 0;
    double e[4];
    std::string name;
    // Direction 0 is next and 1 previous. Zero or less means the end of the list in that
    // direction: the active route stays and the user is told.
    if (survey->LockedSelectAdjacentRoute(direction, map->prevFixLon, map->prevFixLat, e[0], e[1], e[2], e[3],
                                          name) > 0) {
        ApplyActiveRoute(e, name);
        return 1;
    }
    AfxMessageBox(direction == 0 ? "Cannot activate NEXT route!\nLast route reached."
                                 : "Cannot activate PREVIOUS route!\nFirst route reached.",
                  MB_OK | MB_ICONINFORMATION);
    return 0;
}

void CMapView::OnSetRoute()
{
    CMapWnd* map = m_map.load();
    CDeviceArray* survey = GetOpenSurvey();
    if (!map || !survey)
        return;
    double e[4];
    std::string name;
    // cursorLon and cursorLat were set by BuildContextMenu from the point of the right click, so
    // the route chosen is the one under the menu and not under the mouse as it is now.
    if (survey->LockedFindRouteAt(map->cursorLon, map->cursorLat, e[0], e[1], e[2], e[3], name,
                                  RouteHitRadius(map), 0) > 0)
        ApplyActiveRoute(e, name);
}

void CMapView::OnReverseRoute()
{
    CMapWnd* map = m_map.load();
    CDeviceArray* survey = GetOpenSurvey();
    if (!map || !survey)
        return;
    survey->LockedReverseActiveRoute();
    // The reversing call hands back no end points, so the displays are brought up to date through
    // the survey instead of ApplyActiveRoute.
    survey->UpdateRouteDisplays();
    map->RedrawView();
    map->InvalidateLayers();
}

void CMapView::OnStopRoute()
{
    // The line ends at the indicators' next position; the routes stay as they are.
    CMapWnd* map = m_map.load();
    if (!map || !GetOpenSurvey())
        return;
    for (CPluginCrossTrack* w : CrossTrackWindows(map->GetPluginList()))
        w->RequestLineEnd();
}

// ---------------------------------------------------------------- flags

void CMapView::AddFlagAt(double lon, double lat, double timeMs, const std::string& text, int nameOnly)
{
    CChartContext& chart = GetChartContext();
    chart.AddFlag(2, lon, lat, timeMs, text, nullptr, nameOnly);
    // With a survey open its GPS displays are refreshed; without one this view redraws just its
    // own map.
    if (CDeviceArray* survey = GetOpenSurvey())
        survey->RefreshGpsDisplays();
    else
        RedrawAfterChange();
}

namespace {
double NowMs()
{
    TimeStamp t;
    GetTimeStamp(t);
    // Seconds and milliseconds as one number: 1000 s and 250 ms give 1000250. The cast comes
    // before the multiplication, so a narrow integer type cannot overflow.
    return static_cast<double>(t.time) * 1000.0 + t.millitm;
}

// "GPS flag name:" with the remembered check box; false on Cancel.
bool AskFlagName(QWidget* parent, std::string& text, int& nameOnly)
{
    CChartContext& chart = GetChartContext();
    CFlagTextDlg dlg(parent);
    dlg.m_prompt = "GPS flag name:";
    dlg.m_nameOnly = chart.GetFlagNameOnly(0);
    // Moves the fields into the controls, so they must be filled before it; FromControls does the
    // reverse and has to run before they are read.
    dlg.ToControls();
    if (dlg.exec() != QDialog::Accepted)
        return false;
    dlg.FromControls();
    // The check box is remembered on OK only, and on Cancel the caller's text and nameOnly stay
    // untouched.
    chart.SetFlagNameOnly(0, dlg.m_nameOnly);
    text = dlg.m_label;
    nameOnly = dlg.m_nameOnly;
    return true;
}

// The first listed magnetometer with a display, for the flag keys.
CDisplay* FirstMagnetometerDisplay(CDeviceArray* survey)
{
    if (!survey)
        return nullptr;
    for (CDevice* d : survey->m_devices)
        if (d && !d->IsGpsDevice() && IsListedMagnetometer(d) && d->GetDisplays().GetTotalDisplay() > 0)
            return d->GetDisplays().GetDisplay(0);
    return nullptr;
}
} // namespace

void CMapView::OnSetMapFlag()
{
    CMapWnd* map = m_map.load();
    if (!map)
        return;
    // The flag goes where the context menu was opened, with the present time and no text.
    AddFlagAt(map->cursorLon, map->cursorLat, NowMs(), "", 0);
}

void CMapView::OnSetEditMapFlag()
{
    CMapWnd* map = m_map.load();
    if (!map)
        return;
    std::string text;
    int nameOnly = 0;
    if (AskFlagName(this, text, nameOnly))
        AddFlagAt(map->cursorLon, map->cursorLat, NowMs(), text, nameOnly);
}

void CMapView::OnSetGpsFlag()
{
    if (!m_map.load())
        return;
    CDeviceArray* survey = GetOpenSurvey();
    // When a magnetometer has a display, the flag belongs to its chart and the command is passed
    // on. The return below applies even if that display has no chart view, so the GPS branch is
    // then not tried.
    if (CDisplay* d = FirstMagnetometerDisplay(survey)) {
        if (auto* chart = dynamic_cast<CSlotWnd*>(d))
            if (CChartViewBase* v = chart->GetView())
                v->PostCommand(mapcmd::GPS_FLAG);
        return;
    }
    if (!survey)
        return;
    for (CDevice* d : survey->m_devices) {
        // Only the first GPS receiver is considered: each path below ends in a return.
        auto* gps = dynamic_cast<CGps*>(d);
        if (!gps)
            continue;
        // The last fix stays while the receiver sends sentences without one:
        // the flag marks where the boat is, not where it last had a fix.
        bool noFixNow = false;
        {
            CChartContext& chart = GetChartContext();
            // The lock covers the look at the track store and is released before the message boxes
            // and the dialog, which may stay open for long.
            CMutexLock lock(chart.GetGpsTrackLock());
            noFixNow = GpsTrackEndsWithoutFix(chart.GetGpsTrackStore());
        }
        double lon = 0, lat = 0, t = 0;
        if (noFixNow || !gps->GetLastFix(&lon, &lat, &t, nullptr)) {
            AfxMessageBox("Can not set GPS flag - the GPS has no fix", MB_OK | MB_ICONWARNING);
            return;
        }
        // Nor where it last had one, once that fix is no longer current.
        if (const std::string why = WhyNoCurrentFix(true, GpsFixAgeMs(t)); !why.empty()) {
            AfxMessageBox("Can not set GPS flag - " + why, MB_OK | MB_ICONWARNING);
            return;
        }
        std::string text;
        int nameOnly = 0;
        // The flag takes the position and the time of the fix read above, so neither moves on
        // while the user types the name.
        if (AskFlagName(this, text, nameOnly))
            AddFlagAt(lon, lat, t, text, nameOnly);
        return;
    }
}

void CMapView::OnSetFishFlag()
{
    if (!m_map.load())
        return;
    if (auto* chart = dynamic_cast<CSlotWnd*>(FirstMagnetometerDisplay(GetOpenSurvey())))
        if (CChartViewBase* v = chart->GetView())
            v->PostCommand(mapcmd::FISH_FLAG);
}

// ---------------------------------------------------------------- other handlers

void CMapView::OnAutoLogging()
{
    CMapWnd* map = m_map.load();
    if (!map || !GetOpenSurvey())
        return;
    // The dialog works on copies, so Cancel leaves the map's settings as they were.
    int source = map->autoLogSource;
    int enabled = map->autoLogEnabled;
    int reset = map->autoLogResetInterpolator;
    if (!GetMapContext().RunAutoLoggingDialog(source, enabled, reset))
        return;
    map->autoLogSource = source;
    map->autoLogEnabled = enabled;
    map->autoLogResetInterpolator = reset;
    UpdateAutologTitle();
}

void CMapView::OnTrackPlots()
{
    if (CMapWnd* map = m_map.load())
        RunTrackPlots(*map, this);
}

void CMapView::OnMouseHelp()
{
    // A view has one help window at a time; asking again brings the open one to the front.
    if (navHelp) {
        navHelp->raise();
        navHelp->activateWindow();
        return;
    }
    navHelp = new CNavHelpDlg(window());
    navHelp->m_owner = this;
    navHelp->show();
}

void CMapView::OnSaveLayout()
{
    const QString path = QFileDialog::getSaveFileName(this, QString(), QString());
    if (!path.isEmpty() && !SaveLayoutTo(path.toStdString()))
        AfxMessageBox("Can not write the GPS view layout file " + path.toStdString(), MB_OK | MB_ICONEXCLAMATION);
}

int CMapView::SaveLayoutTo(const std::string& path)
{
    CMapWnd* map = m_map.load();
    if (!map)
        return 0;
    try {
        CFile file;
        if (!file.Open(path, CFile::modeReplace))
            return 0;
        // Brings the stored window placement up to date first, since Serialize writes what the map
        // holds.
        map->StoreWindowPos();
        CArchive ar(&file, CArchive::store, 4096);
        map->Serialize(ar);
        // The archive buffers 4096 bytes, so it has to be closed, and thereby flushed, while the
        // file is still open.
        ar.Close();
        file.Close();
        return 1;
    } catch (const CException& e) {
        Trace("CMapView::SaveLayoutTo: %s\n", e.what());
        return 0;
    }
}

// ---------------------------------------------------------------- keys and mouse

void CMapView::keyPressEvent(QKeyEvent* event)
{
    const int id = CommandForKey(event->key(), event->modifiers());
    if (id && m_map.load())
        RunCommand(id);
    // Passed on even after a command ran: QWidget's handler ignores the event, so the parent gets
    // to see the key too.
    QWidget::keyPressEvent(event);
}

void CMapView::wheelEvent(QWheelEvent* event)
{
    const int delta = event->angleDelta().y();
    // One zoom step for each event, however large its delta; a purely horizontal scroll has 0 here
    // and does nothing.
    if (delta < 0)
        QueueMapCommand(&CMapWnd::ZoomOutXY);
    else if (delta > 0)
        QueueMapCommand(&CMapWnd::ZoomInXY);
    event->accept();
}

void CMapView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton) {
        RunCommand(mapcmd::AUTO_SCROLL);
        return;
    }
    // A right press while the left button is held is the second half of a
    // gesture: no context menu follows its release.
    QWidget::mousePressEvent(event);
}

void CMapView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        if (CMapWnd* map = m_map.load()) {
            map->ToggleOrientation();
            RedrawAfterChange();
        }
        return;
    }
    QWidget::mouseDoubleClickEvent(event);
}

void CMapView::mouseMoveEvent(QMouseEvent* event)
{
    OnMouseMove(event->position().toPoint(), event->modifiers(), event->buttons());
}

void CMapView::mouseReleaseEvent(QMouseEvent* event)
{
    const QPoint pt = event->position().toPoint();
    if (event->button() == Qt::LeftButton)
        OnLButtonUp(pt, event->modifiers(), event->buttons());
    else if (event->button() == Qt::RightButton)
        OnRButtonUp(pt, event->buttons());
    else if (event->button() == Qt::BackButton || event->button() == Qt::ForwardButton)
        QWidget::mouseReleaseEvent(event);
}

// The menu is opened by OnRButtonUp, which can tell a plain click from a button gesture, so Qt's
// own request is taken and dropped.
void CMapView::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

void CMapView::SetToolTipText(const std::string& text, const QPoint& at)
{
    m_toolTipText = text;
    if (!toolTip)
        return;
    toolTip->setText(DecodeCoreText(text));
    toolTip->adjustSize();
    // Shown only near the point where its text applies.
    QPoint pos = at + QPoint(8, 12);
    // Keeps the label inside the view: at width 300 with an 80 pixel label, a pointer at 290 would
    // put it at 298, and it goes to 220. A label wider than the view starts at 0.
    pos.setX(std::min(pos.x(), std::max(0, width() - toolTip->width())));
    pos.setY(std::min(pos.y(), std::max(0, height() - toolTip->height())));
    toolTip->move(pos);
    toolTip->setVisible(!text.empty());
    toolTip->raise();
}

void CMapView::OnMouseMove(const QPoint& pt, Qt::KeyboardModifiers mods, Qt::MouseButtons buttons)
{
    CMapWnd* map = m_map.load();
    const bool left = buttons & Qt::LeftButton;
    const bool right = buttons & Qt::RightButton;
    const bool ctrl = mods & Qt::ControlModifier;
    // A shift of one pixel does not count, so a slightly unsteady click remains a click.
    // lastMouseX and lastMouseY are not updated while dragging, as this branch returns before
    // that.
    if (left && (std::abs(pt.x() - lastMouseX) > 1 || std::abs(pt.y() - lastMouseY) > 1)) {
        if (map) {
            // Keeps both drawing threads off the map while it is being moved.
            std::lock_guard lock(drawLock);
            map->Drag(pt.x(), pt.y());
        }
        cursorMode = 11;
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    if (cursorMode == 11) {
        cursorMode = 0;
        unsetCursor();
    }
    lastMouseX = pt.x();
    lastMouseY = pt.y();
    if (!map)
        return;
    map->ClearDragHistory();
    map->UpdateMouseReadout(pt.x(), pt.y());
    // Ends a finished gesture. While the left button or Ctrl is still down, the mark has to stay
    // so that the coming release does not act a second time.
    if (!left && !ctrl)
        chordHandled = 0;
    if (map->measureState == 2) {
        SetToolTipText(map->measureText, pt);
        map->DrawMeasureLine();
        return;
    }
    if (map->measureState == 1) {
        SetToolTipText("Please click to start measure", pt);
        return;
    }
    CDeviceArray* survey = GetOpenSurvey();
    if (!GetMapContext().IsCrossTrackEnabled() || !survey)
        return;
    // Left together with right or Ctrl chooses the route under the pointer; with any other
    // combination its name is only shown.
    const bool activate = left && (right || ctrl);
    double e[4];
    std::string name;
    double coverage = 0;
    if (survey->LockedFindRouteAt(map->mouseLon, map->mouseLat, e[0], e[1], e[2], e[3], name,
                                  RouteHitRadius(map), activate ? 0 : 1, &coverage) <= 0)
        return;
    std::string text = (left || ctrl) ? "ACTIVATE: " : "";
    text += name + " ";
    // A coverage of 0 adds no percentage; 34.6 adds "35%" after the name.
    if (coverage > 0) {
        char buf[64];
        std::snprintf(buf, sizeof buf, " %.0f%%", coverage);
        text += buf;
    }
    SetToolTipText(text, pt);
    if (activate) {
        // Held back until the right button is released, when OnRButtonUp applies it to the map and
        // its indicators.
        std::copy(e, e + 4, pendingRouteEnds);
        pendingRouteName = name;
    }
}

void CMapView::OnLButtonUp(const QPoint& pt, Qt::KeyboardModifiers mods, Qt::MouseButtons)
{
    CMapWnd* map = m_map.load();
    const bool ctrl = mods & Qt::ControlModifier;
    if (map && map->measureState == 1) {
        // a click with no move before it still anchors where it was made
        map->UpdateMouseReadout(pt.x(), pt.y());
        map->StartMeasureAtMouse();
        return;
    }
    if (map && map->measureState == 2) {
        map->SetMeasureState(0);
        map->InvalidateLayers();
        SetToolTipText("", pt); // the distance read-out goes with the line
        return;
    }
    // The measure states were dealt with above, so a Ctrl click while measuring sets or ends the
    // line and does not turn the map.
    if (ctrl && !chordHandled) {
        if (map) {
            map->ToggleOrientation();
            RedrawAfterChange();
        }
        return;
    }
    if (cursorMode == 0 && !chordHandled && map) {
        // The operation centres on the point under the mouse.
        std::lock_guard g(map->mapLock);
        // ScreenToGeo writes its result to cursorLon and cursorLat, which the flag and route
        // commands read as the menu's position. The result is moved to the mouse position and the
        // old values are put back.
        const double keepLon = map->cursorLon, keepLat = map->cursorLat;
        if (map->ScreenToGeo(pt.x(), pt.y())) {
            map->mouseLon = map->cursorLon;
            map->mouseLat = map->cursorLat;
        }
        map->cursorLon = keepLon;
        map->cursorLat = keepLat;
    }
    // Mode 11 is a drag, which must not end in a centring; nor must a click that was part of a
    // gesture. The command is queued after mapLock has been released.
    if (cursorMode == 0 && !chordHandled)
        QueueMapCommand(&CMapWnd::CentreAtMouse);
    if (cursorMode == 11) {
        cursorMode = 0;
        unsetCursor();
    }
    lastMouseX = pt.x();
    lastMouseY = pt.y();
    chordHandled = 0;
}

void CMapView::OnRButtonUp(const QPoint& pt, Qt::MouseButtons buttons)
{
    CMapWnd* map = m_map.load();
    if (map && !pendingRouteName.empty()) {
        const std::string name = pendingRouteName;
        // Emptied before it is applied, so a later right click opens the menu again. chordHandled
        // then keeps the left button's release from centring the map.
        pendingRouteName.clear();
        ApplyActiveRoute(pendingRouteEnds, name);
        chordHandled = 1;
        return;
    }
    // Right released with left still held toggles the orientation, once for each gesture.
    if (buttons & Qt::LeftButton) {
        if (chordHandled)
            return;
        chordHandled = 1;
        if (map) {
            map->ToggleOrientation();
            RedrawAfterChange();
        }
        return;
    }
    std::unique_ptr<QMenu> menu(BuildContextMenu(pt));
    if (menu)
        menu->exec(mapToGlobal(pt));
}

QMenu* CMapView::BuildContextMenu(const QPoint& pt)
{
    CMapWnd* map = m_map.load();
    if (map) {
        std::lock_guard g(map->mapLock);
        // Also stores the clicked position in cursorLon and cursorLat, on which the flag, Set
        // Route and hit test below rely. A point with no position on the map gets no menu.
        if (!map->ScreenToGeo(pt.x(), pt.y()))
            return nullptr;
    }
    CDeviceArray* survey = GetOpenSurvey();
    CMapContext& ctx = GetMapContext();
    auto* menu = new QMenu(this);
    auto make = [&](int id, const std::string& text) {
        auto* a = new QAction(QString::fromStdString(text), menu);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { RunCommand(id); });
        return a;
    };
    auto add = [&](int id, const std::string& text) {
        QAction* a = make(id, text);
        menu->addAction(a);
        return a;
    };
    add(mapcmd::MAP_FLAG, "Set MAP Flag ");
    add(mapcmd::EDIT_MAP_FLAG, "Set &&  Edit MAP Flag ...");
    menu->addSeparator();
    add(mapcmd::USER_FLAGS, "List flags...");
    add(mapcmd::DISPLAY, "Display...");
    QMenu* track = menu->addMenu(QStringLiteral("Clear GPS track"));
    track->addAction(make(mapcmd::HIDE_TRACK, "Hide old GPS track"));
    track->addAction(make(mapcmd::SHOW_TRACK, "Show all GPS track"));
    menu->addSeparator();
    QAction* plan = add(mapcmd::ADD_PLAN_ELEMENTS, "&Add plan elements....");
    if (survey) {
        QAction* scroll = add(mapcmd::AUTO_SCROLL, "&Auto Scroll (Midlle Btn)");
        scroll->setCheckable(true);
        scroll->setChecked(map && map->autoScroll);
    }
    QAction* measure = add(mapcmd::MEASURE, "Measure...");
    measure->setCheckable(true);
    measure->setChecked(map && map->measureState != 0);
    const std::pair<int, const char*> pictured[] = {
        {mapcmd::ZOOM_IN_XY, "Zoom In ( + )"}, {mapcmd::ZOOM_OUT_XY, "Zoom Out ( - )"},
        {mapcmd::PAN_EAST, "Pan East (  -> )"}, {mapcmd::PAN_WEST, "Pan West (  <- )"},
        {mapcmd::PAN_NORTH, "Pan North"},      {mapcmd::PAN_SOUTH, "Pan South"}};
    for (const auto& [id, text] : pictured)
        add(id, text)->setIcon(MapMenuPicture(id));

    if (ctx.IsCrossTrackEnabled()) {
        QAction* routes = make(mapcmd::SURVEY_ROUTES, "Survey Routes...");
        menu->insertAction(plan, routes);
        if (survey && map) {
            add(mapcmd::CROSS_TRACK,
                survey->HasCrossTrackPlugin() ? "Remove cross track indicator" : "Cross track indicator");
            add(mapcmd::MOUSE_HELP, "Mouse buttons help");
            std::string active;
            const int hasActive = survey->GetRouteName(active);
            double e[4];
            std::string found;
            const int hit = survey->LockedFindRouteAt(map->cursorLon, map->cursorLat, e[0], e[1], e[2], e[3], found,
                                                      RouteHitRadius(map), 1);
            QAction* setRoute = nullptr;
            // A hit on the route that is already active adds no entry, and setRoute stays null. A
            // miss adds a disabled one, so the user sees why nothing can be chosen.
            if (hit > 0 && found != active)
                setRoute = make(mapcmd::SET_ROUTE, "Set Route: " + found);
            else if (hit <= 0) {
                setRoute = make(mapcmd::SET_ROUTE, "Route NOT selectable");
                setRoute->setEnabled(false);
            }
            if (setRoute)
                menu->insertAction(routes, setRoute);
            // Each entry is inserted before the one named, so with everything present the menu
            // reads Reverse Route, Stop Route, Set Route, Survey Routes, Add plan elements.
            // Without a Set Route entry, Stop Route goes directly before Survey Routes.
            if (hasActive) {
                QAction* stop = make(mapcmd::STOP_ROUTE, "Stop Route: " + active);
                menu->insertAction(setRoute ? setRoute : routes, stop);
                menu->insertAction(stop, make(mapcmd::REVERSE_ROUTE, "Reverse Route: " + active));
            }
        }
    }
    if (ctx.IsLayoutSavingAllowed())
        add(mapcmd::SAVE_LAYOUT, "Save GPS view layout");
    return menu;
}
