/*
 * Feeds GPS positions to a cross-track indicator that lives in a library loaded at run time, and
 * turns its answers into logging and route changes. OnData stamps a position and passes it to
 * OnPosition, which hands it to the library under the record lock, then refreshes the route's
 * coverage or queues the end of the line to the UI thread. Positions count only while tracking is
 * on; SetRouteSegment and OnResume switch it on. m_loaded guards the library calls: it is set when
 * every function is bound and cleared when the indicator or the library goes.
 */
#include "PluginCrossTrackWindow.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "display/ChartContext.h"
#include "display/dialogs/NavDialogBar.h"
#include "display/PluginWnd.h"
#include "display/dialogs/CrossTrackLayoutDlgs.h"
#include "interpolator/geodesy/Geodesy.h"
#include "map/MapContext.h"
#include "map/MapView.h"
#include "map/RouteDialogContext.h"
#include "platform/Trace.h"
#include "platform/Archive.h"
#include "platform/ui/QueuedCall.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

IMPLEMENT_SERIAL(CPluginCrossTrack, CPluginDataWindow, 1)

namespace {
constexpr const char* LAYOUT_FILTER = "Crosstrack layout files (*.crosstracklayout);;All files (*)";
// Version of the fields this class writes after the library's part. Serialize reads the toolbar
// flag only for version 1, so a change to those fields needs a new number and a branch there.
constexpr int CROSS_TRACK_SCHEMA = 1;
} // namespace

// ---------------------------------------------------------------- the indicator area

CCrossTrackArea::CCrossTrackArea(CPluginCrossTrack* owner, QWidget* parent) : QWidget(parent), m_owner(owner)
{
    setFocusPolicy(Qt::ClickFocus);
    // Qt does not erase an opaque widget before painting, so DrawIndicator has to cover the whole
    // area itself; without the library it fills it white.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CCrossTrackArea::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    m_owner->DrawIndicator(p);
}

void CCrossTrackArea::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_owner->OnAreaResized(width(), height());
}

void CCrossTrackArea::keyPressEvent(QKeyEvent* event)
{
    // The repeat argument is only 1 for a fresh press or 2 for an auto-repeat, not a running count
    // of repeats.
    m_owner->OnKeyDown(event->key(), event->isAutoRepeat() ? 2 : 1, static_cast<int>(event->nativeModifiers()));
}

void CCrossTrackArea::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::BackButton || event->button() == Qt::ForwardButton) {
        m_owner->OnExtraButton(event->button() == Qt::BackButton ? 1 : 2);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // The plug-in window drags itself from here.
    event->ignore();
}

void CCrossTrackArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Qt delivers this event in place of the second press, so two fast clicks on an extra button
    // run one route command, not two.
    if (event->button() == Qt::BackButton || event->button() == Qt::ForwardButton) {
        Trace("CPluginCrossTrack::OnXButtonDblClk\n");
        return;
    }
    event->ignore();
}

// ---------------------------------------------------------------- life cycle

std::string& CPluginCrossTrack::DefaultLibraryFile()
{
    static std::string file = "Skelder.dll";
    return file;
}

CPluginCrossTrack::CPluginCrossTrack() { Construct(); }

CPluginCrossTrack::CPluginCrossTrack(CPluginList* list)
{
    Construct();
    AttachToList(list);
}

void CPluginCrossTrack::Construct()
{
    // Receiver of the queued UI calls. It has to exist before the first PostToUi, and destroying
    // it drops whatever is still queued.
    m_uiContext = std::make_unique<QObject>();
    m_title = TITLE;
    m_units = GetChartContext().IsFeetUnit() ? 1 : 0;
    m_record.units = m_units;
    m_libraryFile = DefaultLibraryFile();
    LoadLibrary(m_libraryFile);
    // The pointer is set only if LoadLibrary bound the whole table. Otherwise the indicator stays
    // 0, and Create refuses to open a window.
    if (m_fn.newIndicator)
        m_indicator = m_fn.newIndicator();
}

