#pragma once
// The small dialogs through which routes are typed in and their settings
// changed: route entry, pick an existing route, advanced route settings, and
// status/reverse/completion of selected routes. The caller sets the members,
// runs the dialog and reads them back after OK. UI thread only.
#include "map/RouteEntry.h"

#include <QDialog>

#include <string>

class CSurveyLines;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The help shown over every coordinate edit.
extern const char* const COORDINATE_TOOLTIP;

class CUserLineDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CUserLineDlg(QWidget* parent = nullptr);

    int singleRouteOnly = 0;
    double startLat = 0.0, endLat = 0.0, startLon = 0.0, endLon = 0.0;
    int coordinateFormat = 0;
    CSurveyLines* routeSet = nullptr;
    std::string startLatText, endLatText, startLonText, endLonText;
    std::string annotation;
    int multipleRoutes = 0;
    int totalRoutes = 0;
    int side = 0;
    double separation = 0.0;
    std::string unitLabel;
    int creationType = 0;
    double azimuth = 0.0;
    double distance = 100.0;

    // The entry's values in and out of the dialog's fields.
    void SetEntry(const RouteEntryValues& v);
    RouteEntryValues GetEntry() const;

    void accept() override;
    void UpdateRouteEntryControls();
    void OnStartFromFlag();
    void OnEndFromFlag();
    void OnAddFromRoutes();
    // Members to controls, and back (false after a message for a bad value).
    void ToControls();
    bool FromControls();

    QLineEdit *m_startLat, *m_startLon, *m_endLat, *m_endLon, *m_annotation, *m_separation, *m_azimuth,
        *m_distance;
    QSpinBox* m_total;
    QCheckBox* m_multiple;
    QComboBox *m_side, *m_type;
    QLabel *m_unit1, *m_unit2;
    QPushButton *m_startFlag, *m_endFlag, *m_fromRoutes;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_shown = false;
};

class CAddFromRoutsDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CAddFromRoutsDlg(QWidget* parent = nullptr);
    CSurveyLines* routeSet = nullptr;
    double startLat = 0.0, startLon = 0.0, endLat = 0.0, endLon = 0.0;
    void accept() override;
    QComboBox* m_routes;

protected:
    void showEvent(QShowEvent* event) override;
};

class CAdvancedLinesDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CAdvancedLinesDlg(QWidget* parent = nullptr);
    int startLoggingOnActivation = 0;
    int markDoneByCrossTrack = 0;
    double acceptanceLimit = 0.0;
    int noDoneReactivation = 0;
    std::string unitLabel;
    double activationRadius = 0.0;
    int crossTrackFeatures = 0;
    int manualDeactivationOnly = 0;
    int useMouseButtons45 = 0;

    void accept() override;
    void ToControls();
    void UpdateCrossTrackControls();

    QCheckBox *m_startLogging, *m_markDone, *m_noReactivation, *m_manualOnly, *m_mouse45;
    QLineEdit *m_limit, *m_radius;
    QLabel* m_unit;

protected:
    void showEvent(QShowEvent* event) override;
};

class CChangeLines : public QDialog
{
    Q_OBJECT
public:
    explicit CChangeLines(QWidget* parent = nullptr);
    int reverse = 0;
    int newStatus = 0;
    int resetCompletion = 0;
    void accept() override;
    QCheckBox *m_reverse, *m_reset;
    QComboBox* m_status;

protected:
    void showEvent(QShowEvent* event) override;
};
