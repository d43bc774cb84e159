/*
 * Builds the row of route buttons and sends each click through one of two replaceable callbacks,
 * one taking a command number and one for the route editor. By default a command runs on every map
 * view and the editor is the open survey's, if there is one. REVERSE, STOP ROUTE and TOGGLE MAP
 * follow the route state; the other buttons stay enabled.
 */
#include "NavDialogBar.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "map/MapView.h"

#include <QHBoxLayout>
#include <QPushButton>

CNavDialogBar::CNavDialogBar(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    // A negative command leaves the click unconnected here: ROUTES... passes -1 and gets its own
    // handler below.
    auto button = [&](const char* text, int command) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        // Enter in the bar presses nothing: the bar stays as it is.
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        row->addWidget(b);
        if (command >= 0)
            connect(b, &QPushButton::clicked, this, [this, command] {
                if (m_runOnMaps)
                    m_runOnMaps(command);
            });
        return b;
    };
    m_next = button("NEXT", 2);
    m_previous = button("PREVIOUS", 3);
    m_reverse = button("REVERSE", 4);
    m_stopRoute = button("STOP ROUTE", 5);
    m_toggleMap = button("TOGGLE MAP", 0);
    m_routes = button("ROUTES...", -1);
    connect(m_routes, &QPushButton::clicked, this, [this] {
        if (m_editRoutes)
            m_editRoutes();
    });
    m_runOnMaps = [](int command) { RunOnEveryMapView(command); };
    m_editRoutes = [] {
        if (CDeviceArray* survey = GetOpenSurvey())
            survey->EditSurveyLines();
    };
    EnableRouteButtons(false);
}

void CNavDialogBar::EnableRouteButtons(bool enable)
{
    m_reverse->setEnabled(enable);
    m_stopRoute->setEnabled(enable);
    m_toggleMap->setEnabled(enable);
}
