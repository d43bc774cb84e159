#pragma once
// "Slot Configuration" with its two small dialogs, "Gridlines for slot" and
// "Fixed slot range". The slot dialog edits copies of the slot's settings
// (whoever opened it applies them on OK) but its trace buttons change the
// slot's traces at once, under the slot's drawing mutex. UI thread only.
#include "platform/WinTypes.h"

#include <QDialog>
#include <functional>
#include <string>

class CColorStatic;
class CDevice;
class CSlot;
class CSlotWnd;
class CTrace;
class CTraceCfg;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

// The system colour chooser, or a stand-in (tests): false for Cancel.
using ColourChooser = std::function<bool(COLORREF&, QWidget*)>;
bool ChooseColour(COLORREF& colour, QWidget* parent, const ColourChooser& chooser);

class CGridCfg : public QDialog
{
    Q_OBJECT
public:
    explicit CGridCfg(QWidget* parent = nullptr);
    void ToControls();
    bool FromControls();
    void done(int result) override;

    COLORREF m_colour = 255;
    int m_dataOn = 0;
    int m_timeOn = 0;
    double m_dataStep = 0;
    double m_timeStepS = 0;
    ColourChooser m_colourChooser;

    QCheckBox* TimeBox() const { return m_timeBox; }
    QCheckBox* DataBox() const { return m_dataBox; }
    QLineEdit* TimeEdit() const { return m_timeEdit; }
    QLineEdit* DataEdit() const { return m_dataEdit; }
    QPushButton* ColourButton() const { return m_colourButton; }

private:
    void UpdateEnabled();
    QCheckBox* m_timeBox = nullptr;
    QCheckBox* m_dataBox = nullptr;
    QLineEdit* m_timeEdit = nullptr;
    QLineEdit* m_dataEdit = nullptr;
    QPushButton* m_colourButton = nullptr;
    CColorStatic* m_swatch = nullptr;
};

class CFixedRangeDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CFixedRangeDlg(QWidget* parent = nullptr);
    // Shows the members; a reversed pair is shown in order with the axis box checked.
    void ToControls();
    bool FromControls();
    void done(int result) override;

    double m_min = 0;
    double m_max = 0;
    int m_useFixed = 0;
    int m_positive = 0;
    int m_method = 0;

    QCheckBox* UseBox() const { return m_useBox; }
    QLineEdit* MinEdit() const { return m_minEdit; }
    QLineEdit* MaxEdit() const { return m_maxEdit; }
    QCheckBox* PositiveBox() const { return m_positiveBox; }
    QComboBox* MethodList() const { return m_methodList; }

private:
    void UpdateEnabled();
    QCheckBox* m_useBox = nullptr;
    QLineEdit* m_minEdit = nullptr;
    QLineEdit* m_maxEdit = nullptr;
    QCheckBox* m_positiveBox = nullptr;
    QComboBox* m_methodList = nullptr;
};

class CSlotCfg : public QDialog
{
    Q_OBJECT
public:
    explicit CSlotCfg(CSlot* slot, QWidget* parent = nullptr);
    // Fills the members from the slot.
    void LoadFromSlot();
    void ToControls();
    bool FromControls();
    void done(int result) override;

    CSlot* m_slot = nullptr;
    COLORREF m_gridColour = 255;
    double m_dataGridStep = 0;
    double m_timeGridStepS = 0;
    int m_timeGridOn = 0;
    int m_dataGridOn = 0;
    double m_limitA = 100.0;
    double m_limitB = 0.0;
    int m_fixedRange = 0;
    int m_fixedMethod = 0;
    double m_dataScaling = 1.0;
    double m_timeScalingS = 100.0;
    std::string m_name;
    int m_penWidth = 1;
    int m_digitalOnly = 0;
    int m_digitalArrangement = 0; // 0 vertical, 1 horizontal
    int m_digits = 1;

    // Runs the sub-dialogs (tests answer for the user): the dialog's exec result.
    std::function<int(CTraceCfg&)> m_traceRunner;
    std::function<int(CGridCfg&)> m_gridRunner;
    std::function<int(CFixedRangeDlg&)> m_fixedRunner;

    QLineEdit* NameEdit() const { return m_nameEdit; }
    QLineEdit* TimeEdit() const { return m_timeEdit; }
    QLineEdit* DataEdit() const { return m_dataEdit; }
    QLineEdit* PenEdit() const { return m_penEdit; }
    QLineEdit* DigitsEdit() const { return m_digitsEdit; }
    QCheckBox* DigitalBox() const { return m_digitalBox; }
    QRadioButton* HorizontalRadio() const { return m_horizontal; }
    QListWidget* TraceList() const { return m_traces; }
    QPushButton* Button(const QString& text) const;

private:
    void UpdateEnabled();
    void FillTraces();
    void TracesChanged();
    void OnAutoAddTrace();
    void OnAddTrace();
    void OnTraceProperties();
    void OnRemoveTrace();
    void OnGrid();
    void OnFixed();
    int RunTrace(CTraceCfg& dlg);

    QLineEdit* m_nameEdit = nullptr;
    QLineEdit* m_timeEdit = nullptr;
    QLineEdit* m_dataEdit = nullptr;
    QLineEdit* m_penEdit = nullptr;
    QLineEdit* m_digitsEdit = nullptr;
    QCheckBox* m_digitalBox = nullptr;
    QRadioButton* m_vertical = nullptr;
    QRadioButton* m_horizontal = nullptr;
    QListWidget* m_traces = nullptr;
    QPushButton* m_gridButton = nullptr;
    QPushButton* m_fixedButton = nullptr;
};

// Applies a confirmed slot dialog to its slot, the way "PROPERTIES" does:
// under the window's slot mutex, then the window redraws. Also the window's
// last data range and time span, and the span of every slot under "same time scale".
void ApplySlotCfg(CSlotCfg& dlg, CSlotWnd* wnd);