CPluginCrossTrack::~CPluginCrossTrack()
{
    // No delivery runs past this line.
    AttachToList(nullptr);
    // DestroyWindow may have removed the indicator already and cleared the flag; the test keeps it
    // from being removed twice.
    if (m_loaded)
        m_fn.remove(m_indicator);
    m_loaded = 0;
    // Nothing queued for this window runs once it is gone.
    m_uiContext.reset();
    delete m_navBar;
    delete m_area;
    // Comes last because removing the indicator and painting the area call into the library. It
    // tests m_library rather than m_loaded, so it still unloads after DestroyWindow has cleared
    // the flag.
    FreeLibrary();
}

int CPluginCrossTrack::LoadLibrary(const std::string& fileName)
{
    // An earlier library is dropped first, together with its function pointers and indicator. This
    // method makes no new indicator; Construct does that afterwards.
    FreeLibrary();
    m_library = ::LoadLibrary(fileName);
    if (!m_library) {
        m_errorText = "Can not load library " + fileName;
        return -1;
    }
    Trace("cross track library %p\n", m_library);
    // The pointers are gathered in a local table and copied to m_fn only when all are found. One
    // missing name unloads the library, so m_loaded == 1 means that any entry can be called
    // without a null test.
    Functions f;
    f.newIndicator = GetProc<PFN_NewCrossIndicator>(m_library, "NewCrossIndicator");
    f.init = GetProc<PFN_InitCrossIndicator>(m_library, "InitCrossIndicator");
    f.remove = GetProc<PFN_DeleteCrossIndicator>(m_library, "DeleteCrossIndicator");
    f.addPosition = GetProc<PFN_AddPositionToCrossIndicator>(m_library, "AddPositionToCrossIndicator");
    f.draw = GetProc<PFN_DrawCrossTrack>(m_library, "DrawCrossTrack");
    f.edit = GetProc<PFN_EditCrossTrack>(m_library, "EditCrossTrack");
    f.keyDown = GetProc<PFN_CrossTrackKeyDown>(m_library, "CrossTrackKeyDown");
    f.setupLine = GetProc<PFN_SetupCrossIndicatorLine>(m_library, "SetupCrossIndicatorLine");
    f.size = GetProc<PFN_SizeCrossIndicator>(m_library, "SizeCrossIndicator");
    f.setupAzimuth = GetProc<PFN_SetupLineWithAzimuth>(m_library, "SetupLineWithAzimuth");
    f.save = GetProc<PFN_SaveCrossTrackParams>(m_library, "SaveCrossTrackParams");
    f.load = GetProc<PFN_LoadCrossTrackParams>(m_library, "LoadCrossTrackParams");
    f.serialize = GetProc<PFN_SerializeCrossIndicator>(m_library, "SerializeCrossIndicator");
    f.noLine = GetProc<PFN_SetNoLine>(m_library, "SetNoLine");
    f.setUnits = GetProc<PFN_SetUnits>(m_library, "SetUnits");
    const bool all = f.newIndicator && f.init && f.remove && f.addPosition && f.draw && f.edit && f.keyDown &&
                     f.setupLine && f.size && f.setupAzimuth && f.save && f.load && f.serialize && f.noLine &&
                     f.setUnits;
    if (!all) {
        ::FreeLibrary(m_library);
        m_library = nullptr;
        m_errorText = "Can not start Cross Track indicator";
        return -1;
    }
    m_fn = f;
    m_loaded = 1;
    return 1;
}

void CPluginCrossTrack::FreeLibrary()
{
    if (!m_library)
        return;
    m_loaded = 0;
    ::FreeLibrary(m_library);
    m_library = nullptr;
    // Pointers into an unloaded library must not survive it, and the indicator number means
    // nothing without the library that issued it.
    m_fn = Functions{};
    m_indicator = 0;
}

