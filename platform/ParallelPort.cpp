/*
 * Gives register-level access to a parallel port through small handles that wrap a shared
 * IParallelPort. HwNewPortRange asks the installed opener for the port, or OpenPpdevPort when
 * there is none, and HwInp and HwOutp pass register reads and writes on to it. The ppdev port
 * turns them into ioctl calls on a claimed device; the simulated port answers from stored
 * registers and a status script, and logs what is written.
 */
#include "ParallelPort.h"

#include "Trace.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Owns a descriptor that is already open and claimed; the destructor gives up the claim before
// closing it.
class CPpdevPort : public IParallelPort
{
public:
    explicit CPpdevPort(int fd) : m_fd(fd) {}
    ~CPpdevPort() override
    {
        ioctl(m_fd, PPRELEASE);
        close(m_fd);
    }
    std::uint8_t Inp(int offset) override
    {
        unsigned char v = 0xFF;
        // An offset without a register gets request 0 and reads as 0xFF, the same value as a
        // failed ioctl.
        const unsigned long req = offset == 0 ? PPRDATA : offset == 1 ? PPRSTATUS : offset == 2 ? PPRCONTROL : 0;
        if (req != 0 && ioctl(m_fd, req, &v) != 0)
            v = 0xFF;
        return v;
    }
    void Outp(int offset, std::uint8_t value) override
    {
        unsigned char v = value;
        if (offset == 0)
            ioctl(m_fd, PPWDATA, &v);
        else if (offset == 2)
            ioctl(m_fd, PPWCONTROL, &v);
    }

private:
    int m_fd;
};

std::mutex g_openerMutex;
ParallelPortOpener g_opener;

} // namespace

std::string FindPpdevNode(int base, const std::string& procRoot)
{
    DIR* dir = opendir(procRoot.c_str());
    if (!dir)
        return {};
    std::string found;
    while (const dirent* e = readdir(dir)) {
        if (std::strncmp(e->d_name, "parport", 7) != 0)
            continue;
        // The kernel writes the address in decimal, so a port at 0x378 is found by reading 888.
        // The name test above passes over other entries in the directory, such as "default".
        std::ifstream in(procRoot + "/" + e->d_name + "/base-addr");
        long addr = -1;
        if (in >> addr && addr == base) {
            found = std::string("/dev/") + e->d_name;
            break;
        }
    }
    closedir(dir);
    return found;
}

std::shared_ptr<IParallelPort> OpenPpdevPort(int base)
{
    const std::string node = FindPpdevNode(base);
    if (node.empty()) {
        Trace("No parallel port at 0x%X\n", static_cast<unsigned>(base));
        return nullptr;
    }
    const int fd = open(node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        Trace("Can not open %s: %s\n", node.c_str(), std::strerror(errno));
        return nullptr;
    }
    // The port's registers can be used only after the claim. The message is written before close,
    // which could change errno.
    if (ioctl(fd, PPCLAIM) != 0) {
        Trace("Can not claim %s: %s\n", node.c_str(), std::strerror(errno));
        close(fd);
        return nullptr;
    }
    return std::make_shared<CPpdevPort>(fd);
}

void SetParallelPortOpener(ParallelPortOpener opener)
{
    std::lock_guard lock(g_openerMutex);
    g_opener = std::move(opener);
}

// --- register model

std::uint8_t CSimParallelPort::Inp(int offset)
{
    std::function<void()> hook;
    std::uint8_t v = 0xFF;
    {
        std::lock_guard lock(m_mutex);
        if (offset == 0) {
            v = m_data;
        } else if (offset == 2) {
            v = m_control;
        } else if (offset == 1) {
            // Steps with a count of zero or less are skipped. With the script {0x50, 2}, {0xD0, 1}
            // two reads give 0x50, the third 0xD0, and later ones the steady value. Counts are
            // used up in place, so a replay needs a new ScriptStatus call.
            while (m_step < m_script.size() && m_script[m_step].second <= 0)
                ++m_step;
            if (m_step < m_script.size()) {
                v = m_script[m_step].first;
                if (--m_script[m_step].second <= 0)
                    ++m_step;
            } else {
                v = m_steady;
            }
            ++m_statusReads;
            hook = m_hook;
        }
    }
    // The hook runs from a copy and without the lock, so it may call SetStatus or Outp on this
    // port; the mutex is not recursive and would deadlock otherwise.
    if (hook)
        hook();
    return v;
}

void CSimParallelPort::Outp(int offset, std::uint8_t value)
{
    std::lock_guard lock(m_mutex);
    m_writes.push_back({offset, value});
    if (offset == 0) {
        m_data = value;
    } else if (offset == 2) {
        // Compares the old control value with the new one, so it must come before m_control is
        // overwritten. Writing 0x41 to data, then 1 and 0 to control, captures 0x41 at the last
        // write; the byte taken is the one present when the bit falls.
        if ((m_control & 0x01) && !(value & 0x01))
            m_strobed.push_back(m_data);
        m_control = value;
    }
}

void CSimParallelPort::SetStatus(std::uint8_t steady)
{
    std::lock_guard lock(m_mutex);
    m_steady = steady;
}

void CSimParallelPort::ScriptStatus(std::vector<std::pair<std::uint8_t, int>> steps)
{
    std::lock_guard lock(m_mutex);
    m_script = std::move(steps);
    m_step = 0;
}

void CSimParallelPort::SetStatusReadHook(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

std::vector<CSimParallelPort::Write> CSimParallelPort::Writes() const
{
    std::lock_guard lock(m_mutex);
    return m_writes;
}

std::vector<std::uint8_t> CSimParallelPort::Strobed() const
{
    std::lock_guard lock(m_mutex);
    return m_strobed;
}

int CSimParallelPort::StatusReads() const
{
    std::lock_guard lock(m_mutex);
    return m_statusReads;
}

// Clears only the records of past traffic. Registers, script position, steady status and hook stay
// as they are.
void CSimParallelPort::ClearLog()
{
    std::lock_guard lock(m_mutex);
    m_writes.clear();
    m_strobed.clear();
    m_statusReads = 0;
}

// --- port kit

struct HwPort
{
    std::shared_ptr<IParallelPort> port;
};

HWPORT HwNewPortRange(int base, int /*count*/)
{
    // The opener is copied so that it runs outside the lock and may itself call
    // SetParallelPortOpener.
    ParallelPortOpener opener;
    {
        std::lock_guard lock(g_openerMutex);
        opener = g_opener;
    }
    std::shared_ptr<IParallelPort> port = opener ? opener(base) : OpenPpdevPort(base);
    // A handle is made only for a port that opened, so HwInp and HwOutp need to test just the
    // handle for null. The caller must release it with HwDeletePort.
    return port ? new HwPort{std::move(port)} : nullptr;
}

void HwDeletePort(HWPORT port)
{
    // Drops this handle's reference only; a simulated port that a test also holds lives on.
    delete port;
}

std::uint8_t HwInp(HWPORT port, int offset)
{
    return port ? port->port->Inp(offset) : 0xFF;
}

void HwOutp(HWPORT port, int offset, std::uint8_t value)
{
    if (port)
        port->port->Outp(offset, value);
}
