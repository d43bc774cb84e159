#pragma once
// "Incremental Logging": whether the data files close on hour boundaries and
// every how many hours; shows at which hours they close.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;

class CIncrementalLogDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CIncrementalLogDlg(QWidget* parent = nullptr);

    // The caller hands an index in 0..6.
    void ToControls();
    void FromControls();
    void UpdateControls();
    QCheckBox* GetCheck() const { return m_check; }
    QComboBox* GetHours() const { return m_hours; }
    QString GetClosingText() const;

    int m_useIncremental = 0;
    int m_interval = 0;

private:
    QCheckBox* m_check;
    QComboBox* m_hours;
    QLabel* m_closing;
};
