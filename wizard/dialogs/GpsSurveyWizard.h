#pragma once
// The GPS-survey wizard: the survey wizard's sheet showing its own six pages
// (route type, the survey wizard's GPS page, the two base-route pages, the
// parallel routes and the summary). The answers, geometry and checks live in
// wizard/GpsRoutes.h; the pages only bind and ask. UI thread only.
#include "SurveyWizard.h"
#include "WizardPages.h"
#include "map/SurveyLines.h"
#include "wizard/GpsRoutes.h"

#include <functional>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QPainter;
class QStyle;
class CSurveyGPSWizard;

// The drawing beside a page's controls, chosen by the page's template number.
void DrawGpsWizardIllustration(QPainter& painter, const QRect& area, int idd);

// Page of the GPS wizard: a typed pointer to the sheet beside the base one,
// the illustration (left of the controls, or above them) and the tool tips.
class CGpsWizardPage : public CWizardPage
{
public:
    CGpsWizardPage(int idd, const char* caption, const char* text, bool pictureAbove = false);
    int OnWizardBack() override;

    CSurveyGPSWizard* m_pWizard = nullptr;
    QWidget* m_picture;
    // Given to every control with a tip: the tip wake-up delay is a style hint,
    // and setting it on the application would change every other window too.
    QStyle* m_tipStyle;

protected:
    GpsWizardAnswers& Answers();
    // Where the page's controls go.
    QWidget* Content() { return m_content; }
    void Tip(QWidget* control, const char* text);

private:
    QWidget* m_content;
};

// Tips are at most this wide, in pixels.
constexpr int GPS_WIZARD_TIP_WIDTH = 1000;
// A tip text with any line wider than that broken at its blanks.
QString GpsWizardTipText(const char* text);

class CGpsSurveyWizardType : public CGpsWizardPage
{
public:
    CGpsSurveyWizardType();
    int OnSetActive() override;
    int OnWizardNext() override;
    bool OnWizardFinish() override;
    void DoDataExchange(bool toControls) override;
    void UpdateControls();
    void OnBrowse();

    QCheckBox* m_setupGps;
    QCheckBox* m_createRoutes;
    QRadioButton* m_byTwoPoints;
    QRadioButton* m_byStartPoint;
    QLineEdit* m_fileEdit;
    QPushButton* m_browseButton;
    QComboBox* m_unitsList;
    // Browse's dialog; tests replace it. False: cancelled.
    std::function<bool(std::string& path)> m_fileDialog;
};

// The survey wizard's GPS page; Back leads to the route type page before it.
class CGpsWizardGpsPage : public CWizardGpsPage
{
public:
    int OnWizardBack() override { return 0; }
};

class CSurvey2PointsDlg : public CGpsWizardPage
{
public:
    CSurvey2PointsDlg();
    int OnWizardNext() override;
    void DoDataExchange(bool toControls) override;

    QLineEdit* m_startLon;
    QLineEdit* m_startLat;
    QLineEdit* m_endLon;
    QLineEdit* m_endLat;
};

class CSurveyByStartPoint : public CGpsWizardPage
{
public:
    CSurveyByStartPoint();
    int OnWizardNext() override;
    void DoDataExchange(bool toControls) override;

    QLineEdit* m_startLon;
    QLineEdit* m_startLat;
    QLineEdit* m_azimuth;
    QLineEdit* m_length;
    bool m_badNumber = false;
};

class CCreateParallelRoutesDlg : public CGpsWizardPage
{
public:
    CCreateParallelRoutesDlg();
    int OnSetActive() override;
    int OnWizardNext() override;
    void DoDataExchange(bool toControls) override;
    void UpdateControls();

    QCheckBox* m_create;
    QComboBox* m_side;
    QLineEdit* m_separation;
    QSpinBox* m_count;
    QCheckBox* m_useMax;
    QLineEdit* m_maxDistance;
    QCheckBox* m_alternate;
    QSpinBox* m_alternateCount;
    bool m_badNumber = false;
};

class CUploadRoutesDlg : public CGpsWizardPage
{
public:
    CUploadRoutesDlg();
    int OnSetActive() override;
    bool OnWizardFinish() override;
    void DoDataExchange(bool toControls) override;

    RouteSummaryTexts m_texts;
    QLineEdit* m_routes;
    QLineEdit* m_distance;
    QLineEdit* m_area;
    QLineEdit* m_azimuth;
    QLineEdit* m_prefix;
    QCheckBox* m_saveTxt;
    QCheckBox* m_saveGpx;
    // The two save dialogs (default extension, filter, path in and out); tests
    // replace it. False: cancelled.
    std::function<bool(const char* extension, const char* filter, std::string& path)> m_saveDialog;
};

class CSurveyGPSWizard : public CSurveyWizard
{
public:
    CSurveyGPSWizard(const char* caption, QWidget* parent);

    int GetRouteMethodPage() override { return GpsRouteMethodPage(m_answers); }
    int GenerateParallelRoutes() { return ::GenerateParallelRoutes(m_answers, m_geometry); }
    int BuildRoutes() { return ::BuildRoutes(m_answers, m_geometry, m_routes); }
    int WriteGpxRouteFile(const std::string& path) { return ::WriteGpxRouteFile(path, m_answers, m_geometry); }

    GpsWizardAnswers m_answers;
    GpsRouteGeometry m_geometry;
    CSurveyLines m_routes;

    CGpsSurveyWizardType* m_typePage;
    CGpsWizardGpsPage* m_gpsRoutePage;
    CSurvey2PointsDlg* m_twoPointsPage;
    CSurveyByStartPoint* m_startPointPage;
    CCreateParallelRoutesDlg* m_parallelPage;
    CUploadRoutesDlg* m_uploadPage;
};
