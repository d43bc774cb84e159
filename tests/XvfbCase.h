#pragma once
// Cases that need a real X server: the offscreen platform keeps no stacking
// order and binds keys the X11 platform does not. Started on the offscreen
// platform, as ctest starts it, such a case starts an Xvfb of its own, with no
// window manager unless it names one, and runs itself again there on the xcb
// platform, in a process of its own; what fails there fails the case.
#include "OneCaseChild.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <sys/prctl.h>
#include <vector>

inline bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

namespace xvfbcase {

// Whether a window manager runs on the display: it names its check window on
// the root window (EWMH).
inline bool WindowManagerRuns(const QByteArray& display)
{
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(xcb_connect(display.constData(), nullptr),
                                                                           &xcb_disconnect);
    if (xcb_connection_has_error(c.get()))
        return false;
    const char name[] = "_NET_SUPPORTING_WM_CHECK";
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(c.get(), xcb_intern_atom(c.get(), 0, sizeof name - 1, name), nullptr), &std::free);
    if (!atom)
        return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data->root;
    const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> check(
        xcb_get_property_reply(c.get(), xcb_get_property(c.get(), 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr),
        &std::free);
    return check && xcb_get_property_value_length(check.get()) > 0;
}

} // namespace xvfbcase

// Runs the current case again on a fresh Xvfb and waits for it; with a
// window manager's program (openbox) running there when one is named.
inline void RunCaseOnXvfb(const char* windowManager = nullptr)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QStringLiteral("%1.%2").arg(info->test_suite_name(), info->name());

    // Xvfb takes a free display number and writes it out once it listens, so
    // cases and programs running beside this one never share a display.
    // Both processes end with this one, also where ctest ends it for its time:
    // the server cleaning up its display, the run at once.
    QProcess server;
    server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    // The server stays as it is when its last client goes: a reset then, after
    // the look for a window manager, would refuse the manager that connects.
    server.start(QStringLiteral("Xvfb"),
                 {"-displayfd", "1", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"});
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
    QProcess manager;
    if (windowManager) {
        manager.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        manager.setProcessEnvironment(env);
        manager.setProcessChannelMode(QProcess::MergedChannels);
        manager.start(QString::fromLatin1(windowManager), {});
        const QByteArray at = ":" + display.trimmed();
        QDeadlineTimer bound(30000);
        bool runs = false;
        while (manager.waitForStarted(10000) && manager.state() == QProcess::Running && !bound.hasExpired() &&
               !(runs = xvfbcase::WindowManagerRuns(at)))
            manager.waitForFinished(50); // the pause between looks
        if (!runs) {
            ADD_FAILURE() << windowManager << " did not come up on the display (Debian package " << windowManager
                          << "): " << manager.readAll().toStdString();
            manager.kill();
            manager.waitForFinished(10000);
            stopServer();
            return;
        }
    }
    // the X11 platform as it is without a desktop, whose theme would bring keys of its own
    for (const char* desktop : {"XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP", "DESKTOP_SESSION",
                                "QT_QPA_PLATFORMTHEME", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
        env.remove(desktop);
    // With no session bus named, the D-Bus library looks for one through the X
    // display and would start one for it where it can: name one that is not there.
    if (!env.contains("DBUS_SESSION_BUS_ADDRESS"))
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + QDir::temp().filePath("no-session-bus"));
    for (const char* shard : kGtestShardVariables)
        env.remove(shard);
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
    if (windowManager) {
        manager.terminate();
        if (!manager.waitForFinished(10000)) {
            manager.kill();
            manager.waitForFinished(10000);
        }
    }
    stopServer();
    ASSERT_TRUE(finished) << "the run on X11 did not end:\n" << output;
    const bool passed = run.exitStatus() == QProcess::NormalExit && run.exitCode() == 0 &&
                        output.find("[  PASSED  ] 1 test") != std::string::npos;
    EXPECT_TRUE(passed) << "the run on X11:\n" << output;
}

// Where a top-level window stands in the X server's stacking order (under a
// window manager, the frame it put round the window): the higher, the nearer
// the top; -1 when the server has no such window. On X11 only.
inline int StackPlace(const QWidget* window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window)
        return -1;
    xcb_connection_t* c = x11->connection();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    using Tree = std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)>;
    // The replies follow every request this program sent before them.
    auto id = static_cast<xcb_window_t>(window->winId());
    for (;;) {
        const Tree up(xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr), &std::free);
        if (!up)
            return -1;
        if (up->parent == screen->root)
            break;
        id = up->parent;
    }
    const Tree tree(xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr), &std::free);
    if (!tree)
        return -1;
    const xcb_window_t* children = xcb_query_tree_children(tree.get()); // bottom first
    const int count = xcb_query_tree_children_length(tree.get());
    const auto at = std::find(children, children + count, id);
    return at == children + count ? -1 : static_cast<int>(at - children);
}

