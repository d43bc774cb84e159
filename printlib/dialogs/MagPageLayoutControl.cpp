/*
 * Shows the edited page as a scaled picture and turns mouse, keys and menu commands into edits of
 * it. FitPage and ZoomTwice set the scale, bitmap size and origin from which painting, scrolling
 * and the coordinate conversions work. A right press or a double click stores the click point, and
 * the command handlers convert it back to page millimetres to find the slot they act on. Page
 * edits end in Redraw, which makes the next paint render the page, while a border drag reuses the
 * last picture and moves a dotted line over it until the button is released.
 */
#include "MagPageLayoutControl.h"

#include "ConfigurePageDlg.h"
#include "ConfigureSlotDlg.h"
#include "printlib/InterfaceArray.h"
#include "printlib/controls/ToolTip2.h"
#include "printlib/MagSlot.h"
#include "devices/DeviceInterface.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>

#include <algorithm>
#include <cmath>

namespace {

int Round(double v) { return static_cast<int>(std::lround(v)); }

} // namespace

CMagPageLayoutControl::CMagPageLayoutControl(QWidget* parent) : QAbstractScrollArea(parent)
{
    setObjectName("pageView");
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Button);
    viewport()->setAutoFillBackground(true);
    // Without tracking, Qt sends move events only while a button is held, and the resize cursor
    // could not appear before the press.
    viewport()->setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    horizontalScrollBar()->setSingleStep(1);
    verticalScrollBar()->setSingleStep(1);
    m_tooltip = new CToolTip2;
    m_tooltip->Create(viewport());
}

// The tooltip goes first, while the viewport it was created on still exists; the base class
// destroys that afterwards.
CMagPageLayoutControl::~CMagPageLayoutControl() { delete m_tooltip; }

// Inverse of the two functions below: with scale 2 and originX 100, pixel 300 lies at 100 mm. It
// divides by scale, which must not be zero; FitPage keeps the old scale rather than compute one
// from an empty paper or view.
void CMagPageLayoutControl::ClientToPage(int px, int py, double* x, double* y) const
{
    *x = (px - originX) / scale;
    *y = (py - originY) / scale;
}

int CMagPageLayoutControl::PageToClientX(double x) const { return static_cast<int>(originX + scale * x + 0.5); }
int CMagPageLayoutControl::PageToClientY(double y) const { return static_cast<int>(originY + scale * y + 0.5); }

void CMagPageLayoutControl::FitPage(int cx, int cy)
{
    // Without scroll bars first, so "the client size" is the whole view.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A negative size stands for the viewport's current one. Layout passes explicit sizes instead.
    if (cx < 0)
        cx = viewport()->width();
    if (cy < 0)
        cy = viewport()->height();
    // Paper is cut to whole millimetres, so a side below 1 mm counts as no paper.
    const double W = std::trunc(page.paperWidth), H = std::trunc(page.paperHeight);
    zoomSteps = 0;
    // With nothing to fit, the former scale and origin stay in force, although the zoom count is
    // already back to 0 and the scroll bars are off.
    if (W <= 0 || H <= 0 || cx <= 0 || cy <= 0)
        return;
    // The tighter direction decides, and 5% is left as margin. Paper of 200 x 300 mm in a 600 x
    // 600 view gives min(3, 2) = 2, so scale 1.9, a bitmap of 380 x 570 and an origin of (110,
    // 15).
    scale = 0.95 * std::min(cx / W, cy / H);
    bitmapWidth = static_cast<int>(W * scale);
    bitmapHeight = static_cast<int>(H * scale);
    originX = (cx - bitmapWidth) / 2;
    originY = (cy - bitmapHeight) / 2;
    viewport()->update();
}

void CMagPageLayoutControl::PageStep(int direction)
{
    if (direction == 0)
        page.ShiftWindow(1);
    else if (direction == 1)
        page.ShiftWindow(-1);
    else
        return;
    Redraw();
}

