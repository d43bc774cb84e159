/*
 * Lays out six small navigation buttons and turns their clicks into calls of two replaceable
 * functions. Five buttons pass a command number to m_runOnMaps, and the sixth calls m_editRoutes.
 * Unless replaced, these reach every map view and the route editor of the open survey.
 */
#include "NavDialogBar.h"

#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "map/MapView.h"

#include <QGridLayout>
#include <QPushButton>

CNavDialogBar::CNavDialogBar(QWidget* parent) : QWidget(parent)
{
    // Two rows of small buttons: the mini window is narrow, and the bar must
    // not widen it.
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(1, 1, 1, 1);
    grid->setSpacing(1);
    QFont small = font();
    small.setPixelSize(10);
    int index = 0;
    auto button = [&](const char* text, int command) {
        auto* b = new QPushButton(QString::fromLatin1(text), this);
        // Enter in the bar presses nothing: the bar stays as it is.
        b->setAutoDefault(false);
        b->setFocusPolicy(Qt::NoFocus);
        b->setFont(small);
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        b->setStyleSheet(QStringLiteral("padding: 1px 2px;"));
        // Fills three to a row: index 4, TOGGLE MAP, lands in row 1, column 1.
        grid->addWidget(b, index / 3, index % 3);
        ++index;
        // A command of -1 marks a button that gets its own handler, as ROUTES... does below.
        if (command >= 0)
            connect(b, &QPushButton::clicked, this, [this, command] {
                // Looked up at click time, so a function assigned after construction is the one
                // that runs.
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
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    EnableRouteButtons(false);
}

void CNavDialogBar::EnableRouteButtons(bool enable)
{
    m_reverse->setEnabled(enable);
    m_stopRoute->setEnabled(enable);
    m_toggleMap->setEnabled(enable);
}
