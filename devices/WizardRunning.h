#pragma once
// Set while the survey wizard runs: devices it makes (its scratch GPS) get no
// alarm window, as while the catalogue makes them (g_bCreatingDevice).
#include <atomic>

extern std::atomic<int> wizardRunning;