// Where a top-level window's frame stands on the screen, as the X server has
// it (the window itself where no window manager framed it). On X11 only.
inline QRect ScreenFrame(const QWidget* window)
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window)
        return {};
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto id = static_cast<xcb_window_t>(window->winId());
    for (;;) {
        const std::unique_ptr<xcb_query_tree_reply_t, decltype(&std::free)> up(
            xcb_query_tree_reply(c, xcb_query_tree(c, id), nullptr), &std::free);
        if (!up)
            return {};
        if (up->parent == root)
            break;
        id = up->parent;
    }
    const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> g(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr), &std::free);
    return g ? QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width) : QRect();
}

// What a click at the middle of target meets, as the server stacks the
// windows (through the frames of a window manager). On X11 only.
inline QWidget* WindowHitAt(QWidget* target)
{
    QWidget* hit = QApplication::widgetAt(target->mapToGlobal(target->rect().center()));
    return hit ? hit->window() : nullptr;
}

// The X server's input focus: the window its keys go to (the root window, or
// none, when no window has it). On X11 only.
inline xcb_window_t XInputFocus()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return XCB_NONE;
    xcb_connection_t* c = x11->connection();
    const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr), &std::free);
    return focus ? focus->focus : XCB_NONE;
}

namespace xvfbcase {

// Waits until the server has sent something on the connection, within the bound.
inline bool WaitForEvent(xcb_connection_t* c, const QDeadlineTimer& bound)
{
    pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (!xcb_connection_has_error(c)) {
        const int ms = static_cast<int>(std::max<qint64>(0, bound.remainingTime()));
        const int ready = ::poll(&fd, 1, ms);
        if (ready > 0)
            return true;
        if (ready == 0 || errno != EINTR)
            return false;
    }
    return false;
}

} // namespace xvfbcase

