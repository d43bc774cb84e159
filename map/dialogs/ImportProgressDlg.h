#pragma once
// The progress window of a long import: a bar and Cancel while a worker reads
// or converts GIS and plan files. UI thread only.
#include "map/ImportProgress.h"

#include <QDialog>

#include <functional>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

class CImportProgressDlg : public QDialog
{
public:
    CImportProgressDlg(const std::string& title, CImportProgress& progress, QWidget* parent = nullptr);
    // Shows the work's share done.
    void Refresh();
    // Cancel, Escape and the close box ask the work to stop; the window closes
    // when it has.
    void reject() override;

    QLabel* m_text = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_cancel = nullptr;

private:
    CImportProgress& m_progress;
};

// Runs work on a worker thread; the window shows after a moment when the work
// is still running, its Cancel sets the progress's flag, and the UI thread
// serves events (timers, paints, the work's questions) until the work returns.
// Returns the work's result. Off the UI thread, or without an application, the
// work runs on the calling thread.
int RunImportProgressWindow(QWidget* parent, const std::string& title,
                            const std::function<int(CImportProgress&)>& work);
