#pragma once
// The survey wizard's layback, interpolator-column, display-slot and printing
// pages. The three geometry pages wrap the interpolator wizard's own pages, so
// both wizards show the same controls. UI thread only.
#include "SurveyWizard.h"

#include "display/dialogs/SlotCfg.h"
#include "interpolator/dialogs/WizardLaybackPages.h"
#include "platform/WinTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QTableWidget;
class CColorStatic;

class CWizardIntYesPage : public CWizardPage
{
public:
    CWizardIntYesPage();
    int OnSetActive() override;
    int OnWizardNext() override;
    void DoDataExchange(bool toControls) override;
    void EnableDepthBox();

    int m_bRealTime = 0;
    int m_bUseT64Depth = 0;
    QRadioButton* m_yes;
    QRadioButton* m_no;
    QCheckBox* m_t64Depth;
};

// Array geometry: longitudinal or transverse, sensor order.
class CSurveyIntPage : public CWizardPage
{
public:
    CSurveyIntPage();
    int OnSetActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override;
    void DoDataExchange(bool toControls) override;
    CWizardIntPage* m_page;
};

// Full layback: A, B, C or C1/C2, D and the central meridian.
class CSurveyOffsetsPage : public CWizardPage
{
public:
    CSurveyOffsetsPage();
    int OnSetActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override;
    CWizardOffsetsPage* m_page;
    // The unit flag and meridian the file and GPS pages hand over.
    void SetFeet(int feet);
    void SetCentralMeridian(double degrees);
};

// One towed sensor: A, the layback, D and the central meridian.
class CSurveySimpleOffsetPage : public CWizardPage
{
public:
    CSurveySimpleOffsetPage();
    int OnSetActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override;
    CWizardSimpleOffsetPage* m_page;
    void SetFeet(int feet);
    void SetCentralMeridian(double degrees);
};

class CWizardColumnsPage : public CWizardPage
{
public:
    CWizardColumnsPage();
    int OnSetActive() override;
    int OnWizardNext() override;
    // "Save this information into file"; the chooser gives the path (empty: Cancel).
    void WriteColumnFile();

    int m_nListedType = -1;
    std::vector<std::string> m_columns; // the answer, blanks made "_"
    QTableWidget* m_list;
    QPushButton* m_saveButton;
    std::function<std::string(const std::string& suggested)> m_fileChooser;
};

class CWizardSlotsPage : public CWizardPage
{
public:
    CWizardSlotsPage();
    int OnSetActive() override;
    int OnWizardNext() override;
    void DoDataExchange(bool toControls) override;
    void ShowOrientation();
    void ReadOrientation();
    // which: 0 trace 1, 1 trace 2, 2 grid.
    void OnColour(int which);
    void OnProperties();

    int m_bHorizontal = 0;
    int m_bPredefined = 0;
    COLORREF m_crTrace1 = 0x0000FF, m_crTrace2 = 0xFF0000, m_crGrid = 0x00FF00;
    COLORREF m_crBackground = 0xFFFFFF, m_crBorder = 0x7F7F7F, m_crText = 0;
    int m_nAutoCenter = 0;
    std::string m_faceName = "Courier New";
    int m_nFontSize = 80, m_nFontHeight = 0, m_nFontWeight = 400, m_nItalic = 0;

    QRadioButton* m_horizontal;
    QRadioButton* m_vertical;
    QCheckBox* m_predefined;
    QPushButton* m_colourButtons[3];
    CColorStatic* m_swatches[3];
    QPushButton* m_propertiesButton;
    // The system colour dialog (tests answer it): false for Cancel.
    ColourChooser m_colourChooser;
};

// Rows of a slot parameter page: type list, scale, min, max, grid.
struct SlotRowControls
{
    QLabel* label = nullptr;
    QComboBox* type = nullptr;
    QLineEdit* scale = nullptr;
    QLineEdit* min = nullptr;
    QLineEdit* max = nullptr;
    QLineEdit* grid = nullptr;
};

