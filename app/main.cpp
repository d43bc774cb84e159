#include "LogOff.h"
#include "MainFrame.h"
#include "VarnokApp.h"
#include "platform/ui/UiSeams.h"

#include "platform/Threads.h"

#include <QApplication>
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

    if (std::getenv("VARNOK_AUTO_ANSWER"))
        InstallHeadlessResponder();

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);

    int rc = 0;
    bool logOff = false;
    {
        CVarnokApp app;
        app.SetCommandLine(JoinCommandLine(args));
        if (app.InitInstance()) {
            // No automation object is published here, so a copy started for
            // automation has nobody to serve and ends at once.
            if (!app.IsAutomationStart()) {
                QObject::connect(app.m_pMainWnd, &CMainFrame::FrameClosed, &qapp, &QApplication::quit,
                                 Qt::QueuedConnection);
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
