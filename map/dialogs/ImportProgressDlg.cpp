/*
 * Runs a piece of work on a second thread while the UI thread sits in a local event loop, and
 * shows a progress window only if the work outlasts a short delay. The two threads share a
 * progress object and a finished flag, which a UI timer polls, so the worker needs no signal to
 * the window. Cancel only marks the progress object; the window goes when the work function
 * returns.
 */
#include "map/dialogs/ImportProgressDlg.h"

#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// A quick import shows no window; input waits meanwhile.
constexpr int SHOW_AFTER_MS = 300;
// The poll timer runs at a quarter of this, every 25 ms.
constexpr int REFRESH_MS = 100;

} // namespace

CImportProgressDlg::CImportProgressDlg(const std::string& title, CImportProgress& progress, QWidget* parent)
    : QDialog(parent), m_progress(progress)
{
    setWindowTitle(QString::fromStdString(title));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    m_text = new QLabel(QString::fromStdString(title), this);
    m_bar = new QProgressBar(this);
    // The range matches Permille, so 500 stands at half the bar.
    m_bar->setRange(0, 1000);
    m_bar->setTextVisible(false);
    m_bar->setMinimumWidth(320);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    layout->addWidget(m_text);
    layout->addWidget(m_bar);
    layout->addWidget(m_cancel, 0, Qt::AlignHCenter);
    connect(m_cancel, &QPushButton::clicked, this, &CImportProgressDlg::reject);
}

void CImportProgressDlg::Refresh()
{
    const int value = m_progress.Permille();
    if (m_bar->value() != value)
        m_bar->setValue(value);
}

// QDialog::reject is not called here, so the window stays up until the work has noticed the flag
// and returned.
void CImportProgressDlg::reject()
{
    m_progress.Cancel();
    m_cancel->setEnabled(false);
    m_text->setText(QStringLiteral("Cancelling..."));
}

int RunImportProgressWindow(QWidget* parent, const std::string& title,
                            const std::function<int(CImportProgress&)>& work)
{
    if (!qApp || !IsUiThread()) {
        CImportProgress progress;
        return work(progress);
    }
    // Shared with the worker, so a late signal never reaches a finished frame.
    struct Run
    {
        CImportProgress progress;
        std::atomic<int> finished{0};
        int result = 0;
    };
    auto run = std::make_shared<Run>();
    QEventLoop loop;
    std::thread worker([run, work] {
        run->result = work(run->progress);
        // Stored after the result, so whoever sees 1 may read the result.
        run->finished.store(1);
    });
    QTimer poll;
    poll.setInterval(REFRESH_MS / 4);
    CImportProgressDlg* dlg = nullptr;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (run->finished.load()) {
            loop.quit();
            return;
        }
        if (dlg)
            dlg->Refresh();
    });
    poll.start();
    QTimer::singleShot(SHOW_AFTER_MS, &loop, [&] {
        // Exit code 1 means "still running, show the window"; quit() from the poll gives 0.
        if (!run->finished.load())
            loop.exit(1);
    });
    if (loop.exec(QEventLoop::ExcludeUserInputEvents) == 1) {
        CImportProgressDlg window(title, run->progress, parent);
        dlg = &window;
        window.Refresh();
        window.show();
        loop.exec();
        // The poll timer is still active here, so it must lose the pointer before the window is
        // destroyed.
        dlg = nullptr;
        window.hide();
    }
    poll.stop();
    worker.join();
    return run->result;
}
