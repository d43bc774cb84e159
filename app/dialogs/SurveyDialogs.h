#pragma once
// The small dialogs of the survey life cycle: the new-survey file dialog, the
// hardware choice of a new survey, the choice for a survey file given on the
// command line, the playback loading window and the two password dialogs.
// UI thread only.
#include "platform/WinTypes.h"

#include <QDialog>
#include <QFileDialog>

#include <string>

class QButtonGroup;
class QLineEdit;
class QRadioButton;

// A file dialog that, as a save dialog, refuses the name of an existing file
// (with or without the default extension).
class CMyFileDialog : public QFileDialog
{
public:
    CMyFileDialog(BOOL openFileDialog, const std::string& defaultExtension, const std::string& fileName,
                  const std::string& filter, QWidget* parent = nullptr);
    int DoModal();
    std::string GetPathName() const { return m_strPathName; }
    // The name check: false (after its message) when the name is taken.
    bool OnFileNameOK(const std::string& path);
    void accept() override;

    std::string m_strDefaultExtension;

private:
    BOOL m_bOpenFileDialog;
    std::string m_strPathName;
};

class CNewSurveyDlg : public QDialog
{
public:
    static constexpr int IDD = 160;
    explicit CNewSurveyDlg(QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    int m_nChoice = -1;
    // In choice order: 1144, 1145, 1147, 1146.
    QRadioButton* m_radios[4];

private:
    QButtonGroup* m_group;
};

class COpenFileAsDlg : public QDialog
{
public:
    static constexpr int IDD = 347;
    explicit COpenFileAsDlg(QWidget* parent = nullptr);
    int DoModal();

    int m_nChoice = 1;
    std::string m_strPath;
    QLineEdit* m_pathEdit;  // 1232
    QRadioButton* m_continue; // 1714
    QRadioButton* m_newSurvey; // 1716
};

// Modeless: the playback preparation reads the cancelled flag and destroys it.
class CLoadSurvey : public QDialog
{
public:
    static constexpr int IDD = 131;
    // Modeless; while it exists the program is busy loading, so the input of
    // every other window is dropped (the window's own Cancel still works).
    explicit CLoadSurvey(QWidget* parent = nullptr);
    void reject() override { m_bCancelled = 1; }
    bool eventFilter(QObject* watched, QEvent* e) override;

    int m_bCancelled = 0;
};

// Sets up the survey password: OK closes only when both texts are equal.
class CPasswordCfg : public QDialog
{
public:
    static constexpr int IDD = 177;
    explicit CPasswordCfg(QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    std::string m_strPassword;
    std::string m_strRepeat;
    QLineEdit* m_passwordEdit; // 1216
    QLineEdit* m_repeatEdit;   // 1217
};

// Asks for the survey password of a protected survey.
class CPasswordProtect : public QDialog
{
public:
    static constexpr int IDD = 178;
    explicit CPasswordProtect(QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    std::string m_strExpected; // the stored field
    std::string m_strTyped;
    QLineEdit* m_passwordEdit; // 1216
};