// Input as the keyboard and the mouse make it: events the X server sends on
// a connection of its own, stamped with the server's time as real ones are
// (the program takes its own requests' times from such events). On X11 only.
class XInput
{
public:
    XInput() : m_c(xcb_connect(nullptr, nullptr), &xcb_disconnect)
    {
        if (xcb_connection_has_error(m_c.get()))
            return;
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_c.get())).data;
        // the server's time: the stamp of a change made on a window of its own
        const xcb_window_t stamp = xcb_generate_id(m_c.get());
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_c.get(), XCB_COPY_FROM_PARENT, stamp, m_screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_change_property(m_c.get(), XCB_PROP_MODE_REPLACE, stamp, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 1, "t");
        xcb_flush(m_c.get());
        while (xcb_generic_event_t* e = xcb_wait_for_event(m_c.get())) {
            const bool got = (e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
            if (got)
                m_now = reinterpret_cast<xcb_property_notify_event_t*>(e)->time;
            std::free(e);
            if (got)
                break;
        }
        xcb_destroy_window(m_c.get(), stamp);
    }
    ~XInput()
    {
        // what was sent has arrived before the connection goes
        if (m_screen)
            std::free(xcb_get_input_focus_reply(m_c.get(), xcb_get_input_focus(m_c.get()), nullptr));
    }

    // Presses and releases a key (keysym, with X modifier bits): the server
    // sends it to its input focus, or, while that is the root window, to the
    // window under the pointer. False when it has nowhere to go or the
    // keyboard has no such key.
    bool Key(xcb_keysym_t keysym, uint16_t modifiers)
    {
        if (!m_screen)
            return false;
        const xcb_keycode_t code = KeyCode(keysym);
        const std::unique_ptr<xcb_get_input_focus_reply_t, decltype(&std::free)> focus(
            xcb_get_input_focus_reply(m_c.get(), xcb_get_input_focus(m_c.get()), nullptr), &std::free);
        xcb_window_t to = focus ? focus->focus : XCB_NONE;
        if (to == m_screen->root || to == 1 /* PointerRoot */) {
            const std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> pointer(
                xcb_query_pointer_reply(m_c.get(), xcb_query_pointer(m_c.get(), m_screen->root), nullptr), &std::free);
            to = pointer ? pointer->child : XCB_NONE;
        }
        if (!code || to == XCB_NONE)
            return false;
        for (const uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t key{};
            key.response_type = type;
            key.detail = code;
            key.time = m_now;
            key.root = m_screen->root;
            key.event = to;
            key.state = modifiers;
            key.same_screen = 1;
            xcb_send_event(m_c.get(), 0, to, type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char*>(&key));
        }
        xcb_flush(m_c.get());
        return true;
    }

    // Presses and releases the left button over a point of a widget, its
    // middle by default.
    bool Click(QWidget* widget, std::optional<QPoint> point = {})
    {
        if (!m_screen || !widget->window()->windowHandle())
            return false;
        const auto to = static_cast<xcb_window_t>(widget->window()->winId());
        const QPoint local = point.value_or(widget->rect().center());
        const QPoint at = widget->mapTo(widget->window(), local);
        const QPoint global = widget->mapToGlobal(local);
        for (const uint8_t type : {XCB_BUTTON_PRESS, XCB_BUTTON_RELEASE}) {
            xcb_button_press_event_t button{};
            button.response_type = type;
            button.detail = 1;
            button.time = m_now;
            button.root = m_screen->root;
            button.event = to;
            button.root_x = static_cast<int16_t>(global.x());
            button.root_y = static_cast<int16_t>(global.y());
            button.event_x = static_cast<int16_t>(at.x());
            button.event_y = static_cast<int16_t>(at.y());
            button.state = type == XCB_BUTTON_RELEASE ? XCB_BUTTON_MASK_1 : 0;
            button.same_screen = 1;
            xcb_send_event(m_c.get(), 0, to,
                           type == XCB_BUTTON_PRESS ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
                           reinterpret_cast<const char*>(&button));
        }
        xcb_flush(m_c.get());
        return true;
    }

    // Gives the keys to a window as a window manager does, at the time of
    // this input's events; first it marks the window (a manager writes its
    // state there), which tells the program that time.
    void Focus(QWidget* window)
    {
        if (!m_screen)
            return;
        const auto to = static_cast<xcb_window_t>(window->winId());
        const char name[] = "VARNOK_TEST_MANAGED";
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> mark(
            xcb_intern_atom_reply(m_c.get(), xcb_intern_atom(m_c.get(), 0, sizeof name - 1, name), nullptr),
            &std::free);
        if (mark)
            xcb_change_property(m_c.get(), XCB_PROP_MODE_REPLACE, to, mark->atom, XCB_ATOM_STRING, 8, 1, "1");
        xcb_set_input_focus(m_c.get(), XCB_INPUT_FOCUS_PARENT, to, m_now);
        xcb_flush(m_c.get());
    }

    // Picks a window as the operator does on a taskbar: the window manager
    // brings it to the front and gives it the keys.
    void Pick(xcb_window_t window)
    {
        if (!m_screen)
            return;
        xcb_client_message_event_t pick{};
        pick.response_type = XCB_CLIENT_MESSAGE;
        pick.format = 32;
        pick.window = window;
        pick.type = Atom("_NET_ACTIVE_WINDOW");
        pick.data.data32[0] = 2; // asked by the operator, through a pager
        pick.data.data32[1] = m_now;
        xcb_send_event(m_c.get(), 0, m_screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&pick));
        xcb_flush(m_c.get());
    }

    // Waits until the window manager has dealt with all it was sent before,
    // by the program and by this input: it handles what it is sent in order,
    // and here it is asked last for the frame it would put round a window.
    // False when it does not answer within the bound.
    bool WindowManagerDone(int boundMs = 10000)
    {
        if (!m_screen)
            return false;
        if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
            xcb_connection_t* program = x11->connection(); // its requests sent and done
            std::free(xcb_get_input_focus_reply(program, xcb_get_input_focus(program), nullptr));
        }
        const xcb_window_t probe = xcb_generate_id(m_c.get());
        const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(m_c.get(), XCB_COPY_FROM_PARENT, probe, m_screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
        xcb_client_message_event_t ask{};
        ask.response_type = XCB_CLIENT_MESSAGE;
        ask.format = 32;
        ask.window = probe;
        ask.type = Atom("_NET_REQUEST_FRAME_EXTENTS");
        const xcb_atom_t extents = Atom("_NET_FRAME_EXTENTS");
        xcb_send_event(m_c.get(), 0, m_screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ask));
        xcb_flush(m_c.get());
        bool done = false;
        const QDeadlineTimer bound(boundMs);
        do
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_c.get())) {
                done = done || ((e->response_type & 0x7f) == XCB_PROPERTY_NOTIFY &&
                                reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == extents);
                std::free(e);
            }
        while (!done && xvfbcase::WaitForEvent(m_c.get(), bound));
        xcb_destroy_window(m_c.get(), probe);
        return done;
    }

