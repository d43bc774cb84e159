#pragma once
// The pages of the survey wizard. Each holds its answers as members.
#include "SurveyWizard.h"
#include "WizardSetupPages.h"

#include "instruments/configurable/RegExpSet.h"
#include "magnetometers/T70Mag.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class CWizardScratchGps;

class CWizardWelcome : public CWizardPage
{
public:
    CWizardWelcome();
    int OnSetActive() override;
};

class CWizardFinishPage : public CWizardPage
{
public:
    CWizardFinishPage();
    int OnSetActive() override;
};

// Hardware type T drives the navigation; -1 while nothing is selected.
class CWizardMagPage : public CWizardPage
{
public:
    CWizardMagPage();
    ~CWizardMagPage() override;
    int OnSetActive() override;
    // -1 stays, IDD_WIZARD_OFFSETS_RT for the real-time layback page, 0 the
    // calibration page. Configures a T7x system through the TX90 tool and asks
    // a proton magnetometer for its channels first.
    int OnWizardNext() override;
    void DoDataExchange(bool toControls) override;
    // Reads the controls; false (and told) when the cycle time is refused.
    bool TakeControls();

    // "Autoset communication parameters (first 20 ports found)".
    void OnAutoset();
    // The hardware type changed: the cycle-time rule, and a proton
    // magnetometer cycles at 1 s at the least.
    void OnTypeChanged();
    void UpdateCycleControl();

    int m_bDetected = 0;
    int m_nType = -1;
    int m_nPort = -1;
    int m_nBaud = -1;
    double m_dCycle = 0.1;
    std::string m_strTemplate; // chart layout template file name
    std::string m_strKeyword;  // the pattern type's magnetometer name (T >= 10)
    // What the tool reported (or, unconfigured, what the type expects).
    T70CounterRow m_sensorTable[T70_ROWS];
    // The proton magnetometer's channels, for the column page.
    std::vector<std::string> m_channelNames;
    // "Magnetometer.regexp": each user entry is a hardware type 10 + n.
    std::unique_ptr<CRegExpSet> m_patterns;
    std::vector<std::string> m_patternNames, m_patternKeywords, m_patternTemplates;
    // The T = 6 query; 1 when the instrument answered. Replaced by tests only.
    std::function<int(CWizardMagPage&)> m_protonQuery;

    QComboBox* m_typeList;
    QComboBox* m_portList;
    QComboBox* m_baudList;
    QLineEdit* m_cycleEdit;
    QPushButton* m_autosetButton;

private:
    // T = 0..5: the tool run (or, unconfigured, the expected table) and the
    // comparison; 1 on, -1 stay.
    int ConfigureT7x();
    int QueryProtonMagnetometer();
};

class CGpsPlotCfg;

// How the new survey's map window shows the GPS track. The settings are edited
// in the map's own configuration dialog; Next keeps them as they are.
class CWizardGpsDispPage : public CWizardPage
{
public:
    CWizardGpsDispPage();
    ~CWizardGpsDispPage() override;
    void DoDataExchange(bool toControls) override;
    // "Press here to set colors, annotation font and user-supplied map".
    void OnSetColours();
    // "Map import....".
    void OnMapImport();

    COLORREF m_crText = 0;
    int m_nPointSize = 0; // tenths of a point
    std::string m_faceName;
    int m_nCharHeight = 0;
    int m_nWeight = 0;
    BYTE m_bItalic = 0;
    COLORREF m_crBackground = 0xFFFFFF;
    COLORREF m_crBorder = 0x7F7F7F;
    COLORREF m_crPosition = 0x000000;
    COLORREF m_crLoggedPosition = 0x0000FF;
    COLORREF m_crUserMap = 0x00FF00;
    COLORREF m_crSurveyArea = 0xE6E6E6;
    int m_bLoadUserMap = 0;
    std::string m_strUserMapFile;
    int m_bKeepAspect = 1;
    int m_bDrawGrid = 1;
    int m_nMarkType = 0;
    COLORREF m_crMark = 0;
    int m_nMarkLineWidth = 0;
    // The application fills both modes.
    int m_nPositionMode = 0;
    int m_nLoggedMode = 0;
    int m_bUsePredefLayout = 0;

    QCheckBox* m_predefBox;
    QPushButton* m_coloursButton;
    QPushButton* m_importButton;
    // Runs the configuration dialog (tests answer it): true for OK.
    std::function<bool(CGpsPlotCfg&)> m_runPlotCfg;
    // The application's plan import; gives its user map file afterwards.
    std::function<std::string()> m_importMap;
};

class CWizardFilePage : public CWizardPage
{
public:
    CWizardFilePage();
    int OnWizardNext() override;
    void DoDataExchange(bool toControls) override;
    void OnBrowse();

    std::string m_strFile;
    int m_nUnits = -1; // 0 metres; anything else feet
    QLineEdit* m_fileEdit;
    QComboBox* m_unitsList;
    QPushButton* m_browseButton;
};

class CWizardCalibPage : public CWizardPage
{
public:
    CWizardCalibPage();
    int OnSetActive() override;
    void DoDataExchange(bool toControls) override;
    void UpdateCalibControls();

    int m_nType = -1;
    int m_bDoNotEnter = 0;
    float m_fMag1AltBias = 0.0f, m_fMag1DepthBias = 0.0f, m_fMag1AltScale = 1.0f, m_fMag1DepthScale = 1.0f;
    float m_fMag2AltBias = 0.0f, m_fMag2DepthBias = 0.0f, m_fMag2AltScale = 1.0f, m_fMag2DepthScale = 1.0f;
    int m_bUseDepth1 = 0;
    int m_bUseDepth2 = 0;

    QCheckBox* m_doNotEnter;
    // Depth scale, depth bias, altimeter scale, altimeter bias of magnetometer 1, then 2.
    QLineEdit* m_edits[8];
    QCheckBox* m_useDepth1;
    QCheckBox* m_useDepth2;
};

class CWizardGpsPage : public CWizardPage
{
public:
    CWizardGpsPage();
    ~CWizardGpsPage() override;
    int OnSetActive() override;
    int OnWizardNext() override;
    void DoDataExchange(bool toControls) override;
    // "Autoset communication parameters (first 20 ports found)".
    void OnAutoset();

    int m_bDetected = 0;
    std::unique_ptr<CWizardScratchGps> m_scratchGps;
    int m_nBaud = -1;
    int m_bDifferential = 0;
    int m_nPort = -1;
    int m_nSatellites = 0;

    QComboBox* m_portList;
    QComboBox* m_baudList;
    QCheckBox* m_differential;
    QSpinBox* m_satellites;
    QPushButton* m_autosetButton;
};

// "COM%d  %s" for ports 1 to 256, "n/a" where the system lists no such port.
void FillPortList(QComboBox* list);
// "110" .. "921600".
void FillBaudList(QComboBox* list, int count);

// The list texts of the built-in hardware types, T = 0 .. 9.
extern const char* const g_builtInHardwareTypes[10];
