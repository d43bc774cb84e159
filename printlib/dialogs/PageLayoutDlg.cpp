/*
 * Runs the print preview dialog around the layout view: it places the controls, loads and saves
 * page files, and keeps the chosen printer in step with the page. The page itself belongs to the
 * view and is reached through Page(). DoModal prepares size, printer state and caption before the
 * event loop starts. CheckPrinter unpacks the page's printer blob into devMode and devNames,
 * PrintSetup replaces them, and StorePrinterSettings packs them back, which must happen before the
 * page is written. While jobRunning is set, the dialog refuses to close.
 */
#include "PageLayoutDlg.h"

#include "MagPageLayoutControl.h"
#include "PrintChoiceDlg.h"
#include "printlib/MagPage.h"
#include "printlib/PrintJob.h"
#include "platform/Trace.h"
#include "platform/ui/UiSeams.h"

#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <mutex>

namespace {

// Guards g_hooks and also g_runner further down. It is not recursive, so callbacks must run after
// it has been released.
std::mutex g_hooksMutex;
PreviewDialogs g_hooks;

// Returns a copy, so the caller runs a hook without holding the lock, and the hook may itself call
// SetPreviewDialogs.
PreviewDialogs Hooks()
{
    std::lock_guard lock(g_hooksMutex);
    return g_hooks;
}

const char* const LAYOUT_FILTER = "Layout files (*.page);;All files (*)";

bool RunPrintSetup(QPrinter& printer, QWidget* parent)
{
    // An installed hook replaces the dialog entirely; its result counts as accepted or cancelled.
    if (auto hook = Hooks().printSetup)
        return hook(printer);
    QPrintDialog dlg(&printer, parent);
    dlg.setOption(QAbstractPrintDialog::PrintSelection, false);
    dlg.setOption(QAbstractPrintDialog::PrintPageRange, false);
    dlg.setOption(QAbstractPrintDialog::PrintCurrentPage, false);
    dlg.setOption(QAbstractPrintDialog::PrintToFile, true);
    dlg.setOption(QAbstractPrintDialog::PrintCollateCopies, false);
    return dlg.exec() == QDialog::Accepted;
}

// On entry path is the proposed name, on success the chosen one. When the user cancels one of the
// file dialogs it stays unchanged. An installed hook gets path by reference and answers in place
// of the dialogs.
bool AskFileName(QWidget* parent, bool save, std::string& path)
{
    if (auto hook = Hooks().fileName)
        return hook(save, path);
    // The path is treated as UTF-8 in both directions, matching toStdString below.
    const QString proposed = QString::fromUtf8(path.c_str());
    QString chosen;
    if (save) {
        QFileDialog dlg(parent, "Save page layout as a file", proposed, LAYOUT_FILTER);
        dlg.setAcceptMode(QFileDialog::AcceptSave);
        // Completes a name typed without an extension: "survey" becomes "survey.page".
        dlg.setDefaultSuffix("page");
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return false;
        chosen = dlg.selectedFiles().front();
    } else {
        QFileDialog dlg(parent, QString(), proposed, LAYOUT_FILTER);
        dlg.setAcceptMode(QFileDialog::AcceptOpen);
        dlg.setFileMode(QFileDialog::ExistingFile);
        dlg.setDefaultSuffix("page");
        if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty())
            return false;
        chosen = dlg.selectedFiles().front();
    }
    path = chosen.toStdString();
    return true;
}

} // namespace

void SetPreviewDialogs(PreviewDialogs dialogs)
{
    std::lock_guard lock(g_hooksMutex);
    g_hooks = std::move(dialogs);
}

namespace {
PageLayoutRunner g_runner;
} // namespace

void SetPageLayoutRunner(PageLayoutRunner runner)
{
    std::lock_guard lock(g_hooksMutex);
    g_runner = std::move(runner);
}

int RunPageLayoutDlg(CPageLayoutDlg& dlg)
{
    PageLayoutRunner runner;
    {
        // The runner is copied under the lock and called after it. The dialog calls Hooks() on the
        // same thread, which would block on this mutex if it were still held.
        std::lock_guard lock(g_hooksMutex);
        runner = g_runner;
    }
    return runner ? runner(dlg) : dlg.DoModal();
}

std::string LayoutCaption(const CMagPage& page)
{
    return std::string("Interactive Print Preview Layout: ") + page.layoutName;
}