int CPluginCrossTrack::Create(QWidget* view, const QRect& rect)
{
    if (!m_loaded || !m_indicator || !view)
        return 0;
    m_title = TITLE;
    if (!CreateWnd(view, rect) || !m_wnd)
        return 0;
    // A null layout skips the loop below, which then starts at -1, and leaves the bar and the area
    // unplaced.
    auto* layout = qobject_cast<QVBoxLayout*>(m_wnd->layout());
    // The window's own stretch gives way to the bar and the area.
    for (int i = layout ? layout->count() - 1 : -1; i >= 0; --i)
        if (layout->itemAt(i)->spacerItem())
            delete layout->takeAt(i);
    m_area = new CCrossTrackArea(this, m_wnd);
    m_area->setObjectName(QStringLiteral("crossTrackArea"));
    if (!m_navBar) {
        m_navBar = new CNavDialogBar(m_wnd);
        // A route may have been set before the window was opened, when SetRouteButtons had no bar
        // to act on. The new bar therefore takes its state from the tracking flag.
        m_navBar->EnableRouteButtons(m_tracking != 0);
    }
    if (layout) {
        layout->addWidget(m_navBar);
        layout->addWidget(m_area, 1);
    }
    m_area->show();
    LayOut();
    m_wnd->show();
    m_fn.setUnits(m_indicator, m_units, 1);
    // The library's result becomes the result of Create, so a 0 from init counts as a failed
    // opening even though the window already exists.
    return m_fn.init(m_indicator, m_area);
}

int CPluginCrossTrack::CreateInView(void* view)
{
    if (m_wnd)
        return 1;
    const WndRect& n = m_placement.rcNormalPosition;
    // QRect takes inclusive corners while the stored right and bottom are exclusive, hence the -1:
    // left 10 and right 200 give columns 10 to 199, a width of 190.
    return Create(static_cast<QWidget*>(view), QRect(QPoint(n.left, n.top), QPoint(n.right - 1, n.bottom - 1)));
}

void CPluginCrossTrack::LayOut()
{
    if (!m_wnd || !m_navBar || !m_area)
        return;
    // Showing or hiding the bar changes the height left for the area. The layout is activated at
    // once so that the size passed to the library below is the new one, not the one before the
    // change.
    m_navBar->setVisible(m_toolbarShown != 0);
    if (QLayout* layout = m_wnd->layout())
        layout->activate();
    OnAreaResized(m_area->width(), m_area->height());
    m_wnd->update();
}

void CPluginCrossTrack::OnAreaResized(int width, int height)
{
    if (m_loaded)
        m_fn.size(m_indicator, width, height);
    else if (m_area)
        m_area->update();
}

void CPluginCrossTrack::DestroyWindow()
{
    if (m_loaded) {
        // The indicator goes while the window still exists. Clearing the flag then turns later
        // paint, key, size and position calls into no-ops; the library itself stays loaded until
        // the destructor.
        m_fn.remove(m_indicator);
        m_loaded = 0;
    }
    CPluginDataWindow::DestroyWindow();
}

// ---------------------------------------------------------------- positions

void CPluginCrossTrack::OnData(const double* values, int count)
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const double ms = static_cast<double>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
    OnPosition(values, ms, count);
}

