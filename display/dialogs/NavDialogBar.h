#pragma once
// The cross-track window's navigation bar: route buttons that act on every map
// view, and the survey routes dialog.
//
// Threads: UI thread only.
#include <QWidget>

#include <functional>

class QPushButton;

class CNavDialogBar : public QWidget
{
    Q_OBJECT
public:
    explicit CNavDialogBar(QWidget* parent);

    // REVERSE, STOP ROUTE and TOGGLE MAP: enabled with a route to follow.
    void EnableRouteButtons(bool enable);

    QPushButton* m_next;
    QPushButton* m_previous;
    QPushButton* m_reverse;
    QPushButton* m_stopRoute;
    QPushButton* m_toggleMap;
    QPushButton* m_routes;

    // The map commands (2 next, 3 previous, 4 reverse, 5 stop route, 0 toggle
    // orientation) for every map view, and the routes dialog; tests replace them.
    std::function<void(int)> m_runOnMaps;
    std::function<void()> m_editRoutes;
};
