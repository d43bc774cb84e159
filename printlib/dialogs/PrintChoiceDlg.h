#pragma once
// The small dialogs of interactive printing: what to print, which survey lines
// (playback), the output file name, and the progress window with "Abort".
//
// Threads: UI thread only.
#include <QDialog>

#include <string>
#include <vector>

class QButtonGroup;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;

// "What to print:": 0 current page, 1 all pages, 2 the last N pages,
// 3 continuous printout (playback: print lines), 4 print on flag.
class CPrintChoiceDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CPrintChoiceDlg(QWidget* parent = nullptr);
    // Sets up the controls from the members, then modal.
    int DoModal();
    void accept() override;

    int choice = 0;
    int playback = 0;
    unsigned int pages = 1;

    QButtonGroup* group = nullptr;
    QRadioButton* continuousButton = nullptr;
    QRadioButton* onFlagButton = nullptr;
    QLineEdit* pagesEdit = nullptr;
};

// "Select lines to print:": entry 0 is "Print all lines".
class CLinesToPrintDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CLinesToPrintDlg(QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    std::vector<std::string> entries;
    // After OK: one int per entry; the first entries-1 stand for the lines.
    std::vector<int> selection;
    QListWidget* list = nullptr;
};

// "Print file name:": the caller sets name and prompt and takes the name after OK.
// In its own namespace: the program has a chart-printer dialog of that name.
namespace ostrix {
class CPrintFileDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CPrintFileDlg(QWidget* parent = nullptr);
    int DoModal();
    void accept() override;

    std::string name;
    std::string prompt;
    QLabel* promptLabel = nullptr;
    QLineEdit* nameEdit = nullptr;

private:
    void Browse();
};
} // namespace ostrix
using ostrix::CPrintFileDlg;

// Modeless while a job runs: the printer's name and "Abort", which sets the
// process-wide abort flag the page loop reads between pages.
class CPrintProgressDlg : public QDialog
{
    Q_OBJECT

public:
    CPrintProgressDlg(const std::string& device, QWidget* parent = nullptr);
};
