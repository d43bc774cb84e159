/*
 * Builds a desktop file that starts this program at log-in and writes it to disk.
 * CreateAutostartShortcut drives the rest: it derives the entry's path from the environment, then
 * hands the program's own path, the argument words and the icon to CreateShellShortcut. That one
 * makes the folders, composes the text and writes it in one go. An empty string from a path helper
 * means "not found", while the writing steps return 0 or an error number.
 */
#include "Autostart.h"

#include "platform/File.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char kEntryName[] = "varnok.desktop";

// Inside a quoted Exec value these four must be escaped.
std::string QuoteExec(const std::string& path)
{
    // A backslash goes before each of the four, so /opt/a$b becomes "/opt/a\$b" with the quotes
    // included.
    std::string out = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

int MakeFolders(const std::string& folder)
{
    std::string cur;
    // Cuts the path at each slash and once more at its end, so /home/u/.config makes /home,
    // /home/u and then the whole path. The slash at index 0 is passed over, as it would give an
    // empty name. EEXIST counts as success, since the upper folders are normally there already.
    for (size_t i = 0; i <= folder.size(); ++i) {
        if (i == folder.size() || (folder[i] == '/' && i > 0)) {
            cur = folder.substr(0, i);
            if (::mkdir(cur.c_str(), 0755) != 0 && errno != EEXIST)
                return errno;
        }
    }
    return 0;
}

} // namespace

std::string GetRunningProgramFile()
{
    char buf[4096];
    // readlink adds no terminating zero, so the string is built from the returned length; a
    // failure (-1) gives an empty string.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

std::string ProgramIconFile()
{
    const std::string program = GetRunningProgramFile();
    const size_t slash = program.find_last_of('/');
    return slash == std::string::npos ? std::string() : program.substr(0, slash + 1) + "varnok.svg";
}

std::string AutostartArguments(int autoClose, int autoLog, int autoStart)
{
    std::string args;
    if (autoClose)
        args += "autoclose ";
    if (autoLog)
        args += "autolog ";
    if (autoStart)
        args += "autostart ";
    return args;
}

std::string AutostartFolder(int type)
{
    std::string base;
    if (type == 0) {
        const char* dirs = std::getenv("XDG_CONFIG_DIRS");
        std::string_view list = dirs && *dirs ? dirs : "/etc/xdg";
        // Only the first folder of the colon-separated list is used; without a colon, find gives
        // npos and substr takes the whole list.
        base = std::string(list.substr(0, list.find(':')));
    } else {
        const char* home = std::getenv("XDG_CONFIG_HOME");
        if (home && *home)
            base = home;
        else if (const char* h = std::getenv("HOME"); h && *h)
            base = std::string(h) + "/.config";
    }
    // A relative base is refused like a missing one, and the empty result ends up as -1 in
    // CreateAutostartShortcut.
    if (base.empty() || base[0] != '/')
        return {};
    return base + "/autostart";
}

std::string AutostartEntryPath(int type)
{
    const std::string folder = AutostartFolder(type);
    return folder.empty() ? std::string() : folder + "/" + kEntryName;
}

int CreateShellShortcut(const std::string& target, const std::string& linkPath, const std::string& description,
                        const std::string& arguments, const std::string& icon)
{
    const size_t slash = linkPath.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        if (const int rc = MakeFolders(linkPath.substr(0, slash)))
            return rc;
    std::string exec = QuoteExec(target);
    // AutostartArguments ends each word with a blank; the last one is cut here. "autoclose autolog
    // " has its last letter at index 16, so 17 characters stay.
    if (!arguments.empty())
        exec += " " + arguments.substr(0, arguments.find_last_not_of(' ') + 1);
    std::string text = "[Desktop Entry]\nType=Application\nName=Varnok\nComment=" + description + "\nExec=" + exec +
                       "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n";
    // Icon= takes an absolute path as it stands (no quoting, unlike Exec=).
    if (!icon.empty())
        text += "Icon=" + icon + "\n";
    // EIO stands in when errno is 0, so that a failed write cannot be returned as success.
    if (!WriteFileAtomically(linkPath, text.data(), text.size()))
        return errno ? errno : EIO;
    return 0;
}

int CreateAutostartShortcut(int type, int autoClose, int autoLog, int autoStart, std::string& shortcutPath)
{
    const std::string path = AutostartEntryPath(type);
    if (path.empty())
        return -1;
    // Stored before the write, so the caller has the path even when the write then fails.
    shortcutPath = path;
    return CreateShellShortcut(GetRunningProgramFile(), path, "Varnok shortcut",
                               AutostartArguments(autoClose, autoLog, autoStart), ProgramIconFile());
}

int IsUserAdmin() { return ::geteuid() == 0 ? 1 : 0; }
