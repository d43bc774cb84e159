#pragma once
// "Printer Configuration", "Printer Slot Configuration" and "Printer Trace
// Configuration": a device's chart-printer layout, one slot, one trace. They
// edit the live layout under its lock, so a running chart sees whole edits.
// UI thread only.
#include <QDialog>

#include <functional>
#include <string>

class CPrinter;
class CPrinterSlot;
class CPrinterTrace;
class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

// The four counts of dialogs 146 and 147.
struct PrinterCountLabels
{
    QLabel* slotsAll = nullptr;
    QLabel* tracesAll = nullptr;
    QLabel* slotsHere = nullptr;
    QLabel* tracesHere = nullptr;
    void Update(const CPrinter* layout) const;
};

class CPrinterTraceCfg : public QDialog
{
public:
    static constexpr int IDD = 148;
    // channelCount: the device's channels, or -1 when no device is known.
    explicit CPrinterTraceCfg(int channelCount, QWidget* parent = nullptr);
    void ToControls();
    bool FromControls();
    void accept() override;

    int m_channelCount = -1;
    int m_type = 1; // 1 single channel, 0 linear combination
    double m_ratio = 0;
    int m_channel = 0; // 1-based
    std::string m_name;
    std::string m_formula;

    QRadioButton* m_single;
    QRadioButton* m_combination;
    QLineEdit* m_ratioEdit;
    QLineEdit* m_channelEdit;
    QLineEdit* m_nameEdit;
    QLineEdit* m_formulaEdit;

private:
    void EnableControls();
};

class CPrinterSlotCfg : public QDialog
{
public:
    static constexpr int IDD = 147;
    CPrinterSlotCfg(CPrinterSlot* slot, CPrinter* layout, QWidget* parent = nullptr);
    // Shows the members (call after setting them) and lists the slot's traces.
    void Start();
    void ToControls();
    bool FromControls();
    void accept() override;

    void OnAddTrace();
    void OnProperties();
    void OnRemoveTrace();
    void OnAutoAddTrace();

    CPrinterSlot* m_slot;
    CPrinter* m_layout;
    double m_scaling = 0;
    int m_width = 0;
    int m_origin = 0;
    int m_positiveLeft = 0;
    double m_min = 0;
    double m_max = 100;
    int m_fixed = 0;
    // Runs the trace dialog (tests replace it); QDialog::Accepted on OK.
    std::function<int(CPrinterTraceCfg&)> m_traceRunner;

    QLineEdit* m_scalingEdit;
    QLineEdit* m_widthEdit;
    QLineEdit* m_originEdit;
    QCheckBox* m_positiveLeftBox;
    QLineEdit* m_minEdit;
    QLineEdit* m_maxEdit;
    QCheckBox* m_fixedBox;
    QListWidget* m_list;
    QPushButton* m_autoAdd;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_properties;
    PrinterCountLabels m_counts;

private:
    void EnableControls();
    int ChannelCount() const;
    // Copies the trace dialog's values into the trace at this place.
    void StoreTrace(int position, const CPrinterTraceCfg& dlg);
    void ShowTraceLine(int position, bool insert);
};

class CPrinterCfg : public QDialog
{
public:
    static constexpr int IDD = 146;
    explicit CPrinterCfg(CPrinter* layout, QWidget* parent = nullptr);
    void Start();
    void accept() override;

    void OnAddSlot();
    void OnProperties();
    void OnRemoveSlot();
    void OnAutoAddSlot();
    double GetLastScaling() const;

    CPrinter* m_layout;
    int m_plotSlotSeparators = 0;
    // Runs the slot dialog (tests replace it); QDialog::Accepted on OK.
    std::function<int(CPrinterSlotCfg&)> m_slotRunner;

    QListWidget* m_list;
    QPushButton* m_autoAdd;
    QPushButton* m_add;
    QPushButton* m_remove;
    QPushButton* m_properties;
    QPushButton* m_finish;
    QCheckBox* m_separatorsBox;
    PrinterCountLabels m_counts;

private:
    bool LimitOk() const;
    void WarnOverlap() const;
    void ShowSlotLine(int position, bool insert);
};

// The layout dialog for CPrinter::Configure: 1 on FINISH.
int RunPrinterCfgDialog(CPrinter& layout, int& plotSlotSeparators);

// The shared refusals.
extern const char* const kPrinterLimitText;
extern const char* const kPrinterOverlapText;