class CWizardSlotDispPage : public CWizardPage
{
public:
    CWizardSlotDispPage();
    int OnSetActive() override;
    int OnWizardNext() override;
    void DoDataExchange(bool toControls) override;
    // False after a refused value.
    bool TakeControls();
    void UpdateControls();

    double m_dDuration = 0, m_dTimeGrid = 0;
    double m_dMagScale = 0, m_dMagGrid = 0;
    int m_nSignalType = 0;
    double m_dSignalScale = 0, m_dSignalMin = 0, m_dSignalMax = 0, m_dSignalGrid = 0;
    int m_nDepthType = 0;
    double m_dDepthScale = 0, m_dDepthMax = 0, m_dDepthGrid = 0;
    double m_dDepthAltMax = 0, m_dDepthAltGrid = 0;

    QLineEdit* m_duration;
    QLineEdit* m_timeGrid;
    SlotRowControls m_mag, m_signal, m_depth, m_depthAlt;
    QWidget* m_depthRow;    // covered by its blank panel when hidden
    QWidget* m_depthAltRow;
};

class CWizardSlotDispH12Page : public CWizardPage
{
public:
    CWizardSlotDispH12Page();
    int OnSetActive() override;
    int OnWizardNext() override;
    void DoDataExchange(bool toControls) override;
    bool TakeControls();
    void UpdateControls();

    double m_dDuration = 0, m_dTimeGrid = 0;
    int m_nType[3] = {0, 0, 0};
    double m_dScale[3] = {}, m_dMin[3] = {}, m_dMax[3] = {}, m_dGrid[3] = {};

    QLineEdit* m_duration;
    QLineEdit* m_timeGrid;
    SlotRowControls m_rows[3];
    QWidget* m_rowWidgets[3];
};

class CWizardPrinterPage : public CWizardPage
{
public:
    CWizardPrinterPage();
    int OnSetActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override;
    void DoDataExchange(bool toControls) override;
    bool TakeControls();
    void EnablePrinterControls();
    void EnablePositionControls();

    int m_bUsePrinter = 0;
    double m_dSpeed = 0.5;
    int m_nPrinterType = 0;
    int m_bPrintPosition = 0;
    int m_nPositionKind = 0;
    int m_nColumn = 10;
    double m_dEvery = 5.0;

    QCheckBox* m_usePrinter;
    QLineEdit* m_speed;
    QComboBox* m_printerType;
    QCheckBox* m_print;
    QComboBox* m_positionKind;
    QLineEdit* m_column;
    QLineEdit* m_every;
};

class CWizardPrintGDIPage : public CWizardPage
{
public:
    CWizardPrintGDIPage();
    int OnSetActive() override;
    int OnWizardNext() override;
    int OnWizardBack() override;
    void DoDataExchange(bool toControls) override;
    void EnableControls();
    // The list is rebuilt at every activation, so its items' paths need no clearing.
    void ListPageLayouts();
    void OnConfigurePrinter();

    int m_bUseWinPrinter = 0;
    std::vector<std::uint8_t> m_devMode;  // empty: none
    std::vector<std::uint8_t> m_devNames; // empty: none
    std::string m_printFileName;
    std::string m_strLayout; // full path of the chosen page file
    // Where "*.page" files are looked for (the program folder).
    std::string m_layoutFolder;
    // Working values read from the sheet at every activation.
    int m_nType = -1, m_bInterpolator = 0, m_bFeet = 0;

    QCheckBox* m_useWinPrinter;
    QPushButton* m_configureButton;
    QListWidget* m_layouts;
    // The print set-up (tests answer it): true for OK with the blocks changed.
    std::function<bool(std::vector<std::uint8_t>& devMode, std::vector<std::uint8_t>& devNames)> m_printSetup;
    // The print-file dialog: true for OK with the name.
    std::function<bool(std::string& name)> m_printFileDialog;
};