CPageLayoutDlg::CPageLayoutDlg(QWidget* parent) : QDialog(parent)
{
    setObjectName("pageLayoutDlg");
    setWindowTitle("Interactive Print Preview");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                   Qt::WindowCloseButtonHint);
    setSizeGripEnabled(true);

    menuBar = new QMenuBar(this);
    QMenu* pageMenu = menuBar->addMenu("Page");
    // The view is created further down. This works because the lambda reads the member when the
    // entry is chosen, not when it is connected.
    auto forward = [this](QMenu* menu, const char* text, int id) {
        QAction* a = menu->addAction(text);
        a->setData(id);
        connect(a, &QAction::triggered, this, [this, id] { view->OnCommand(id); });
        return a;
    };
    forward(pageMenu, "Configure Page...", ID_PAGE_CONFIGURE);
    forward(pageMenu, "Redraw", ID_PAGE_REDRAW);
    QMenu* zoom = pageMenu->addMenu("Zoom...");
    forward(zoom, "Zoom twice", ID_PAGE_ZOOMTWICE);
    forward(zoom, "Reset zoom...", ID_PAGE_RESETZOOM);
    forward(pageMenu, "Next Page >>", ID_PAGE_NEXTPAGE);
    forward(pageMenu, "<< Previous page", ID_PAGE_PREVPAGE);
    forward(pageMenu, "List flags...", ID_PAGE_LISTFLAGS);
    pageMenu->addSeparator();
    forward(pageMenu, "Autoconfigure", ID_PAGE_AUTOCONFIGURE)->setStatusTip("Configure page based on screen layout");
    keepAutoAction = pageMenu->addAction("&Keep Auto configuring ");
    keepAutoAction->setData(ID_PAGE_KEEPAUTO);
    keepAutoAction->setCheckable(true);
    keepAutoAction->setStatusTip("Always re-create print layout from scratch");
    // The triggered signal comes from the user's choice and not from setChecked, so setting the
    // tick in code does not flip the option again.
    connect(keepAutoAction, &QAction::triggered, this, [this] { ToggleKeepAutoconfiguring(); });
    QAction* hint = menuBar->addAction("Click right mouse button for context menu!");
    hint->setData(65535);

    view = new CMagPageLayoutControl(this);
    auto button = [this](const char* text, const char* name) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        // Dialog buttons are auto-default in Qt, and one with the focus would take the Enter key.
        // Switching that off leaves OK as the button Enter presses; the view passes Enter and
        // Escape on for this purpose.
        b->setAutoDefault(false);
        return b;
    };
    loadButton = button("Load Layout...", "loadLayout");
    saveButton = button("Save Layout...", "saveLayout");
    setupButton = button("Print Setup...", "printSetup");
    startButton = button("Start printing", "startPrinting");
    nextButton = button(">>", "nextPage");
    prevButton = button("<<", "previousPage");
    okButton = button("OK", "ok");
    cancelButton = button("Cancel", "cancel");
    okButton->setDefault(true);
    connect(loadButton, &QPushButton::clicked, this, &CPageLayoutDlg::LoadLayout);
    connect(saveButton, &QPushButton::clicked, this, &CPageLayoutDlg::SaveLayout);
    connect(setupButton, &QPushButton::clicked, this, &CPageLayoutDlg::PrintSetup);
    connect(startButton, &QPushButton::clicked, this, &CPageLayoutDlg::StartPrinting);
    connect(nextButton, &QPushButton::clicked, this, [this] { view->PageStep(0); });
    connect(prevButton, &QPushButton::clicked, this, [this] { view->PageStep(1); });
    connect(okButton, &QPushButton::clicked, this, &CPageLayoutDlg::OnOK);
    connect(cancelButton, &QPushButton::clicked, this, &CPageLayoutDlg::reject);
    connect(view, &CMagPageLayoutControl::layoutNameChanged, this, &CPageLayoutDlg::SetLayoutCaption);
}

CPageLayoutDlg::~CPageLayoutDlg() = default;

CMagPage& CPageLayoutDlg::Page() { return view->page; }

