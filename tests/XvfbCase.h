#pragma once
// Cases that need a real X server: the offscreen platform keeps no stacking
// order and binds keys the X11 platform does not. Started on the offscreen
// platform, as ctest starts it, such a case starts an Xvfb of its own, with no
// window manager, and runs itself again there on the xcb platform, in a
// process of its own; what fails there fails the case.
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/prctl.h>
#include <vector>

inline bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// Runs the current case again on a fresh Xvfb and waits for it.
inline void RunCaseOnXvfb()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QStringLiteral("%1.%2").arg(info->test_suite_name(), info->name());

    // Xvfb takes a free display number and writes it out once it listens, so
    // cases and programs running beside this one never share a display.
    // Both processes end with this one, also where ctest ends it for its time:
    // the server cleaning up its display, the run at once.
    QProcess server;
    server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    server.start(QStringLiteral("Xvfb"), {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"});
    if (!server.waitForStarted(10000)) {
        ADD_FAILURE() << "Xvfb could not be started (Debian package xvfb)";
        return;
    }
    QByteArray display;
    while (!display.contains('\n') && server.state() == QProcess::Running && server.waitForReadyRead(60000))
        display += server.readAllStandardOutput();
    const auto stopServer = [&server] {
        server.terminate();
        if (!server.waitForFinished(10000)) {
            server.kill();
            server.waitForFinished(10000);
        }
    };
    if (!display.contains('\n')) {
        ADD_FAILURE() << "Xvfb named no display: " << server.readAllStandardError().toStdString();
        stopServer();
        return;
    }

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", ":" + QString::fromLatin1(display.trimmed()));
    // the X11 platform as it is without a desktop, whose theme would bring keys of its own
    for (const char* desktop : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                                "QT_QPA_PLATFORMTHEME", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        env.remove(desktop);
    // With no session bus named, the D-Bus library looks for one through the X
    // display and would start one for it where it can: name one that is not there.
    if (!env.contains("DBUS_SESSION_BUS_ADDRESS"))
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QDir::temp().filePath("no-session-bus"));
    QProcess run;
    run.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    run.setProcessEnvironment(env);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=" + name});
    const bool finished = run.waitForStarted(10000) && run.waitForFinished(240000);
    if (!finished) {
        run.kill();
        run.waitForFinished(10000);
    }
    const std::string output = run.readAll().toStdString();
    stopServer();
    ASSERT_TRUE(finished) << "the run on X11 did not end:\n" << output;
    const bool passed = run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0 &&
                        output.find("[  PASSED  ] 1 test") != std::string::npos;
    EXPECT_TRUE(passed) << "the run on X11:\n" << output;
}

// Where a top-level window stands in the X server's stacking order: the higher,
// the nearer the top; -1 when the server has no such window. On X11 only.
inline int StackPlace(const QWidget* window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window)
        return -1;
    xcb_connection_t* c = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The reply follows every request this program sent before it.
    const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> tree(
        xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr), &std::free);
    if (!tree)
        return -1;
    const xcb_window_t* children = xcb_query_tree_children(tree.get()); // bottom first
    const int count = xcb_query_tree_children_length(tree.get());
    const auto id = static_cast<xcb_window_t>(window->winId());
    const auto at = std::find(children, children + count, id);
    return at == children + count ? -1 : static_cast<int>(at - children);
}