int CMagPageLayoutControl::CollectDevices() { return CollectDeviceCatalogue(page.interfaceArray, catalogue); }

void CMagPageLayoutControl::Redraw()
{
    // Qt merges pending updates into one paint. If a drag step had just asked for reuse, that
    // paint would show the old picture unless the request is withdrawn here.
    m_reuseFrame = false;
    viewport()->update();
}

// --- painting

void CMagPageLayoutControl::paintEvent(QPaintEvent*)
{
    ++paintCount;
    QPainter wp(viewport());
    const int cw = viewport()->width(), ch = viewport()->height();
    if (m_eraseRequest) {
        wp.fillRect(viewport()->rect(), palette().color(QPalette::Button));
        m_eraseRequest = 0;
    }
    lastPaintRendered = false;
    // Reuse has to be requested for each paint, so a repaint that comes from the window system
    // renders the page afresh.
    if (!m_reuseFrame || m_frame.isNull()) {
        m_frame = QImage();
        // Only the part of the page the view shows: a page zoomed three times
        // would be tens of megapixels.
        const int dx = std::max(originX, 0), dy = std::max(originY, 0);
        // A negative origin means the page starts outside the view. With originX -300, a bitmap
        // 1000 wide and a view of 400, dx is 0, sx is 300 and w is min(700, 400) = 400.
        const int sx = std::max(-originX, 0), sy = std::max(-originY, 0);
        const int w = std::min(bitmapWidth - sx, cw - dx), h = std::min(bitmapHeight - sy, ch - dy);
        if (w > 0 && h > 0) {
            QImage image(w, h, QImage::Format_RGB32);
            // A null image means the allocation failed; m_frame then stays null and the page is
            // left undrawn in this paint.
            if (!image.isNull()) {
                image.fill(Qt::white);
                QPainter p(&image);
                p.setRenderHint(QPainter::Antialiasing, false);
                // The page still renders at its full bitmap size; the shift brings the visible
                // part onto the smaller image.
                p.translate(-sx, -sy);
                page.AttachDC(&p, bitmapWidth, bitmapHeight);
                page.RenderPageForPrint();
                // The page outlives this local painter, so it is detached before the painter ends.
                page.AttachDC(nullptr, 0, 0);
                p.end();
                m_frame = image;
                m_frameAt = QPoint(dx, dy);
                lastPaintRendered = true;
            }
        }
    }
    m_reuseFrame = false;
    if (!m_frame.isNull())
        wp.drawImage(m_frameAt, m_frame);
    // The line goes onto the viewport and not into m_frame, so the next drag paint starts from a
    // picture without the old line.
    if (dragSlot) {
        QPen pen(Qt::black);
        pen.setStyle(Qt::DotLine);
        wp.setPen(pen);
        wp.drawLine(dragX1, dragY1, dragX2, dragY2);
    }
}

// --- zoom and scrolling

void CMagPageLayoutControl::ZoomTwice()
{
    // The bars come on first because they take room from the viewport, whose size the centring
    // below uses.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scale *= 2;
    bitmapWidth *= 2;
    bitmapHeight *= 2;
    // Moves the clicked point to the middle of the view. With originX 110, a click at 210 and a
    // width of 600, the new origin is 300 - 200 = 100; the point was 100 pixels into the page, is
    // now 200 in, and so lands at 300.
    originX = viewport()->width() / 2 + (originX - clickX) * 2;
    originY = viewport()->height() / 2 + (originY - clickY) * 2;
    m_eraseRequest = 1;
    SetScrollInfo();
    ++zoomSteps;
    Redraw();
}