void CPageLayoutDlg::OnInitDialog()
{
    const CMagPage& page = Page();
    // Stands in when there is no primary screen.
    QRect desk(0, 0, 1024, 768);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        desk = screen->availableGeometry();
    // Paper without a size counts as 1 mm, which keeps the divisions below defined.
    const double w = page.paperWidth > 0 ? page.paperWidth : 1, h = page.paperHeight > 0 ? page.paperHeight : 1;
    // The window takes 80% of the tighter screen direction in the paper's proportions. Paper of
    // 200 x 300 mm on 1920 x 1200 gives min(4, 9.6) = 4, so s is 3.2 and the window 640 x 960
    // before the button row is considered.
    const double s = 0.8 * std::min(desk.height() / h, desk.width() / w);
    int buttons = 0;
    for (QPushButton* b : {loadButton, saveButton, setupButton, startButton, nextButton, prevButton, okButton,
                           cancelButton})
        buttons += b->sizeHint().width();
    const int height = static_cast<int>(h * s);
    // Narrow paper must not squeeze the button row. Layout uses 58 of the 78 extra pixels: 10 at
    // the left, 4 after each of the eight buttons and 16 between the two groups.
    const int width = std::max(static_cast<int>(w * s), buttons + 78);
    resize(width, height);
    move(desk.x() + (desk.width() - width) / 2, desk.y() + (desk.height() - height) / 2);
    // The dialog is still hidden and Qt holds back its resize event until it is shown, so the
    // controls are placed explicitly.
    Layout();
    view->FitPage(-1, -1);
    CheckPrinter();
    // The tick follows the page's flag, where the option is kept.
    keepAutoAction->setChecked(page.keepAutoconfiguring != 0);
    SetLayoutCaption();
}

int CPageLayoutDlg::DoModal()
{
    OnInitDialog();
    return exec();
}

void CPageLayoutDlg::SetLayoutCaption() { setWindowTitle(QString::fromStdString(LayoutCaption(Page()))); }

void CPageLayoutDlg::Layout()
{
    const int top = menuBar->sizeHint().height();
    menuBar->setGeometry(0, 0, width(), top);
    const int cw = width(), ch = height() - top;
    const int b = cancelButton->sizeHint().height();
    // The 30 pixels are 10 above the view, 10 between it and the buttons, and 10 below them. The
    // lower bound of 1 keeps the geometry valid in a very small window.
    view->setGeometry(10, top + 10, std::max(1, cw - 20), std::max(1, ch - b - 30));
    // The client size is worked out from the new geometry less the frame, so it does not depend on
    // the viewport having been laid out yet. FitPage also resets the zoom, so resizing the window
    // ends a zoomed view.
    view->FitPage(std::max(1, cw - 20) - 2 * view->frameWidth(), std::max(1, ch - b - 30) - 2 * view->frameWidth());
    int x = 10;
    const int y = top + ch - b - 10;
    for (QPushButton* btn : {setupButton, startButton, prevButton, nextButton, saveButton, loadButton}) {
        const QSize size = btn->sizeHint();
        btn->setGeometry(x, y, size.width(), size.height());
        x += size.width() + 4;
    }
    x += 16;
    for (QPushButton* btn : {cancelButton, okButton}) {
        const QSize size = btn->sizeHint();
        btn->setGeometry(x, y, size.width(), size.height());
        x += size.width() + 4;
    }
    update();
}

void CPageLayoutDlg::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    Layout();
}

// --- printer

void CPageLayoutDlg::StorePrinterSettings()
{
    // Without a printer the page keeps the blob it already has.
    if (!HasPrinter())
        return;
    const Bytes blob = JoinPrinterBlob(devMode, devNames);
    Page().SetPrinterBlob(static_cast<int>(blob.size()), blob.data());
}

