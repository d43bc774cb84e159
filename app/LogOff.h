#pragma once
// Logging the user off after the program ended (setting "ExitWindows"). The one
// way the program asks for it; tests install their own handler.
#include <functional>

void RequestLogOff();
// nullptr restores the system's log-off.
void SetLogOffHandler(std::function<void()> handler);
