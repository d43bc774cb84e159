#pragma once
// The on-track plots dialog and its display formula dialog. The caller sets
// the members, calls ToControls, runs the dialog and reads them back after
// OK; RunTrackPlots does that for a map. UI thread only.
#include "map/MapWnd.h"
#include "platform/WinTypes.h"

#include <QDialog>

#include <string>

class CDevice;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

// Face, size, weight and italic from the font chooser; the height follows
// the size at the screen's resolution. False on Cancel (nothing changes).
bool ChooseMapFont(MapFontDesc& desc, QWidget* parent);

class CGpsOnTrackFormulaDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CGpsOnTrackFormulaDlg(QWidget* parent = nullptr);
    void ToControls();
    void accept() override;
    // Appends the selected device and channel, with the scale, to the formula.
    void OnAddTerm();

    std::string m_formulaText;
    int m_plotAtFish = 0;
    // Without positions behind the boat there is no fish to plot at.
    bool m_interpolatorRunning = false;

    QLineEdit* FormulaEdit() const { return m_formulaEdit; }
    QLineEdit* ScaleEdit() const { return m_scaleEdit; }
    QComboBox* DeviceCombo() const { return m_deviceCombo; }
    QComboBox* ChannelCombo() const { return m_channelCombo; }
    QRadioButton* GpsRadio() const { return m_gpsRadio; }
    QRadioButton* FishRadio() const { return m_fishRadio; }
    QPushButton* AddTermButton() const { return m_addTerm; }

private:
    void FillChannels();

    QLineEdit* m_formulaEdit = nullptr;
    QLineEdit* m_scaleEdit = nullptr;
    QComboBox* m_deviceCombo = nullptr;
    QComboBox* m_channelCombo = nullptr;
    QRadioButton* m_gpsRadio = nullptr;
    QRadioButton* m_fishRadio = nullptr;
    QPushButton* m_addTerm = nullptr;
};

class CGpsOnTrackPlotsDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CGpsOnTrackPlotsDlg(QWidget* parent = nullptr);
    void ToControls();
    bool FromControls();
    void accept() override;

    // Per plot (CMapWnd::PLOT_STACK ..).
    int m_enabled[CMapWnd::PLOT_COUNT] = {};
    std::string m_formulas[CMapWnd::PLOT_COUNT];
    int m_plotAtFish[CMapWnd::PLOT_COUNT] = {};
    // Lengths in the survey's unit.
    double m_averageWindow = 0;
    double m_stackScale = 0;
    double m_stackAzimuth = 0;
    double m_gradientLimit = 0;
    double m_maxAmplitude = 0;
    double m_valueStep = 0;
    double m_valueDistance = 0;
    int m_valueDigits = 0;
    int m_useRange = 0;
    double m_rangeMin = 0, m_rangeMax = 0;
    COLORREF m_positiveColour = 0, m_negativeColour = 0;
    MapFontDesc m_font;
    bool m_feet = false;

    QCheckBox* PlotBox(int plot) const { return m_plotBoxes[plot]; }
    QLabel* FormulaLabel(int plot) const { return m_formulaLabels[plot]; }
    QPushButton* ModifyButton(int plot) const { return m_modify[plot]; }
    QLineEdit* AverageEdit() const { return m_averageEdit; }
    QLineEdit* StackScaleEdit() const { return m_stackScaleEdit; }
    QLineEdit* AzimuthEdit() const { return m_azimuthEdit; }
    QLineEdit* GradientEdit() const { return m_gradientEdit; }
    QLineEdit* AmplitudeEdit() const { return m_amplitudeEdit; }
    QLineEdit* StepEdit() const { return m_stepEdit; }
    QLineEdit* DistanceEdit() const { return m_distanceEdit; }
    QSpinBox* DigitsSpin() const { return m_digitsSpin; }
    QCheckBox* UseRangeBox() const { return m_useRangeBox; }
    QLineEdit* RangeMinEdit() const { return m_rangeMinEdit; }
    QLineEdit* RangeMaxEdit() const { return m_rangeMaxEdit; }
    QPushButton* PositiveButton() const { return m_positiveButton; }
    QPushButton* NegativeButton() const { return m_negativeButton; }
    QPushButton* FontButton() const { return m_fontButton; }
    QLabel* AverageUnit() const { return m_averageUnit; }
    QLabel* DistanceUnit() const { return m_distanceUnit; }
    QLabel* StackScaleUnit() const { return m_stackScaleUnit; }

private:
    void UpdateEnabling();
    void OnPlotClicked(int plot);
    void OnModify(int plot);

    QCheckBox* m_plotBoxes[CMapWnd::PLOT_COUNT] = {};
    QLabel* m_formulaLabels[CMapWnd::PLOT_COUNT] = {};
    QPushButton* m_modify[CMapWnd::PLOT_COUNT] = {};
    QLineEdit* m_averageEdit = nullptr;
    QLineEdit* m_stackScaleEdit = nullptr;
    QLineEdit* m_azimuthEdit = nullptr;
    QLineEdit* m_gradientEdit = nullptr;
    QLineEdit* m_amplitudeEdit = nullptr;
    QLineEdit* m_stepEdit = nullptr;
    QLineEdit* m_distanceEdit = nullptr;
    QSpinBox* m_digitsSpin = nullptr;
    QCheckBox* m_useRangeBox = nullptr;
    QLineEdit* m_rangeMinEdit = nullptr;
    QLineEdit* m_rangeMaxEdit = nullptr;
    QPushButton* m_positiveButton = nullptr;
    QPushButton* m_negativeButton = nullptr;
    QLabel* m_positiveSwatch = nullptr;
    QLabel* m_negativeSwatch = nullptr;
    QPushButton* m_fontButton = nullptr;
    QLabel* m_averageUnit = nullptr;
    QLabel* m_distanceUnit = nullptr;
    QLabel* m_stackScaleUnit = nullptr;
};

// Fills the plots dialog from the map, runs it and, on OK, hands everything
// back to the map under its plotLock; the next fix re-parses the formulas.
// 1 on OK.
int RunTrackPlots(CMapWnd& map, QWidget* parent);
