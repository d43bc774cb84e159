#pragma once
// "Line Number Configuration": the current line number, with an up-down
// control that stops at 0 and 10000 while the edit takes any int.
#include <QDialog>

class QLineEdit;

class CLineCfg : public QDialog
{
    Q_OBJECT
public:
    explicit CLineCfg(QWidget* parent = nullptr);

    void ToControls();
    // False (with the range message) when the edit holds no number in range.
    bool FromControls();
    void accept() override;
    // The up-down control: one step, within 0..10000.
    void Step(int delta);
    QLineEdit* GetEdit() const { return m_edit; }

    int m_lineNumber = 0;

private:
    QLineEdit* m_edit;
};

// Runs the dialog modally for CLine::Configure.
int RunLineCfgDialog(int& lineNumber);
