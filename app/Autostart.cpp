#include "Autostart.h"

// The entry itself comes with the program settings dialogs.
int CreateAutostartShortcut(int, int, int, int, std::string&) { return -1; }
