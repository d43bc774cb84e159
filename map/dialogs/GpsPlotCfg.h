#pragma once
// The map settings dialog ("GPS PLOT CONFIGURATION") and its COG predictor
// dialog. The caller sets the members, runs the dialog and reads them back
// after OK; RunMapSettings does that for a map. UI thread only.
#include "map/MapWnd.h"
#include "platform/WinTypes.h"

#include <QDialog>

#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CCogPredictorDlg : public QDialog
{
    Q_OBJECT
public:
    // feet: lengths are shown in feet and stored in metres.
    explicit CCogPredictorDlg(bool feet, QWidget* parent = nullptr);
    void ToControls();
    bool FromControls();
    void accept() override;

    int m_enabled = 1;
    double m_length = 100.0; // metres
    double m_time = 1.0;     // minutes
    int m_type = 0;          // 0 by distance, 1 by time
    int m_display = 0;
    double m_factor = 1.0;

    QCheckBox* EnabledBox() const { return m_enabledBox; }
    QComboBox* TypeCombo() const { return m_typeCombo; }
    QLineEdit* LengthEdit() const { return m_lengthEdit; }
    QLineEdit* TimeEdit() const { return m_timeEdit; }
    QComboBox* DisplayCombo() const { return m_displayCombo; }
    QLabel* UnitLabel() const { return m_unit; }

private:
    void UpdateEnabling();

    QCheckBox* m_enabledBox = nullptr;
    QComboBox* m_typeCombo = nullptr;
    QLabel* m_unit = nullptr;
    QLineEdit* m_lengthEdit = nullptr;
    QLineEdit* m_timeEdit = nullptr;
    QComboBox* m_displayCombo = nullptr;
};

class CGpsPlotCfg : public QDialog
{
    Q_OBJECT
public:
    enum Colour { BACKGROUND, BORDER, LOGGED, POSITION, USER_MAP, GRADIENT, SURVEY_AREA, MARK, COLOUR_COUNT };

    explicit CGpsPlotCfg(QWidget* parent = nullptr);
    void ToControls();
    bool FromControls();
    void accept() override;

    MapFontDesc m_annotationFont;
    COLORREF m_colours[COLOUR_COUNT] = {0xFFFFFF, 0x7F7F7F, 0x0000FF, 0, 0, 0, 0, 0};
    int m_loadUserMap = 0;
    std::string m_userMapFile;
    int m_plotFish = 0;
    int m_keepAspect = 0;
    int m_plotGrid = 0;
    int m_plotGradient = 0;
    double m_gradientScale = 10.0;
    int m_markSymbol = -1;
    int m_orientation = 0;
    int m_orientationLocked = 0;
    double m_trueAzimuth = 0;
    int m_positionMode = 0;
    int m_loggedPositionMode = 0;
    unsigned m_scrollMargin = 0;
    int m_routeUpOnly = 0;
    int m_antiAlias = 0;
    int m_cogEnabled = 1;
    double m_cogLength = 100.0;
    double m_cogTime = 1.0;
    int m_cogType = 0;
    int m_cogDisplay = 0;
    bool m_feet = false;
    // What "Plot real time fish position" and the gradient controls need.
    bool m_interpolatorRunning = false;
    bool m_gradientAvailable = false;

    // "Reverse Azimuth": plus 180, minus 360 above 360.
    static double ReverseAzimuth(double azimuth);
    // The plan-file check of "Browse...": 1 accepted, 0 refused or cancelled.
    int CheckPlanFile(const std::string& path);

    QComboBox* OrientationCombo() const { return m_orientationCombo; }
    QComboBox* MarkCombo() const { return m_markCombo; }
    QLineEdit* AzimuthEdit() const { return m_azimuthEdit; }
    QPushButton* ReverseButton() const { return m_reverse; }
    QCheckBox* AntiAliasBox() const { return m_antiAliasBox; }
    QPushButton* CogButton() const { return m_cogButton; }
    QCheckBox* LoadUserMapBox() const { return m_loadBox; }
    QPushButton* BrowseButton() const { return m_browse; }
    QCheckBox* PlotGradientBox() const { return m_gradientBox; }
    QLineEdit* GradientScaleEdit() const { return m_gradientEdit; }
    QCheckBox* PlotFishBox() const { return m_fishBox; }

private:
    void UpdateEnabling();
    void OnBrowse();
    void OnCog();

    QPushButton* m_colourButtons[COLOUR_COUNT] = {};
    QLabel* m_swatches[COLOUR_COUNT] = {};
    QCheckBox* m_loadBox = nullptr;
    QLineEdit* m_fileEdit = nullptr;
    QPushButton* m_browse = nullptr;
    QCheckBox* m_fishBox = nullptr;
    QCheckBox* m_aspectBox = nullptr;
    QCheckBox* m_gridBox = nullptr;
    QCheckBox* m_gradientBox = nullptr;
    QLineEdit* m_gradientEdit = nullptr;
    QComboBox* m_markCombo = nullptr;
    QComboBox* m_orientationCombo = nullptr;
    QLineEdit* m_azimuthEdit = nullptr;
    QPushButton* m_reverse = nullptr;
    QComboBox* m_positionCombo = nullptr;
    QComboBox* m_loggedCombo = nullptr;
    QLineEdit* m_marginEdit = nullptr;
    QCheckBox* m_routeUpBox = nullptr;
    QCheckBox* m_antiAliasBox = nullptr;
    QPushButton* m_cogButton = nullptr;
    QPushButton* m_fontButton = nullptr;
};

// Fills the dialog from the map, runs it and applies OK to the map and the
// process-wide defaults. 1 on OK.
int RunMapSettings(CMapWnd& map, QWidget* parent);
