#pragma once
// The route assessment's dialogs: the settings and GPS file list, and the
// modeless progress window whose Cancel stops the reading. UI thread only.
#include <QDialog>
#include <QElapsedTimer>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;

// Handles the events waiting for the UI thread, so a long loop leaves the
// program usable.
void PumpMessages(QWidget* window = nullptr);

class CRouteAssessmentDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CRouteAssessmentDlg(QWidget* parent = nullptr);

    double swath = 0.0;
    double maxSeparation = 0.0;
    int ruleIndex = 0;
    int action = 0;
    int feet = 0;
    std::vector<std::string> ruleNames;
    std::vector<std::string> files;
    std::string defaultFile;
    int disableComplete = 0;
    int doNotCountEnds = 0;

    // The file-open dialog of "Add..."; tests replace it.
    std::function<std::vector<std::string>()> chooseFiles;

    void accept() override;
    void UpdateControls();
    void OnAdd();
    void OnRemove();
    void OnRemoveAll();
    void OnSetDefault();

    QLineEdit *m_swath, *m_separation;
    QComboBox *m_rule, *m_action;
    QLabel *m_unit1, *m_unit2;
    QListWidget* m_files;
    QCheckBox *m_disable, *m_noEnds;
    QPushButton *m_ok, *m_add, *m_remove, *m_removeAll, *m_default;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_shown = false;
};

class CProgressDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CProgressDlg(QWidget* parent = nullptr);
    // Shows the window modeless with its bar at 0.
    void Create();
    // Sets the bar, lets the program work, and returns the cancel flag.
    int SetPos(int percent);
    int cancelled = 0;
    QProgressBar* m_bar;
    QPushButton* m_cancel;

protected:
    void reject() override;

private:
    QElapsedTimer m_pumped;
};
