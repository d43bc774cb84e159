#include "LogOff.h"
#include "MainFrame.h"
#include "TerminationSignals.h"
#include "VarnokApp.h"
#include "platform/ui/BoxOrder.h"
#include "platform/ui/UiSeams.h"

#include "platform/Threads.h"

#include <QApplication>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// VARNOK_AUTO_ANSWER set: every message box is answered with its default button
// and its text goes to standard error (headless runs and tests).
void InstallHeadlessResponder()
{
    SetMessageBoxResponder([](const std::string& text, UINT type) {
        std::fprintf(stderr, "Varnok message: %s\n", text.c_str());
        std::fflush(stderr);
        const bool second = (type & MB_DEFBUTTON2) != 0;
        switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL: return second ? IDCANCEL : IDOK;
        case MB_YESNO:
        case MB_YESNOCANCEL: return second ? IDNO : IDYES;
        case MB_RETRYCANCEL: return second ? IDCANCEL : IDRETRY;
        case MB_ABORTRETRYIGNORE: return second ? IDRETRY : IDABORT;
        default: return IDOK;
        }
    });
}

} // namespace

int main(int argc, char** argv)
{
    // A write past the file-size limit then fails (EFBIG) and is handled as a
    // full disk is, where the signal would end the program with its data unsaved.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication qapp(argc, argv);
    SetNumericLocaleC();
    QApplication::setQuitOnLastWindowClosed(false);
    ReturnKeysWhenWindowsGo();

    if (std::getenv("VARNOK_AUTO_ANSWER"))
        InstallHeadlessResponder();

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);

    int rc = 0;
    bool logOff = false;
    {
        CVarnokApp app;
        // A shutdown, a power-off or a terminal ends the program the way its
        // main window's close box does, only with nobody there to answer: the
        // survey stops logging and is saved. From the start, so one during
        // start-up is not lost either; the debug console takes SIGINT and SIGHUP
        // over once it opens (they then close only the console).
        // One that comes while the program starts does not close it from inside
        // the start: it answers the box that waits and every later one (nobody
        // is there to click them), the start then opens no survey and starts no
        // logging, and the frame closes once the start returned.
        bool terminationPending = false;
        bool started = false;
        QTimer startBoxes;
        startBoxes.setInterval(50);
        QObject::connect(&startBoxes, &QTimer::timeout, [] { CMainFrame::AnswerWhatIsUp(); });
        CTerminationSignals terminationSignals({SIGTERM, SIGINT, SIGHUP}, [&](int) {
            if (CMainFrame* frame = CMainFrame::Instance(); frame && started) {
                frame->CloseUnattended();
                return;
            }
            terminationPending = true;
            CMainFrame::AnswerWhatIsUp();
            startBoxes.start();
        });
        // the start runs no event loop between most of its steps
        app.SetEndRequestCheck([&] {
            terminationSignals.DeliverPending();
            return terminationPending;
        });
        app.SetCommandLine(JoinCommandLine(args));
        const BOOL initialised = app.InitInstance();
        started = true;
        startBoxes.stop();
        app.SetEndRequestCheck(nullptr); // it outlives what the check reads
        if (initialised) {
            // No automation object is published here, so a copy started for
            // automation has nobody to serve and ends at once.
            if (!app.IsAutomationStart()) {
                CMainFrame* frame = app.m_pMainWnd;
                QObject::connect(frame, &CMainFrame::FrameClosed, &qapp, &QApplication::quit, Qt::QueuedConnection);
                if (terminationPending)
                    frame->CloseUnattended();
                // the frame may have closed while start-up waited for an answer
                if (!frame->HasClosed())
                    qapp.exec();
            }
        }
        rc = app.ExitInstance();
        logOff = app.m_bLogOffAfterExit != 0;
    }
    if (logOff)
        RequestLogOff();
    return rc;
}
