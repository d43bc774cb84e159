#pragma once
// The mini window a plug-in shows: docked, a child of its owner view with a thin
// frame; floating, a tool window of the view with caption and menu bar. Clicking
// anywhere drags it; where it comes to rest decides the state: wholly inside the
// owner view's window rectangle docks, anything else floats. Docked windows snap
// to their docked siblings.
//
// Threads: UI thread only. The object behind it (CPluginDataWindow) may post
// repaints from its timer threads through PostQueuedCall.
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <vector>

class CPluginDataWindow;
class QMenu;
class QMenuBar;
class QVBoxLayout;

namespace PluginGeometry {
// A docked rectangle (screen coordinates) put inside the owner's window
// rectangle: a side not smaller than the owner's becomes a quarter of it, and
// a rectangle reaching past an edge is moved back against it.
QRect ClampToOwner(const QRect& r, const QRect& owner);
// Snaps r to the sibling rectangles in order (all screen coordinates). Not
// sizing keeps r's size; a window snaps only when the two edges across the
// contact edge are near too.
QRect SnapToSiblings(QRect r, const std::vector<QRect>& siblings, int distance, bool sizing);
// Wholly inside (the docking test).
bool LiesInside(const QRect& r, const QRect& owner);
} // namespace PluginGeometry

class CPluginWnd : public QWidget
{
    Q_OBJECT
public:
    // The window deletes `data` when it is destroyed; `data` outlives no window.
    CPluginWnd(CPluginDataWindow* data, QWidget* owner);
    ~CPluginWnd() override;

    // rect: screen coordinates when floating, else owner client coordinates.
    int Create(const QRect& rect, int floating);
    // 0 when already in that state, 1 when switched; the window is left hidden.
    int SetFloating(int floating);
    int IsFloating() const { return m_floating; }
    QWidget* GetOwner() const { return m_owner; }
    CPluginDataWindow* GetData() const { return m_data; }
    // The rectangle in screen coordinates (frame included when floating).
    QRect ScreenRect() const;
    // The drawing area (below the menu bar when floating).
    QSize ClientSize() const { return ContentRect().size(); }
    // Places the window at a screen rectangle in its present state.
    void PlaceAt(const QRect& screen);
    // Where a drop at `screen` leaves the window: docks, floats or stays put.
    void DockOrFloat();
    // Every plug-in window owned by the view, docked or floating.
    static std::vector<CPluginWnd*> ForView(const QWidget* view);
    int m_snapDistance = 10;
    // Set while positions are restored: drops then change no state.
    int m_moveGuard = 0;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ApplyState();
    std::vector<QRect> SiblingRects() const;
    QRect ContentRect() const;

    CPluginDataWindow* m_data;
    QWidget* m_owner;
    int m_floating = 0;
    QMenuBar* m_menuBar = nullptr;
    QVBoxLayout* m_layout = nullptr;
    bool m_dragging = false;
    QPoint m_dragStart;
    QRect m_dragRect;
};