void CPluginCrossTrack::OnPosition(const double* values, double timeMs, int count)
{
    // The atomics are read once, so one position is judged by one set of values even if the UI
    // thread changes them meanwhile. A line-end request arriving after this point waits for the
    // next call.
    const int tracking = m_tracking.load();
    const int endRequested = m_endLineRequest.load();
    const int option = m_routeOption.load();
    CrossTrackPosition record;
    bool finish = false;
    {
        std::lock_guard lock(m_recordLock);
        // The library has to report being on the line anew for each position; a value left from
        // the previous one could start logging wrongly.
        m_record.onLine = 0.0;
        m_record.routeOption = option;
        m_record.units = m_units.load();
        if (endRequested)
            m_record.endOfLine = 1;
        // Longitude and latitude are both needed. With fewer than two values, or while paused, the
        // library is not called, but a pending end request is still consumed below.
        if (m_loaded && tracking && values && count >= 2) {
            CDeviceArray* survey = GetOpenSurvey();
            m_record.heading = survey ? survey->GetGpsAndGyroHeading(nullptr, nullptr) : 0.0;
            m_fn.addPosition(m_indicator, values[0], values[1], timeMs, &m_record);
            // The line ends either because the library set endOfLine in the record or because the
            // operator asked for it. This is tested first, so a position that ends the line never
            // starts logging.
            if (m_record.endOfLine || endRequested)
                finish = true;
            else if (m_record.onLine > 0 && !m_record.loggingStarted && survey && GetOpenSurvey() == survey &&
                     survey->GetLockedCounter() && !survey->IsLogging()) {
                // Set here, so the queued start happens once for the line.
                m_record.loggingStarted = 1;
                PostToUi([] { GetMapContext().RunAutoLogging(1, 0); });
            }
        }
        // Copied under the lock so that the route name and coverage used below belong to this
        // position, even if SetRouteSegment changes the record right after.
        record = m_record;
        // A request serves once. An end set by the library alone stays in the record until
        // SetRouteSegment or OnResume clears it.
        if (endRequested) {
            m_record.endOfLine = 0;
            m_endLineRequest = 0;
        }
    }
    if (finish) {
        // Cleared here rather than in the queued call, so the next position cannot finish the same
        // line a second time before the UI thread gets to it.
        m_tracking = 0;
        // The name is a fixed-size array that may be full without a terminator; strnlen stops at
        // its end.
        const std::string route(record.routeName, strnlen(record.routeName, sizeof record.routeName));
        const double coverage = record.coverage;
        PostToUi([this, route, coverage] {
            SetRouteButtons(false);
            FinishLine(route, coverage);
        });
    } else if (m_loaded && tracking) {
        UpdateRouteCoverage(record);
    }
    // The request came while nothing was tracked: there is no line to finish, so only the route
    // buttons are switched off.
    if (endRequested && !finish)
        PostToUi([this] { SetRouteButtons(false); });
}

void CPluginCrossTrack::UpdateRouteCoverage(const CrossTrackPosition& record)
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey || !survey->IsLogging())
        return;
    survey->LockedSetRouteCoverage(std::string(record.routeName, strnlen(record.routeName, sizeof record.routeName)),
                                   record.coverage);
}

void CPluginCrossTrack::FinishLine(const std::string& route, double coverage)
{
    CDeviceArray* survey = GetOpenSurvey();
    if (!survey)
        return;
    // Logging is stopped before the route's coverage and state change, and the displays are
    // refreshed last so that they show the final state. Coverage is stored even if nothing was
    // being logged.
    if (survey->GetLockedCounter() && survey->IsLogging())
        GetMapContext().RunAutoLogging(0, 0);
    survey->LockedSetRouteCoverage(route, coverage);
    survey->LockedDeactivateRoute(route);
    survey->UpdateRouteDisplays();
}

void CPluginCrossTrack::PostToUi(std::function<void()> fn)
{
    if (QObject* context = m_uiContext.get())
        PostQueuedCall(context, std::move(fn));
}

CrossTrackPosition CPluginCrossTrack::GetRecord() const
{
    std::lock_guard lock(m_recordLock);
    return m_record;
}

// ---------------------------------------------------------------- routes and options

double CrossTrackAzimuth(double startLon, double startLat, double endLon, double endLat)
{
    double faz = 0, baz = 0, distance = 0;
    Wgs84Inverse(startLon, startLat, endLon, endLat, faz, baz, distance);
    if (!std::isfinite(faz))
        return 0.0;
    // Brings the azimuth into 0 up to but not including 360: -90 becomes 270 and 360 becomes 0.
    // The finite test above matters here, since an infinite value would keep a loop running for
    // ever.
    while (faz < 0.0)
        faz += 360.0;
    while (faz >= 360.0)
        faz -= 360.0;
    return faz;
}