void CMagPageLayoutControl::SetScrollInfo()
{
    auto set = [](QScrollBar* bar, int bitmap, int client, int origin) {
        // A value change would call scrollContentsBy, which rewrites both origins from the bars.
        // Setting the horizontal bar would then overwrite originY before the vertical bar has
        // received it.
        const QSignalBlocker block(bar);
        const int extent = bitmap - client;
        if (extent <= 0) {
            bar->setRange(0, 0);
            bar->setEnabled(false);
            return;
        }
        bar->setEnabled(true);
        bar->setRange(0, extent % 10 == 0 ? extent : extent + extent / 10);
        bar->setPageStep(std::max(1, extent / 10));
        // The bar position is the negated origin: an origin of -150 is position 150. A positive
        // origin is clamped to 0 by the bar, while the origin itself stays until the user scrolls.
        bar->setValue(-origin);
    };
    set(horizontalScrollBar(), bitmapWidth, viewport()->width(), originX);
    set(verticalScrollBar(), bitmapHeight, viewport()->height(), originY);
}

void CMagPageLayoutControl::scrollContentsBy(int, int)
{
    // Both origins are taken from the absolute bar positions, so the deltas are not needed and
    // rounding cannot build up.
    originX = -horizontalScrollBar()->value();
    originY = -verticalScrollBar()->value();
    Redraw();
}

// --- mouse and keys

bool CMagPageLayoutControl::NearBorder(const CMagSlot* slot, double pageX, int side) const
{
    // Side 0 is the left border, another value the right one. The distance is measured in pixels,
    // so the grip is equally wide on screen at each zoom: at scale 2, 1.2 mm is 2.4 pixels, rounds
    // to 2 and still counts.
    const double border = side == 0 ? slot->left : slot->right;
    return std::abs(Round((pageX - border) * scale)) <= 2;
}

void CMagPageLayoutControl::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    double x, y;
    ClientToPage(at.x(), at.y(), &x, &y);
    // The border checks return before the drag step, so during a drag a move that ends within two
    // pixels of a slot's border does not shift anything.
    if (CMagSlot* slot = page.FindSlotAt(x, y, nullptr)) {
        if (NearBorder(slot, x, 0)) {
            if (slot->IsBorderMovable(0))
                viewport()->setCursor(Qt::SizeHorCursor);
            return;
        }
        if (NearBorder(slot, x, 1)) {
            viewport()->setCursor(Qt::SizeHorCursor);
            return;
        }
    }
    viewport()->setCursor(Qt::ArrowCursor);
    if (!dragSlot) {
        QAbstractScrollArea::mouseMoveEvent(event);
        return;
    }
    // The page gets the distance from the border's present position, not from where the drag
    // began, because the slot has already followed the earlier moves.
    if (page.MoveSlotBorder(dragSlot, x - dragSlot->right, dragSide)) {
        // The line is placed from the slot's edge and not from the pointer, so it shows the
        // position the page holds.
        dragX1 = dragX2 = PageToClientX(dragSlot->right);
        m_reuseFrame = true;
        viewport()->update();
    }
}

