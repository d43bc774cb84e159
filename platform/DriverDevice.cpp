#include "DriverDevice.h"

#include "Paths.h"
#include "TimeStamp.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

std::mutex g_mutex;
std::string g_folder;

std::map<std::string, DriverSimulatorFactory>& Factories()
{
    static std::map<std::string, DriverSimulatorFactory> factories;
    return factories;
}

std::string BaseName(const std::string& name)
{
    const std::string prefix = "\\\\.\\";
    if (name.compare(0, prefix.size(), prefix) == 0)
        return name.substr(prefix.size());
    return FileNameOf(name);
}

class CNodeDevice : public IDriverDevice
{
public:
    explicit CNodeDevice(int fd) : m_fd(fd) {}
    ~CNodeDevice() override { ::close(m_fd); }
    bool IoControl(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) override
    {
        std::vector<char> buf(std::max(inSize, outSize));
        if (in && inSize)
            std::memcpy(buf.data(), in, inSize);
        if (ioctl(m_fd, static_cast<unsigned long>(code), buf.data()) != 0) {
            m_lastError = static_cast<DWORD>(errno);
            return false;
        }
        if (out && outSize)
            std::memcpy(out, buf.data(), outSize);
        if (returned)
            *returned = outSize;
        return true;
    }

private:
    int m_fd;
};

class CTimeCardSimulator : public IDriverDevice
{
public:
    explicit CTimeCardSimulator(const CProfileFile& cfg)
        : m_offsetMs(static_cast<std::int64_t>(cfg.GetInt("Simulator", "OffsetSeconds", 0)) * 1000 +
                     cfg.GetInt("Simulator", "OffsetMs", 0)),
          m_fail(cfg.GetInt("Simulator", "FailReads", 0) != 0)
    {
    }
    bool IoControl(DWORD code, const void*, DWORD, void* out, DWORD outSize, DWORD* returned) override
    {
        if (code != TIMECARD_IOCTL_READ_CLOCK || !out || outSize < 16) {
            m_lastError = EINVAL;
            return false;
        }
        if (m_fail) {
            m_lastError = EIO;
            return false;
        }
        TimeStamp now;
        GetPcClockTime(now);
        std::int64_t ms = now.time * 1000 + now.millitm + m_offsetMs;
        time_t secs = static_cast<time_t>(ms / 1000);
        tm t{};
        gmtime_r(&secs, &t);
        std::int16_t rec[8] = {static_cast<std::int16_t>(t.tm_year + 1900), static_cast<std::int16_t>(t.tm_mon + 1),
                               static_cast<std::int16_t>(t.tm_mday),        static_cast<std::int16_t>(t.tm_hour),
                               static_cast<std::int16_t>(t.tm_min),         static_cast<std::int16_t>(t.tm_sec),
                               static_cast<std::int16_t>(ms % 1000),        static_cast<std::int16_t>(t.tm_wday)};
        std::memset(out, 0, outSize);
        std::memcpy(out, rec, sizeof rec);
        if (returned)
            *returned = outSize;
        return true;
    }

private:
    std::int64_t m_offsetMs;
    bool m_fail;
};

void RegisterBuiltIns()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Factories()["timecard"] = [](const CProfileFile& cfg) { return std::make_unique<CTimeCardSimulator>(cfg); };
    });
}

} // namespace

void RegisterDriverSimulator(const std::string& kind, DriverSimulatorFactory factory)
{
    RegisterBuiltIns();
    std::lock_guard lock(g_mutex);
    Factories()[kind] = std::move(factory);
}

void SetDriverSimulatorFolder(const std::string& folder)
{
    std::lock_guard lock(g_mutex);
    g_folder = folder;
}

std::string GetDriverSimulatorFolder()
{
    std::lock_guard lock(g_mutex);
    return g_folder.empty() ? JoinPath(GetCommonAppDataFolder(), "varnok-drivers") : g_folder;
}

std::unique_ptr<IDriverDevice> OpenDriverDevice(const std::string& name, DWORD* error)
{
    RegisterBuiltIns();
    const std::string base = BaseName(name);
    if (error)
        *error = 0;
    if (base.empty() || base.find('/') != std::string::npos || base == "." || base == "..") {
        if (error)
            *error = EINVAL;
        return nullptr;
    }
    const std::string node = "/dev/" + base;
    int fd = ::open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0)
        return std::make_unique<CNodeDevice>(fd);
    const std::string file = JoinPath(GetDriverSimulatorFolder(), base + ".sim");
    if (!FileExists(file)) {
        if (error)
            *error = ENOENT;
        return nullptr;
    }
    CProfileFile cfg(file);
    const std::string kind = cfg.GetString("Simulator", "Kind", "");
    DriverSimulatorFactory factory;
    {
        std::lock_guard lock(g_mutex);
        auto it = Factories().find(kind);
        if (it != Factories().end())
            factory = it->second;
    }
    if (!factory) {
        if (error)
            *error = ENODEV;
        return nullptr;
    }
    return factory(cfg);
}