double CPluginCrossTrack::SetRouteSegment(double startLon, double startLat, double endLon, double endLat,
                                          const std::string& name)
{
    if (m_loaded) {
        {
            // The same lock surrounds addPosition, so the pump thread sees either the old line or
            // the new one with its flags cleared. Clearing loggingStarted lets the new line start
            // logging once of its own.
            std::lock_guard lock(m_recordLock);
            m_fn.setupLine(m_indicator, startLon, startLat, endLon, endLat, name.c_str());
            m_record.endOfLine = 0;
            m_record.loggingStarted = 0;
        }
        // Set only after the library has its line, so positions are not counted against a line
        // that is not there yet. Without the library nothing is tracked, but the azimuth is still
        // returned.
        m_tracking = 1;
        SetRouteButtons(true);
    }
    return CrossTrackAzimuth(startLon, startLat, endLon, endLat);
}

void CPluginCrossTrack::RequestLineEnd() { m_endLineRequest = 1; }

void CPluginCrossTrack::SetRouteOption(int option) { m_routeOption = option; }

void CPluginCrossTrack::SetDisplayUnits(int units)
{
    // The pump thread reads the units as an atomic; no lock is needed here.
    CPluginList* list = GetOwnerList();
    if (!list)
        return;
    // A window that has left its display's list, or never joined one, keeps its units.
    const auto listed = list->GetWindows();
    if (std::find(listed.begin(), listed.end(), this) == listed.end())
        return;
    m_units = units;
    // Shown at once, not only with the next position.
    if (m_loaded)
        m_fn.setUnits(m_indicator, units, 1);
}

void CPluginCrossTrack::SetRouteButtons(bool enable)
{
    if (m_navBar)
        m_navBar->EnableRouteButtons(enable);
}

int CPluginCrossTrack::Start()
{
    OnResume();
    return 1;
}

int CPluginCrossTrack::Stop()
{
    OnPause();
    if (m_loaded)
        m_fn.noLine(m_indicator);
    return 1;
}

void CPluginCrossTrack::OnResume()
{
    {
        std::lock_guard lock(m_recordLock);
        // When the library ended the line, the flag is still 1 and the first position after
        // resuming would finish it again. loggingStarted is kept, so resuming does not start
        // logging a second time for the same line.
        m_record.endOfLine = 0;
    }
    m_tracking = 1;
}

void CPluginCrossTrack::OnPause() { m_tracking = 0; }

// ---------------------------------------------------------------- window

void CPluginCrossTrack::Paint(QPainter& p, const QRect& client) { p.fillRect(client, Qt::white); }

void CPluginCrossTrack::DrawIndicator(QPainter& p)
{
    if (m_loaded && m_area)
        m_fn.draw(m_indicator, &p);
    else if (m_area)
        p.fillRect(m_area->rect(), Qt::white);
}

void CPluginCrossTrack::OnKeyDown(int key, int repeat, int flags)
{
    if (m_loaded)
        m_fn.keyDown(m_indicator, static_cast<unsigned>(key), static_cast<unsigned>(repeat),
                     static_cast<unsigned>(flags));
}

void CPluginCrossTrack::OnExtraButton(int button)
{
    if (!GetRouteDialogContext().GetRouteSettings().useMouseButtons45)
        return;
    // These are the command numbers of the navigation bar: the first extra button gives 3,
    // PREVIOUS, and the second gives 2, NEXT.
    RunOnEveryMapView(button == 1 ? 3 : 2);
}

void CPluginCrossTrack::OnDoubleClick()
{
    if (!m_loaded)
        return;
    // While the library's editor is running, FillMenu returns false, so no menu command can load a
    // layout or close the window under it.
    m_editing = true;
    m_fn.edit(m_indicator, m_wnd ? m_wnd->window() : QApplication::activeWindow());
    m_editing = false;
    SetTitle(TITLE);
}

void CPluginCrossTrack::OnShowToolbar()
{
    m_toolbarShown = m_toolbarShown ? 0 : 1;
    LayOut();
}

