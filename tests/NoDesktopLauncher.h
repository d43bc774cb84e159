#pragma once
// A desktop with nothing set up to open files: no launcher on the PATH, no
// browser named and no desktop session to ask, so QDesktopServices::openUrl
// fails as it does on a field computer without a desktop. The desktop itself
// is asked (no opener installed). The environment comes back as it was.
#include "platform/ui/UiSeams.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

class NoDesktopLauncher
{
public:
    NoDesktopLauncher()
    {
        SetUrlOpener(nullptr);
        m_empty = std::filesystem::temp_directory_path() / "no-launcher-here";
        std::filesystem::create_directories(m_empty);
        Set("PATH", m_empty.string());
        for (const char* name : {"BROWSER", "DEFAULT_BROWSER", "XDG_CURRENT_DESKTOP", "XDG_SESSION_DESKTOP",
                                 "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            Set(name, std::nullopt);
    }
    ~NoDesktopLauncher()
    {
        for (const auto& [name, value] : m_saved) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        std::filesystem::remove_all(m_empty);
    }
    NoDesktopLauncher(const NoDesktopLauncher&) = delete;
    NoDesktopLauncher& operator=(const NoDesktopLauncher&) = delete;

private:
    void Set(const std::string& name, const std::optional<std::string>& value)
    {
        const char* old = std::getenv(name.c_str());
        m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    std::filesystem::path m_empty;
    std::map<std::string, std::optional<std::string>> m_saved;
};
