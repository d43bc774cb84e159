#pragma once
// The autostart entry that starts the program at log-in: an XDG autostart
// desktop file, for all users (type 0) or for the current user.
#include <string>

// The failure code of an entry that may not be written (the elevated copy's case).
constexpr int AUTOSTART_ACCESS_DENIED = 13;

// "autoclose ", "autolog ", "autostart ", each when on, in this order.
std::string AutostartArguments(int autoClose, int autoLog, int autoStart);
// The folder of the entries: the first of $XDG_CONFIG_DIRS (/etc/xdg) for all
// users, $XDG_CONFIG_HOME (~/.config) otherwise, each with "/autostart";
// empty when it cannot be found.
std::string AutostartFolder(int type);
// The entry's full path, always made from the folder and the fixed name.
std::string AutostartEntryPath(int type);
// Writes the entry for the running program; stores its path in shortcutPath.
// 0 on success, -1 when the folder cannot be obtained (shortcutPath unchanged),
// else the system's error code (AUTOSTART_ACCESS_DENIED when refused).
int CreateAutostartShortcut(int type, int autoClose, int autoLog, int autoStart, std::string& shortcutPath);
// Writes a desktop entry that starts target with arguments, showing icon when
// one is given; 0 or an error code.
int CreateShellShortcut(const std::string& target, const std::string& linkPath, const std::string& description,
                        const std::string& arguments, const std::string& icon = {});
// The program file of this process.
std::string GetRunningProgramFile();
// The program's icon, shipped beside the program file.
std::string ProgramIconFile();
// Nonzero when the process runs as root.
int IsUserAdmin();