void CMagPageLayoutControl::mousePressEvent(QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    // The click point is stored before the menu opens, since both the menu's enabled entries and
    // the chosen command read it.
    if (event->button() == Qt::RightButton) {
        clickX = at.x();
        clickY = at.y();
        ShowContextMenu(event->globalPosition().toPoint());
        return;
    }
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    double x, y;
    ClientToPage(at.x(), at.y(), &x, &y);
    CMagSlot* slot = page.FindSlotAt(x, y, nullptr);
    char text[200];
    if (slot)
        std::snprintf(text, sizeof text, "Slot: %.0lfmm\nPage: %.0lfmm\nY:%.0lfmm", x - slot->left, x, y - slot->top);
    else
        std::snprintf(text, sizeof text, "No slot\nPage: %.0lfmm", x);
    tooltipText = text;
    m_tooltip->SetText(tooltipText);
    m_tooltip->Show(at);
    if (slot) {
        // A press on the left border shows the read-out but starts no drag.
        if (NearBorder(slot, x, 0))
            return;
        if (NearBorder(slot, x, 1)) {
            // The line spans the slot's height at its right border. A non-null dragSlot marks the
            // drag as running until the left button is released.
            dragX1 = dragX2 = PageToClientX(slot->right);
            dragY1 = PageToClientY(slot->top);
            dragY2 = PageToClientY(slot->bottom);
            dragSide = 0;
            dragSlot = slot;
            viewport()->setCursor(Qt::SizeHorCursor);
            m_reuseFrame = true;
            viewport()->update();
            return;
        }
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void CMagPageLayoutControl::mouseReleaseEvent(QMouseEvent* event)
{
    // Drag paints did not render the page, so the Redraw here is what makes the moved border show
    // in the picture.
    if (event->button() == Qt::LeftButton && dragSlot) {
        dragX1 = dragY1 = dragX2 = dragY2 = -1;
        dragSlot = nullptr;
        dragSide = 0;
        Redraw();
    }
    m_tooltip->Hide();
    QAbstractScrollArea::mouseReleaseEvent(event);
}

void CMagPageLayoutControl::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    // OnCommand takes its position from the stored click point, so it must be set before the call.
    // A double click on a slot edits its traces, elsewhere it opens the page settings.
    clickX = at.x();
    clickY = at.y();
    double x, y;
    ClientToPage(clickX, clickY, &x, &y);
    OnCommand(page.FindSlotAt(x, y, nullptr) ? ID_PAGE_TRACES : ID_PAGE_CONFIGURE);
}

void CMagPageLayoutControl::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_PageUp)
        PageStep(0);
    else if (event->key() == Qt::Key_PageDown)
        PageStep(1);
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape)
        event->ignore(); // the dialog's OK and Cancel keys
    else
        Trace("CMagPageLayoutControl::OnKeyDown\n");
}

void CMagPageLayoutControl::ShowContextMenu(const QPoint& global)
{
    double x, y;
    ClientToPage(clickX, clickY, &x, &y);
    // Slot commands are enabled by what lies under the click, and "Add slot" by its absence. The
    // handlers search again for themselves, because they are also reachable without this menu.
    const bool onSlot = page.FindSlotAt(x, y, nullptr) != nullptr;
    QMenu menu(this);
    menu.setObjectName("pageMenu");
    auto add = [&](const char* text, int id, QMenu* into) {
        QAction* a = into->addAction(text);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
        return a;
    };
    add("Add slot", ID_PAGE_ADDSLOT, &menu)->setEnabled(!onSlot);
    add("Delete Slot", ID_PAGE_DELETESLOT, &menu)->setEnabled(onSlot);
    add("Traces...", ID_PAGE_TRACES, &menu)->setEnabled(onSlot);
    menu.addSeparator();
    add("Configure Page...", ID_PAGE_CONFIGURE, &menu);
    add("Next Page >>", ID_PAGE_NEXTPAGE, &menu);
    add("<< Previous page", ID_PAGE_PREVPAGE, &menu);
    add("Center Page", ID_PAGE_CENTER, &menu);
    add("Redraw", ID_PAGE_REDRAW, &menu);
    QMenu* zoom = menu.addMenu("Zoom...");
    // Three doublings are offered here, up to eight times the fitted scale.
    add("Zoom twice", ID_PAGE_ZOOMTWICE, zoom)->setEnabled(zoomSteps < 3);
    add("Reset zoom...", ID_PAGE_RESETZOOM, zoom)->setEnabled(zoomSteps != 0);
    add("Set flag...", ID_PAGE_SETFLAG, &menu)->setEnabled(onSlot);
    add("List flags...", ID_PAGE_LISTFLAGS, &menu)->setEnabled(onSlot);
    menu.addSeparator();
    add("Autoconfigure", ID_PAGE_AUTOCONFIGURE, &menu);
    menu.exec(global);
}

// --- commands

