#pragma once
// Paths: the program folder, the settings root, and splitting stored paths that
// may use either separator (surveys and settings made on Windows hold '\').
#include <string>

// Folder of /proc/self/exe, without a trailing separator.
std::string GetProgramFolder();
// Common application data: $XDG_CONFIG_HOME, else ~/.config. Empty when neither exists.
std::string GetCommonAppDataFolder();
// The per-machine settings path of a file: <settings root>/Tervanik/<folder>/<file>,
// making the two folders as needed. 0, or -1 without a settings root.
int BuildAppDataPath(std::string& path, const std::string& folder, const std::string& file);

// Position of the last '/' or '\', or npos.
size_t LastSeparator(const std::string& path);
// Everything before the last separator ("" when there is none).
std::string FolderOf(const std::string& path);
// Everything after the last separator.
std::string FileNameOf(const std::string& path);
// Joins with '/', accepting a folder that already ends in a separator and a name
// that begins with one (stored names such as "\boat.dat").
std::string JoinPath(const std::string& folder, const std::string& name);
bool FileExists(const std::string& path);

// When the named file does not exist, the path becomes the program's folder
// followed by the file name (the text after the last backslash, '/' or ':'), provided
// that folder exists; otherwise the path stays.
void ResolveMissingFileToProgramFolder(std::string& path);
