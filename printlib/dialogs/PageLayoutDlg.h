#pragma once
// "Interactive Print Preview": frames the layout view, keeps the printer chosen
// for the page, saves and loads page files, and starts interactive, continuous
// or flag printing. ConfigurePrinterPage runs it on a copy of the program's page.
//
// Threads: UI thread only; a print job runs inside its handlers.
#include "printlib/PrinterBlob.h"

#include <QDialog>

#include <functional>
#include <string>

class CMagPage;
class CMagPageLayoutControl;
class QAction;
class QMenuBar;
class QPrinter;
class QPushButton;

// The preview's question dialogs, replaceable by tests (nullptr: the real ones).
struct PreviewDialogs
{
    // The platform's print setup on printer; true for OK.
    std::function<bool(QPrinter& printer)> printSetup;
    // A save (or open) file dialog proposing path; true with the chosen path.
    std::function<bool(bool save, std::string& path)> fileName;
};
void SetPreviewDialogs(PreviewDialogs dialogs);

class CPageLayoutDlg : public QDialog
{
    Q_OBJECT

public:
    explicit CPageLayoutDlg(QWidget* parent = nullptr);
    ~CPageLayoutDlg() override;

    // Sizes the window for the page, fits the view, checks the printer.
    void OnInitDialog();
    // OnInitDialog, then modal.
    int DoModal();

    void StorePrinterSettings();
    void CheckPrinter();
    void StartPrinting();
    void PrintSetup();
    void SaveLayout();
    void LoadLayout();
    void OnOK();
    void ToggleKeepAutoconfiguring();
    void SetLayoutCaption();

    CMagPage& Page();

    int continuousPrintingRequested = 0;
    int printOnFlagRequested = 0;
    // The dialog's own copies of the page's printer; empty when it has none.
    Bytes devMode;
    Bytes devNames;
    int layoutSaved = 0;
    // True while a print job runs: OK, Cancel and closing wait for it.
    bool jobRunning = false;

    QMenuBar* menuBar = nullptr;
    QAction* keepAutoAction = nullptr;
    QPushButton* loadButton = nullptr;
    QPushButton* saveButton = nullptr;
    QPushButton* setupButton = nullptr;
    QPushButton* startButton = nullptr;
    QPushButton* nextButton = nullptr;
    QPushButton* prevButton = nullptr;
    QPushButton* okButton = nullptr;
    QPushButton* cancelButton = nullptr;
    CMagPageLayoutControl* view = nullptr;

public Q_SLOTS:
    void reject() override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    bool WritePage(const std::string& path);
    void Layout();
    void SetJobButtons(bool enabled);
    bool HasPrinter() const { return !devMode.empty() && !devNames.empty(); }
};

// How ConfigurePrinterPage runs the dialog: tests answer for the user (nullptr:
// DoModal). The result is a QDialog code.
using PageLayoutRunner = std::function<int(CPageLayoutDlg& dlg)>;
void SetPageLayoutRunner(PageLayoutRunner runner);
int RunPageLayoutDlg(CPageLayoutDlg& dlg);

// "Interactive Print Preview Layout: " and the layout name.
std::string LayoutCaption(const CMagPage& page);