void CPluginCrossTrack::OnInstalledLayouts()
{
    CCrossTrackLayoutsDlg dlg(m_wnd);
    if (dlg.exec() == QDialog::Accepted && !dlg.m_selectedPath.empty() && m_loaded)
        m_fn.load(m_indicator, dlg.m_selectedPath.c_str());
}

void CPluginCrossTrack::OnLoadLayout()
{
    if (!m_loaded)
        return;
    const std::string path =
        m_askOpenPath ? m_askOpenPath()
                      : QFileDialog::getOpenFileName(m_wnd, QString(), QString::fromStdString(m_layoutFile),
                                                     QString::fromLatin1(LAYOUT_FILTER))
                            .toStdString();
    if (path.empty())
        return;
    // Remembered before loading, so the next load or save dialog starts from this file whether or
    // not the library accepts it.
    m_layoutFile = path;
    m_fn.load(m_indicator, path.c_str());
}

void CPluginCrossTrack::OnSaveLayout()
{
    if (!m_loaded)
        return;
    std::string description;
    std::string path;
    // The replacement supplies both the path and, through the reference, the description.
    // Otherwise the description is asked first, and cancelling either dialog saves nothing.
    if (m_askSavePath) {
        path = m_askSavePath(description);
    } else {
        CCrossTrackLayoutNameDlg name(m_wnd);
        if (name.exec() != QDialog::Accepted)
            return;
        description = name.m_description;
        QFileDialog dlg(m_wnd, QString(), QString::fromStdString(m_layoutFile), QString::fromLatin1(LAYOUT_FILTER));
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        dlg.setDefaultSuffix(QStringLiteral("crosstracklayout"));
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return;
        path = dlg.selectedFiles().front().toStdString();
    }
    if (path.empty())
        return;
    m_layoutFile = path;
    Trace("Saving into file %s\n", path.c_str());
    if (!m_fn.save(m_indicator, path.c_str(), description.c_str()))
        AfxMessageBox("Can not write the layout file " + path, MB_OK | MB_ICONWARNING);
}

bool CPluginCrossTrack::FillMenu(QMenu& menu)
{
    if (m_editing)
        return false;
    menu.addAction(QStringLiteral("Edit  (Dbl Click)"), [this] { OnDoubleClick(); });
    menu.addAction(QStringLiteral("Installed layouts..."), [this] { OnInstalledLayouts(); });
    QMenu* file = menu.addMenu(QStringLiteral("Layout from file..."));
    file->addAction(QStringLiteral("Load..."), [this] { OnLoadLayout(); });
    file->addAction(QStringLiteral("Save..."), [this] { OnSaveLayout(); });
    QAction* toolbar = menu.addAction(QStringLiteral("Show toolbar"), [this] { OnShowToolbar(); });
    toolbar->setCheckable(true);
    QAction* resume = menu.addAction(QStringLiteral("Resume"), [this] { OnResume(); });
    QAction* pause = menu.addAction(QStringLiteral("Pause"), [this] { OnPause(); });
    // The window goes after the menu has returned.
    menu.addAction(QStringLiteral("Close"), [this] { PostToUi([this] { DestroyWindow(); }); });
    // Sets the check mark and the enabled items from the current state, once now and again each
    // time the menu is about to show, because the pump thread can end tracking in between. The
    // menu is the connection's context, so the captured actions are not used after it is gone.
    auto states = [this, toolbar, resume, pause] {
        toolbar->setChecked(m_toolbarShown != 0);
        resume->setEnabled(m_tracking == 0);
        pause->setEnabled(m_tracking != 0);
    };
    states();
    QObject::connect(&menu, &QMenu::aboutToShow, &menu, states);
    return true;
}

// ---------------------------------------------------------------- survey file

