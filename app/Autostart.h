#pragma once
// The autostart entry that starts the program at log-in.
#include <string>

// 0 on success, -1 when the start-up folder cannot be obtained (shortcutPath
// unchanged).
int CreateAutostartShortcut(int type, int autoClose, int autoLog, int autoStart, std::string& shortcutPath);