void CPageLayoutDlg::CheckPrinter()
{
    CMagPage& page = Page();
    const char* const noPrinter = "There is no printer to print. Press \"Print setup...\" to select printer.";
    // The old settings are dropped first, so a page without a usable blob cannot keep the printer
    // of the layout before it.
    devMode.clear();
    devNames.clear();
    Bytes mode, names;
    // The blob is split into locals and adopted only if both halves are present, so devMode and
    // devNames never come from half a blob here.
    if (page.printerBlob && page.printerBlobSize > 0 &&
        SplitPrinterBlob(page.printerBlob, page.printerBlobSize, &mode, &names) && !mode.empty() &&
        !names.empty()) {
        devMode = std::move(mode);
        devNames = std::move(names);
    }
    PrinterNames printer;
    // A stored printer counts only if its names can be read and include a device.
    const bool stored = HasPrinter() && ReadDevNames(devNames, &printer) && !printer.device.empty();
    // The PDF writer is always there; queues are asked of the spooler.
    const bool toFile = stored && printer.port.find("FILE") != std::string::npos;
    if (!toFile && NoPrinterQueue()) {
        // Pages go to PDF files here, on the stored paper where there is one.
        QPrinter pdf(QPrinter::HighResolution);
        pdf.setOutputFormat(QPrinter::PdfFormat);
        const Bytes pdfBlob = PdfPrinterBlob(pdf);
        // With a stored printer, the null argument leaves devMode and thus its paper alone, and
        // only the names change to the PDF writer. Without one, both parts come from the PDF
        // printer. The page's own blob is not touched until StorePrinterSettings runs.
        SplitPrinterBlob(pdfBlob.data(), static_cast<int>(pdfBlob.size()), stored ? nullptr : &devMode, &devNames);
        Trace("no printer queue: pages print to PDF files\n");
        return;
    }
    // Reached when a queue exists but the page names no printer: the user has to choose one, so
    // printing is disabled until PrintSetup enables it.
    if (!stored) {
        AfxMessageBox(noPrinter, MB_ICONINFORMATION);
        startButton->setEnabled(false);
        return;
    }
    Trace("printer name %s\n", printer.device.c_str());
    // A layout may come from another computer, so its queue is looked up by name. The PDF writer
    // is no queue and would not be in that list.
    if (!toFile && !QPrinterInfo::availablePrinterNames().contains(QString::fromStdString(printer.device))) {
        AfxMessageBox("There is no printer named \"" + printer.device +
                          "\" in this system. Please setup printer before printing.",
                      MB_ICONINFORMATION);
        startButton->setEnabled(false);
    }
}

void CPageLayoutDlg::PrintSetup()
{
    CMagPage& page = Page();
    QPrinter printer(QPrinter::HighResolution);
    // The stored settings prefill the dialog unless CheckPrinter or a running job has disabled the
    // start button; otherwise Qt's default printer is offered.
    if (startButton->isEnabled() && HasPrinter()) {
        const Bytes blob = JoinPrinterBlob(devMode, devNames);
        ApplyPrinterBlob(blob.data(), static_cast<int>(blob.size()), printer);
    }
    // The dialog offers the layout's own paper, so that accepting it as it
    // stands leaves the layout as it is.
    FitPrinterToPaper(printer, page.paperWidth, page.paperHeight);
    // Pages go to the page's print file, else beside the survey: the print
    // dialog shows that file where it offers the PDF writer first (a queue
    // keeps its own entry, and the name below still holds for its PDF).
    const std::string proposed =
        page.printFileName && *page.printFileName ? std::string(page.printFileName) : DefaultPrintFileName(page);
    // Remembers whether the name was handed to the print dialog, because that decides below whose
    // file name is the current one.
    const bool shown = !proposed.empty() && (printer.outputFormat() == QPrinter::PdfFormat || NoPrinterQueue());
    if (shown)
        printer.setOutputFileName(QString::fromStdString(proposed));
    // Cancelling leaves the page, devMode and devNames as they were, since until here only the
    // local printer was changed.
    if (!RunPrintSetup(printer, this))
        return;
    const bool toFile = printer.outputFormat() == QPrinter::PdfFormat;
    // CheckPrinter later recognises the PDF writer by "FILE" in this port, so the two must agree.
    const std::string port = toFile ? "FILE:" : "cups:";
    const std::string device = toFile ? "PDF" : printer.printerName().toStdString();
    devMode = MakeDevMode(printer, devMode);
    devNames = MakeDevNames({"winspool", device, port});
    if (toFile) {
        CPrintFileDlg file(this);
        // If the print dialog was given the name, the user may have edited it there and the
        // printer's version wins. If it was not, the proposed name is used, unless there is none.
        file.name = shown || proposed.empty() ? printer.outputFileName().toStdString() : proposed;
        file.prompt.clear();
        // Cancelling this second dialog keeps the former print file name; the printer and paper
        // chosen before it still apply.
        if (file.DoModal() == QDialog::Accepted)
            page.SetPrintFileName(file.name.c_str());
    }
    // A PDF target is accepted without asking isValid; a queue must be valid before its paper is
    // taken over.
    if (toFile || printer.isValid()) {
        const QSizeF paper = PaperSizeMm(printer);
        page.SetPaperSize(paper.width(), paper.height());
        Trace("Page layout %d %d\n", qRound(paper.width()), qRound(paper.height()));
        // The new paper changes the page's proportions, so scale and origin are computed again,
        // and the erase clears the area the old picture covered.
        view->FitPage(-1, -1);
        view->RequestErase();
        view->viewport()->update();
        setupButton->setEnabled(true);
        startButton->setEnabled(true);
        // Puts the new choice into the page, so that a later CheckPrinter finds it there.
        StorePrinterSettings();
    } else {
        setupButton->setEnabled(true);
        startButton->setEnabled(true);
        Trace("Failed create device content\n");
    }
}

