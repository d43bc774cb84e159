#pragma once
// The quick layback change (F2). Values in the survey's length unit. UI thread only.
#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class CIntLaybackDlg : public QDialog
{
public:
    void accept() override;
    CIntLaybackDlg(const std::string& unitLabel, QWidget* parent = nullptr);

    double m_dCableOut = 0;
    double m_dGpsWinch = 0;
    int m_bWarn = 1;
    int m_iNextLine = 0;

    QLineEdit* m_cableEdit = nullptr;
    QLineEdit* m_winchEdit = nullptr;
    QCheckBox* m_warnCheck = nullptr;
    QSpinBox* m_lineSpin = nullptr;
    QLabel* m_cableUnit = nullptr;
    QLabel* m_winchUnit = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_filled = false;
};