private:
    xcb_atom_t Atom(const char* name)
    {
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(m_c.get(), xcb_intern_atom(m_c.get(), 0, std::strlen(name), name), nullptr),
            &std::free);
        return atom ? atom->atom : XCB_NONE;
    }

    xcb_keycode_t KeyCode(xcb_keysym_t keysym)
    {
        const xcb_setup_t* setup = xcb_get_setup(m_c.get());
        const int count = setup->max_keycode - setup->min_keycode + 1;
        const std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> map(
            xcb_get_keyboard_mapping_reply(m_c.get(), xcb_get_keyboard_mapping(m_c.get(), setup->min_keycode, count),
                                           nullptr),
            &std::free);
        if (!map || map->keysyms_per_keycode == 0)
            return 0;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map.get());
        for (int k = 0; k < count; ++k)
            if (syms[k * map->keysyms_per_keycode] == keysym)
                return static_cast<xcb_keycode_t>(setup->min_keycode + k);
        return 0;
    }

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> m_c;
    const xcb_screen_t* m_screen = nullptr;
    xcb_timestamp_t m_now = XCB_CURRENT_TIME;
};

// Another application's window beside the program's (an editor, a
// terminal): a client of the X server of its own, which reads the keys that
// reach it. On X11 only.
class OtherApplication
{
public:
    OtherApplication() : m_c(xcb_connect(nullptr, nullptr), &xcb_disconnect)
    {
        if (xcb_connection_has_error(m_c.get()))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c.get())).data;
        m_window = xcb_generate_id(m_c.get());
        const uint32_t values[] = {screen->white_pixel, XCB_EVENT_MASK_KEY_PRESS};
        xcb_create_window(m_c.get(), XCB_COPY_FROM_PARENT, m_window, screen->root, 150, 100, 500, 400, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                          values);
        const char name[] = "Another application";
        xcb_change_property(m_c.get(), XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof name - 1, name);
        xcb_map_window(m_c.get(), m_window);
        xcb_flush(m_c.get());
    }

    xcb_window_t Window() const { return m_window; }

    // Whether a window manager has taken the window in: it writes its state there.
    bool Managed()
    {
        if (m_window == XCB_NONE)
            return false;
        const char name[] = "WM_STATE";
        const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(m_c.get(), xcb_intern_atom(m_c.get(), 1, sizeof name - 1, name), nullptr),
            &std::free);
        if (!atom || atom->atom == XCB_NONE)
            return false;
        const std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> state(
            xcb_get_property_reply(m_c.get(), xcb_get_property(m_c.get(), 0, m_window, atom->atom, atom->atom, 0, 2),
                                   nullptr),
            &std::free);
        return state && xcb_get_property_value_length(state.get()) > 0;
    }

    // Waits for a key to reach the window; false when none comes within the bound.
    bool GetsAKey(int boundMs)
    {
        const QDeadlineTimer bound(boundMs);
        bool got = false;
        do
            while (xcb_generic_event_t* e = xcb_poll_for_event(m_c.get())) {
                got = got || (e->response_type & 0x7f) == XCB_KEY_PRESS;
                std::free(e);
            }
        while (!got && xvfbcase::WaitForEvent(m_c.get(), bound));
        return got;
    }

private:
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> m_c;
    xcb_window_t m_window = XCB_NONE;
};

inline bool PressKeyAsTheKeyboard(xcb_keysym_t keysym, uint16_t modifiers) { return XInput().Key(keysym, modifiers); }
inline bool ClickAsTheMouse(QWidget* widget, std::optional<QPoint> point = {})
{
    return XInput().Click(widget, point);
}