void CMagPageLayoutControl::OnCommand(int id)
{
    // Identifiers without a case are ignored. ID_PAGE_KEEPAUTO is one of them; the dialog handles
    // that entry itself.
    switch (id) {
    case ID_PAGE_ADDSLOT: AddSlotAtClick(); break;
    case ID_PAGE_DELETESLOT: DeleteSlotAtClick(); break;
    case ID_PAGE_TRACES: EditTracesAtClick(); break;
    case ID_PAGE_CONFIGURE: ConfigurePage(); break;
    case ID_PAGE_NEXTPAGE: PageStep(0); break;
    case ID_PAGE_PREVPAGE: PageStep(1); break;
    case ID_PAGE_CENTER: {
        double x, y;
        ClientToPage(clickX, clickY, &x, &y);
        page.CenterWindowAtY(y);
        Redraw();
        break;
    }
    case ID_PAGE_REDRAW: Redraw(); break;
    case ID_PAGE_ZOOMTWICE: ZoomTwice(); break;
    case ID_PAGE_RESETZOOM:
        // FitPage asks for an update but leaves a pending reuse request alone, so Redraw follows
        // to force rendering.
        FitPage(-1, -1);
        Redraw();
        break;
    case ID_PAGE_SETFLAG: SetFlagAtClick(); break;
    case ID_PAGE_LISTFLAGS: ListFlags(); break;
    case ID_PAGE_AUTOCONFIGURE:
        page.CallAutoconfigure();
        Redraw();
        break;
    default: break;
    }
}

void CMagPageLayoutControl::AddSlotAtClick()
{
    double x, y, left, top, right, bottom;
    ClientToPage(clickX, clickY, &x, &y);
    // A slot is added only if the click falls inside the free area, edges included; its first
    // argument is the distance from that area's left edge.
    page.GetFreeSlotArea(&left, &top, &right, &bottom);
    if (x >= left && x <= right && y >= top && y <= bottom)
        page.AddSlot(x - left, nullptr);
    Redraw();
}

void CMagPageLayoutControl::DeleteSlotAtClick()
{
    double x, y;
    ClientToPage(clickX, clickY, &x, &y);
    CMagSlot* slot = page.FindSlotAt(x, y, nullptr);
    if (!slot)
        return;
    if (AfxMessageBox("Would you like to delete slot?", MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    page.DeleteSlot(slot);
    Redraw();
}

void CMagPageLayoutControl::EditTracesAtClick()
{
    double x, y;
    ClientToPage(clickX, clickY, &x, &y);
    int index = -1;
    // The tests run left to right: FindSlotAt fills index first, and the catalogue is refilled
    // only when a slot was hit, so the editor works on a current device list.
    if (!page.FindSlotAt(x, y, &index) || CollectDevices() == -1 || !page.interfaceArray)
        return;
    if (EditSlotGraphs(this, page, index, catalogue))
        Redraw();
}

void CMagPageLayoutControl::ConfigurePage()
{
    if (!ConfigurePageCommand(this, page))
        return;
    // The dialog answers this signal by renewing its window title.
    Q_EMIT layoutNameChanged();
    Redraw();
}

void CMagPageLayoutControl::SetFlagAtClick()
{
    double x, y;
    ClientToPage(clickX, clickY, &x, &y);
    // The catalogue is refilled here as well, and a result other than 1 ends the command before
    // its dialog opens.
    if (!page.FindSlotAt(x, y, nullptr) || CollectDevices() != 1 || !page.interfaceArray)
        return;
    if (SetFlagCommand(this, page, x, y, catalogue, lastFlag, addFlagCallback, callbackContext) == 1)
        Redraw();
}

void CMagPageLayoutControl::ListFlags()
{
    // Both the callback and its context must be set; with a null context the callback is not
    // called.
    if (listFlagsCallback && callbackContext)
        listFlagsCallback(callbackContext);
    Redraw();
}