// --- page files

bool CPageLayoutDlg::WritePage(const std::string& path)
{
    // Reports a failure to the user itself, so callers need only act on the result.
    if (WritePageFile(Page(), path.c_str()))
        return true;
    AfxMessageBox("Can not write the page layout file " + path + ".", MB_ICONEXCLAMATION);
    return false;
}

void CPageLayoutDlg::SaveLayout()
{
    CMagPage& page = Page();
    // A page not yet tied to a file is offered the survey's text with ".page" added.
    std::string path = page.pageFileName.empty() ? std::string(page.surveyText) + ".page" : page.pageFileName;
    if (!AskFileName(this, true, path))
        return;
    // Comes before the write so that the page holds the current printer when it is saved.
    StorePrinterSettings();
    // Set on success only. OnOK reads it to tell a saved layout from a cancelled or failed one.
    if (WritePage(path))
        layoutSaved = 1;
}

void CPageLayoutDlg::LoadLayout()
{
    CMagPage& page = Page();
    std::string path = page.pageFileName;
    if (!AskFileName(this, false, path))
        return;
    // A damaged file leaves the edited page whole.
    const int read = ReadPageFile(page, path.c_str());
    // The result 1 means the page was read and 0 that the file could not be opened; other values
    // are reported as not being a layout.
    if (read != 1) {
        AfxMessageBox(read == 0 ? "Can not open the page layout file " + path + "."
                                : "The file " + path + " is not a page layout.",
                      MB_ICONEXCLAMATION);
        return;
    }
    // A layout brings its slots, traces and page length: the window it was
    // saved with belongs to other data (a sample's to none at all), so the
    // page shows this survey's data, as when the preview opened.
    page.SetWindowOnData(page.interfaceArray);
    // devMode and devNames still describe the printer of the former layout, so they are derived
    // again from the page just read.
    CheckPrinter();
    view->RequestErase();
    view->viewport()->update();
    SetLayoutCaption();
}

// --- closing

void CPageLayoutDlg::OnOK()
{
    // Needed besides the disabled button, because this handler must not close the dialog during a
    // job whichever way it is reached.
    if (jobRunning)
        return;
    CMagPage& page = Page();
    // An earlier "Save Layout..." may have left this at 1; without the reset, cancelling the file
    // dialog below would still close the preview.
    layoutSaved = 0;
    if (!page.pageFileName.empty()) {
        // A page that has a file name is saved without a question, under the survey's text plus
        // ".page", whatever the name was before.
        page.pageFileName = std::string(page.surveyText) + ".page";
        StorePrinterSettings();
        // A layout that could not be written keeps the preview open.
        if (WritePage(page.pageFileName))
            QDialog::accept();
        return;
    }
    SaveLayout();
    if (layoutSaved)
        QDialog::accept();
}

void CPageLayoutDlg::reject()
{
    // Escape ends up here without passing through the Cancel button, so disabling that button
    // alone would not keep the dialog open.
    if (jobRunning)
        return;
    QDialog::reject();
}

void CPageLayoutDlg::closeEvent(QCloseEvent* event)
{
    // The window's close box is a further way out that the disabled buttons do not cover.
    if (jobRunning) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void CPageLayoutDlg::ToggleKeepAutoconfiguring()
{
    CMagPage& page = Page();
    // The page's flag is the master: the action has already flipped its own tick, and the next
    // line sets it to agree with the flag.
    page.keepAutoconfiguring = !page.keepAutoconfiguring;
    keepAutoAction->setChecked(page.keepAutoconfiguring != 0);
    if (page.keepAutoconfiguring)
        AfxMessageBox("If \"Keep Auto configuring\" option is enabled, no manual changes\n to the page layout will be "
                      "accepted.",
                      MB_ICONINFORMATION);
}

void CPageLayoutDlg::SetJobButtons(bool enabled)
{
    // False at the start of a job and true at its end. The flag is the inverse of the argument and
    // guards OnOK, reject and closeEvent, while the loop greys out the matching buttons together
    // with setup and start.
    jobRunning = !enabled;
    for (QPushButton* b : {setupButton, startButton, okButton, cancelButton})
        b->setEnabled(enabled);
}
