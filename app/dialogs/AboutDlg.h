#pragma once
// The About dialog (dialog 100): the program's title text, the open survey's
// creation and save times, and the update-check choice. UI thread only.
#include <QDialog>

#include <string>

class QComboBox;
class QLabel;

class CAboutDlg : public QDialog
{
public:
    static constexpr int IDD = 100;
    explicit CAboutDlg(QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    std::string m_strTitle;
    bool m_bSurvey = false;
    std::string m_strCreated;
    std::string m_strSaved;
    int m_nVersionCheckType = 0; // 0 both, 1 released, 2 betas, 3 none

    QLabel* m_title = nullptr;
    QLabel* m_createdLabel = nullptr;
    QLabel* m_created = nullptr;
    QLabel* m_savedLabel = nullptr;
    QLabel* m_saved = nullptr;
    QComboBox* m_checkType = nullptr;
};
