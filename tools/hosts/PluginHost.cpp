// Developer host for the mini windows: a plain view with a docked horizon, a
// docked read-out, fed by a survey whose roll, pitch and field values swing,
// and a cross-track indicator following a vessel that weaves along a route.
// For looking at them under a display server (not built by default):
//
//   cmake --build build --target plugin_host && build/bin/plugin_host
#include "devices/DeviceArray.h"
#include "devices/SurveyContext.h"
#include "display/PluginCrossTrackWindow.h"
#include "display/PluginDigitWindow.h"
#include "display/PluginHorizonWindow.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    CDeviceArray survey;
    SetOpenSurvey(&survey);

    QWidget view;
    view.setWindowTitle(QStringLiteral("Mini windows"));
    view.setGeometry(40, 40, 640, 420);
    view.setStyleSheet(QStringLiteral("background: white"));
    auto* layout = new QVBoxLayout(&view);
    layout->addStretch();
    layout->addWidget(new QLabel(QStringLiteral("Drag a mini window out of this view to float it."), &view));
    view.show();

    std::vector<std::string> names{"[Attitude][Roll]", "[Attitude][Pitch]", "[Mag][Field]"};
    double t = 0;
    auto feed = [&] {
        t += 0.05;
        survey.m_currentValues.SetValues(names, std::vector<double>{25 * std::sin(t), 8 * std::sin(t * 0.7),
                                                                   52000 + 40 * std::sin(t * 3)});
    };
    feed();
    QTimer ticks;
    QObject::connect(&ticks, &QTimer::timeout, feed);
    ticks.start(50);

    auto* horizon = new CPluginHorizonWindow;
    horizon->SetOptions(names[1], names[0], 100, 0, 0, 0, 1.5, 0);
    horizon->SetTitle("Picth / roll indicator");
    horizon->CreateDocked(&view, QRect(QPoint(10, 10), QPoint(159, 159)));
    horizon->Start();

    auto* readout = new CPluginDigitWindow;
    readout->m_names = {names[2]};
    readout->m_coefficients = {1.0};
    readout->m_formula = " +1*" + names[2];
    readout->m_units = "nT";
    readout->m_refreshMs = 200;
    readout->m_annotation = "Field";
    readout->SetTitle("Digital Data");
    readout->CreateDocked(&view, QRect(QPoint(170, 10), QPoint(369, 109)));
    readout->Start();

    // The indicator needs the cross-track library beside the program.
    auto* cross = new CPluginCrossTrack;
    if (cross->IsLoaded() && cross->Create(&view, QRect(QPoint(10, 170), QPoint(409, 309)))) {
        cross->SetRouteSegment(10.0, 54.0, 10.0, 54.01, "L#1");
        QObject::connect(&ticks, &QTimer::timeout, [cross, &t] {
            if (!cross->IsTracking()) // the line ended: run it again
                cross->SetRouteSegment(10.0, 54.0, 10.0, 54.01, "L#1");
            const double pos[2] = {10.0 + 0.0005 * std::sin(t * 0.8), 54.0 + std::fmod(t * 0.0004, 0.0105)};
            cross->OnPosition(pos, t * 1000.0, 2);
        });
    } else {
        delete cross;
    }

    const int result = app.exec();
    SetOpenSurvey(nullptr);
    return result;
}
