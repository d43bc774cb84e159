#pragma once
// The only ways core code reaches the user interface. No Qt header here.
#include "../WinTypes.h"

#include <cstdint>
#include <functional>
#include <string>

// --- message boxes: fixed English text, MB_* style, returns IDOK/IDYES/...
int AfxMessageBox(const std::string& text, UINT type = MB_OK);

// Tests install a responder that records the text and answers; nullptr restores
// the real box. A responder is called on the thread that asks.
using MessageBoxResponder = std::function<int(const std::string& text, UINT type)>;
void SetMessageBoxResponder(MessageBoxResponder responder);
// A message box for a worker that must not wait for the answer: queued to the
// UI thread, shown there (responder included) when its event loop runs.
void PostMessageBox(const std::string& text, UINT type = MB_OK);

// --- an address opened with the desktop's handler (the browser for http);
// false when the desktop has no handler or refused. Tests install an opener
// so nothing really opens; nullptr restores the desktop.
bool OpenUrlWithDesktop(const std::string& url);
using UrlOpener = std::function<bool(const std::string& url)>;
void SetUrlOpener(UrlOpener opener);
// A file the program wrote, shown with the desktop's handler for it (the text
// editor for a text file). When none could be started the operator is told,
// with the path to open it by hand (SayViewerNotStarted); false then.
bool ShowFileWithDesktop(const std::string& path, const std::string& viewer);
// "Failed to start a <viewer>...", naming the file (warning icon).
void SayViewerNotStarted(const std::string& viewer, const std::string& path);

// --- windows addressed by handle, so a late post to a closed window is dropped
using HWND = std::uintptr_t;
constexpr HWND NULL_HWND = 0;
using MessageHandler = std::function<void(UINT msg, WPARAM wParam, LPARAM lParam)>;

// Registers a message target; its handler runs on the UI thread. Register and
// unregister on the UI thread; once unregistered, no handler call for it runs,
// also none that was already queued.
HWND RegisterMessageTarget(MessageHandler handler);
void UnregisterMessageTarget(HWND hwnd);
// Queued delivery from any thread, also while the UI thread unregisters the
// target; false when the target is gone.
bool PostMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);
// Synchronous delivery: runs the handler on the UI thread and waits for it.
// False when it did not run (see RunOnUiThread for the bound).
bool SendMessage(HWND hwnd, UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

// The main frame's handle (NULL_HWND until it exists).
void SetMainWindowHandle(HWND hwnd);
HWND GetMainWindowHandle();
inline bool PostMainWindowMessage(UINT msg, WPARAM wParam = 0, LPARAM lParam = 0)
{
    return PostMessage(GetMainWindowHandle(), msg, wParam, lParam);
}

// Runs a function on the UI thread and waits for it (modal questions of workers).
// Runs it directly when called on the UI thread. A UI thread that does not take
// the call within startTimeoutMs (it is joining the caller, or its event loop has
// ended) never will: the call is dropped and false returned, the caller's "no
// answer". Once started, the call is waited for however long a person takes.
constexpr int UI_CALL_START_TIMEOUT_MS = 5000;
bool RunOnUiThread(const std::function<void()>& fn, int startTimeoutMs = UI_CALL_START_TIMEOUT_MS);
bool IsUiThread();