void CPluginCrossTrack::Serialize(CArchive& ar)
{
    CPluginDataWindow::Serialize(ar);
    if (ar.IsStoring()) {
        if (m_loaded) {
            // The library writes its own part straight into the archive. A load without the
            // library expects that part to be a marker, a length and that many bytes, which is how
            // it can carry it along unread.
            m_fn.serialize(m_indicator, &ar);
        } else {
            AfxMessageBox(MISSING_LIBRARY, MB_OK | MB_ICONWARNING);
            // What a load without the library kept goes back unchanged.
            if (m_keptPart.empty())
                ar << static_cast<int>(CROSS_TRACK_PART_MARKER) << 0;
            else
                ar.Write(m_keptPart.data(), static_cast<UINT>(m_keptPart.size()));
        }
        ar << CROSS_TRACK_SCHEMA << m_toolbarShown;
        return;
    }
    if (m_loaded) {
        if (!m_fn.serialize(m_indicator, &ar)) {
            AfxMessageBox(MISSING_LIBRARY, MB_OK | MB_ICONWARNING);
            AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
        }
    } else {
        AfxMessageBox(MISSING_LIBRARY, MB_OK | MB_ICONWARNING);
        int marker = 0, length = 0;
        ar >> marker;
        if (marker != CROSS_TRACK_PART_MARKER)
            AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
        ar >> length;
        // Checked before the buffer is sized, so a damaged length cannot ask for a negative or
        // huge block.
        if (length < 0 || length > CROSS_TRACK_PART_MAX)
            AfxThrowArchiveException(CArchiveException::badIndex, ar.GetFilePath());
        // The 4-byte marker and 4-byte length are kept in front of the data, so a later save can
        // write the block back as it is: a length of 20 gives 28 bytes.
        m_keptPart.resize(8 + static_cast<size_t>(length));
        std::memcpy(m_keptPart.data(), &marker, 4);
        std::memcpy(m_keptPart.data() + 4, &length, 4);
        if (length > 0 && ar.Read(m_keptPart.data() + 8, static_cast<UINT>(length)) != static_cast<UINT>(length))
            AfxThrowArchiveException(CArchiveException::endOfFile, ar.GetFilePath());
    }
    // Archives before version 12 hold neither the schema number nor the toolbar flag; reading them
    // there would eat into whatever follows. The toolbar then keeps its current state.
    if (GetArchiveVersion() >= 12) {
        int version = 0;
        ar >> version;
        m_crossTrackSchemaRead = version;
        if (version == 1)
            ar >> m_toolbarShown;
    }
    // Units follow the chart's present setting, not the file, and are passed on after the library
    // has read its part so that they override anything restored there.
    m_units = GetChartContext().IsFeetUnit() ? 1 : 0;
    if (m_loaded)
        m_fn.setUnits(m_indicator, m_units, 1);
}

// ---------------------------------------------------------------- helpers for the map

std::vector<CPluginCrossTrack*> CrossTrackWindows(const CPluginList& list)
{
    std::vector<CPluginCrossTrack*> out;
    for (CPluginDataWindow* w : list.GetWindows())
        if (auto* c = dynamic_cast<CPluginCrossTrack*>(w))
            out.push_back(c);
    return out;
}

int ToggleCrossTrackWindow(QWidget* owner, CPluginList& list)
{
    const auto existing = CrossTrackWindows(list);
    if (!existing.empty()) {
        // Only the first cross-track window of the list is removed by one call; a second one would
        // need another toggle.
        existing.front()->Discard();
        return 0;
    }
    auto* w = new CPluginCrossTrack(&list);
    if (!w->IsLoaded()) {
        // The constructor has already put the window on the list; the destructor takes it off
        // again before the message box opens.
        delete w;
        AfxMessageBox("Cannot load Skelder.dll. Please check your installation!\n", MB_OK | MB_ICONINFORMATION);
        return -1;
    }
    // Has to be set before Create, which opens the window docked or floating by this flag. The
    // rectangle's corners are inclusive, so it is 190 by 90 pixels.
    w->m_floating = 0;
    if (!w->Create(owner, QRect(QPoint(10, 10), QPoint(199, 99)))) {
        // A failed opening also returns -1, but without a message box.
        w->Discard();
        return -1;
    }
    return 1;
}
