#pragma once
// "Serial port is already taken:": whether a device may share a COM port that
// another device of the survey already uses. UI thread only.
#include <QDialog>

#include <string>

class QCheckBox;
class QLabel;

class CPortTakenDlg : public QDialog
{
public:
    static constexpr int IDD = 284;

    explicit CPortTakenDlg(QWidget* parent = nullptr);

    // IDOK for "Yes", IDCANCEL for "No".
    int DoModal();
    void accept() override;

    int m_dontAskAgain = 0;
    std::string m_message;
    std::string m_question = "Append device to the serial port?";

    QLabel* m_messageLabel;
    QLabel* m_questionLabel;
    QCheckBox* m_dontAskCheck;
};
