/*
 * Gives a plug-in's mini window its two forms, docked inside the owner view or floating above it,
 * and the rectangle arithmetic for clamping, snapping and the docking test. A press records where
 * a drag began, moves place the window through PlaceAt, and the release lets DockOrFloat choose
 * the state, which SetFloating and ApplyState then carry out. m_floating decides which coordinates
 * apply, so it must be set before PlaceAt runs. Painting, menus and double clicks are handed to
 * m_data, which the destructor stops before deleting.
 */
#include "PluginWnd.h"

#include "display/PluginDataWindow.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include "platform/Trace.h"

#include <cstdio>
#include <cstdlib>

namespace PluginGeometry {

QRect ClampToOwner(const QRect& r, const QRect& o)
{
    // Half-open edges, as the placement records keep them.
    int left = r.left(), top = r.top(), right = r.right() + 1, bottom = r.bottom() + 1;
    const int oLeft = o.left(), oTop = o.top(), oRight = o.right() + 1, oBottom = o.bottom() + 1;
    int w = right - left, h = bottom - top;
    // For an owner spanning 0 to 800, a rectangle at 100 with width 900 gets w = 200; its right
    // edge of 1000 is then pulled to 800 and left becomes 600.
    if (w >= oRight - oLeft)
        w = (oRight - oLeft) / 4;
    if (h >= oBottom - oTop)
        h = (oBottom - oTop) / 4;
    if (left < oLeft) {
        left = oLeft;
        right = left + w;
    }
    if (oRight < right) {
        right = oRight;
        left = right - w;
    }
    if (top < oTop) {
        top = oTop;
        bottom = top + h;
    }
    if (oBottom < bottom) {
        bottom = oBottom;
        top = bottom - h;
    }
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QRect SnapToSiblings(QRect r, const std::vector<QRect>& siblings, int d, bool sizing)
{
    // The size is taken before the loop, so the length along the contact axis stays that of the
    // incoming rectangle even when several siblings snap it in turn.
    const int w = r.width(), h = r.height();
    auto near = [d](int a, int b) { return std::abs(a - b) < d; };
    for (const QRect& q : siblings) {
        // Half-open right/bottom edges: a window attached to the right starts
        // where the sibling ends.
        const int sl = q.left(), st = q.top(), sr = q.right() + 1, sb = q.bottom() + 1;
        int l = r.left(), t = r.top(), rr = r.right() + 1, b = r.bottom() + 1;
        // With distance 10, a window at left 106, top 4 beside a sibling ending at 100 with top 0
        // moves to left 100, top 0. The edges across the contact take the sibling's values, so a
        // height of 46 beside one of 50 becomes 50.
        if (near(l, sr) && near(t, st) && near(b, sb)) {
            l = sr;
            if (!sizing)
                rr = sr + w;
            t = st;
            b = sb;
        }
        if (near(rr, sl) && near(t, st) && near(b, sb)) {
            rr = sl;
            if (!sizing)
                l = sl - w;
            t = st;
            b = sb;
        }
        if (near(t, sb) && near(l, sl) && near(rr, sr)) {
            t = sb;
            if (!sizing)
                b = sb + h;
            l = sl;
            rr = sr;
        }
        if (near(b, st) && near(l, sl) && near(rr, sr)) {
            b = st;
            if (!sizing)
                t = st - h;
            l = sl;
            rr = sr;
        }
        // The snapped rectangle is what the next sibling is tested against, so the order of the
        // list matters.
        r = QRect(QPoint(l, t), QPoint(rr - 1, b - 1));
    }
    return r;
}

bool LiesInside(const QRect& r, const QRect& owner)
{
    // An empty rectangle never counts as inside, and touching the owner's edge from within still
    // does.
    const QRect i = r.intersected(owner);
    return !i.isEmpty() && i == r;
}

} // namespace PluginGeometry

namespace {
// Property marking plug-in windows among the view's children and tool windows.
constexpr const char* PLUGIN_MARK = "varnokPluginWnd";
} // namespace

CPluginWnd::CPluginWnd(CPluginDataWindow* data, QWidget* owner)
    : QWidget(owner), m_data(data), m_owner(owner)
{
    setProperty(PLUGIN_MARK, true);
    // Qt no longer clears the background before painting, so paintEvent has to cover the whole
    // area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addStretch();
    hide();
}

CPluginWnd::~CPluginWnd()
{
    Trace("CPluginWnd::PostNcDestroy\n");
    if (m_data) {
        // Stop comes first so that the data object no longer refreshes while it is told the window
        // is gone and then deleted.
        m_data->Stop();
        m_data->WindowGone();
        delete m_data;
        m_data = nullptr;
    }
}

std::vector<CPluginWnd*> CPluginWnd::ForView(const QWidget* view)
{
    std::vector<CPluginWnd*> out;
    if (!view)
        return out;
    // Floating windows are found too: ApplyState keeps the owner as their parent and changes only
    // the window flags.
    for (QWidget* w : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* p = qobject_cast<CPluginWnd*>(w); p && p->m_owner == view)
            out.push_back(p);
    return out;
}

QRect CPluginWnd::ScreenRect() const
{
    if (m_floating)
        return frameGeometry();
    return QRect(mapToGlobal(QPoint(0, 0)), size());
}

QRect CPluginWnd::ContentRect() const
{
    QRect r = rect();
    // setTop leaves the bottom edge where it is, so a bar 22 high turns a height of 300 into 278.
    if (m_menuBar && m_menuBar->isVisible())
        r.setTop(m_menuBar->height());
    return r;
}

void CPluginWnd::ApplyState()
{
    if (m_floating) {
        // Changing the parent hides the widget, so callers must show it again afterwards.
        setParent(m_owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
        auto* bar = new QMenuBar(this);
        auto* menu = new QMenu(QStringLiteral("Settings"), bar);
        if (m_data && m_data->FillMenu(*menu)) {
            bar->addMenu(menu);
            m_menuBar = bar;
            m_layout->setMenuBar(bar);
        } else {
            // The menu is a child of the bar and goes with it when there is nothing to show.
            delete bar;
        }
    } else {
        if (m_menuBar) {
            m_layout->setMenuBar(nullptr);
            delete m_menuBar;
            m_menuBar = nullptr;
        }
        setParent(m_owner, Qt::Widget);
    }
}

int CPluginWnd::SetFloating(int floating)
{
    // Any nonzero value counts as floating, so the comparison with m_floating works on 0 and 1
    // alone.
    floating = floating ? 1 : 0;
    if (floating == m_floating)
        return 0;
    m_floating = floating;
    hide();
    ApplyState();
    return 1;
}

void CPluginWnd::PlaceAt(const QRect& screen)
{
    if (m_floating) {
        // move() places the frame; the frame's extra size comes off the client.
        const QSize extra = frameGeometry().size() - size();
        resize(screen.size() - extra);
        move(screen.topLeft());
    } else {
        // A docked window is a child widget, so its position has to be given in the owner's client
        // coordinates.
        setGeometry(QRect(m_owner->mapFromGlobal(screen.topLeft()), screen.size()));
    }
}

int CPluginWnd::Create(const QRect& rect, int floating)
{
    if (floating) {
        m_floating = 1;
        ApplyState();
        setGeometry(rect);
    } else {
        // The clamping works in screen coordinates, so the client rectangle is converted there and
        // back; the data object remembers the clamped result, not the requested one.
        const QRect ownerRect(m_owner->mapToGlobal(QPoint(0, 0)), m_owner->size());
        const QRect clamped =
            PluginGeometry::ClampToOwner(QRect(m_owner->mapToGlobal(rect.topLeft()), rect.size()), ownerRect);
        m_floating = 0;
        ApplyState();
        const QRect client(m_owner->mapFromGlobal(clamped.topLeft()), clamped.size());
        setGeometry(client);
        if (m_data)
            m_data->SetNormalRect(client);
    }
    show();
    raise();
    return 1;
}

std::vector<QRect> CPluginWnd::SiblingRects() const
{
    std::vector<QRect> out;
    for (CPluginWnd* w : ForView(m_owner))
        if (w != this && !w->m_floating && w->isVisible())
            out.push_back(w->ScreenRect());
    return out;
}

void CPluginWnd::DockOrFloat()
{
    if (m_moveGuard)
        return;
    m_moveGuard = 1;
    const QRect ownerRect(m_owner->mapToGlobal(QPoint(0, 0)), m_owner->size());
    // The rectangle is read before the state changes, because switching hides and reparents the
    // window.
    QRect r = ScreenRect();
    int mode;
    if (PluginGeometry::LiesInside(r, ownerRect)) {
        if (!SetFloating(0)) {
            update();
            m_moveGuard = 0;
            return;
        }
        mode = 1;
    } else {
        if (!SetFloating(1)) {
            m_moveGuard = 0;
            return;
        }
        mode = 0;
    }
    // The mode tells the data object what happened: 1 for just docked, 0 for just floated, and -1
    // from mouseMoveEvent while dragging.
    if (m_data)
        m_data->AdjustMovingRect(r, mode);
    PlaceAt(r);
    if (!m_floating && m_data)
        m_data->SetNormalRect(geometry());
    show();
    raise();
    update();
    m_moveGuard = 0;
}

void CPluginWnd::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    m_dragStart = event->globalPosition().toPoint();
    // Moves are measured from this fixed start, not from the last position, so a snapped window
    // comes free once the pointer has gone far enough.
    m_dragRect = ScreenRect();
}

void CPluginWnd::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    QRect r = m_dragRect.translated(event->globalPosition().toPoint() - m_dragStart);
    if (m_data)
        m_data->AdjustMovingRect(r, -1);
    // Snapping follows the data object's own adjustment and is left out for floating windows.
    if (!m_floating)
        r = PluginGeometry::SnapToSiblings(r, SiblingRects(), m_snapDistance, false);
    PlaceAt(r);
}

void CPluginWnd::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_dragging || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    m_dragging = false;
    DockOrFloat();
}

void CPluginWnd::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Ends any drag, so that moves and the release after a double click do not shift or redock the
    // window.
    m_dragging = false;
    if (event->button() == Qt::LeftButton && m_data)
        m_data->OnDoubleClick();
}

void CPluginWnd::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    if (m_data && m_data->FillMenu(menu))
        menu.exec(event->globalPos());
}

void CPluginWnd::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = ContentRect();
    if (m_data)
        m_data->Paint(p, r);
    else
        p.fillRect(r, Qt::white);
    if (!m_floating) {
        // The thin sizing frame of a docked window.
        p.setPen(QColor(128, 128, 128));
        // drawRect outlines one pixel beyond the given width and height, so the rectangle is
        // shrunk to keep the right and bottom lines visible.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void CPluginWnd::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_data)
        m_data->OnResized();
}
