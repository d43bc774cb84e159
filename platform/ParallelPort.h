#pragma once
// Direct register access to a PC parallel port: data (offset 0), status (1) and
// control (2) from the port's base I/O address. Two back-ends: Linux ppdev and a
// register model for tests; the port is opened through the installed opener.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class IParallelPort
{
public:
    virtual ~IParallelPort() = default;
    virtual std::uint8_t Inp(int offset) = 0;
    virtual void Outp(int offset, std::uint8_t value) = 0;
};

// The ppdev node whose port sits at base, found through <procRoot>/<name>/base-addr;
// empty when no port there.
std::string FindPpdevNode(int base, const std::string& procRoot = "/proc/sys/dev/parport");
// Claims the port at base through ppdev; null when it does not exist or can't be claimed.
std::shared_ptr<IParallelPort> OpenPpdevPort(int base);

// Tests install an opener (null result = the port does not open); nullptr restores ppdev.
using ParallelPortOpener = std::function<std::shared_ptr<IParallelPort>(int base)>;
void SetParallelPortOpener(ParallelPortOpener opener);

// The register model: data and control hold what was written, status reads come
// from a script of (value, number of reads) steps and then from a steady value.
// Every write is logged; the data byte at every strobe pulse (control bit 0x01
// set, then cleared) is captured as the printer would latch it.
// Thread-safe: the printer's threads drive it while a test scripts and reads it.
class CSimParallelPort : public IParallelPort
{
public:
    struct Write
    {
        int offset;
        std::uint8_t value;
        bool operator==(const Write&) const = default;
    };

    std::uint8_t Inp(int offset) override;
    void Outp(int offset, std::uint8_t value) override;

    void SetStatus(std::uint8_t steady);
    void ScriptStatus(std::vector<std::pair<std::uint8_t, int>> steps);
    // Called with the lock released after every status read (a test clock steps on).
    void SetStatusReadHook(std::function<void()> hook);

    std::vector<Write> Writes() const;
    std::vector<std::uint8_t> Strobed() const;
    int StatusReads() const;
    void ClearLog();

private:
    mutable std::mutex m_mutex;
    std::uint8_t m_data = 0;
    std::uint8_t m_control = 0;
    std::uint8_t m_steady = 0xD0; // ready, on line, paper in
    std::vector<std::pair<std::uint8_t, int>> m_script;
    std::size_t m_step = 0;
    int m_statusReads = 0;
    std::function<void()> m_hook;
    std::vector<Write> m_writes;
    std::vector<std::uint8_t> m_strobed;
};

// The port-kit calls the chart printer makes.
struct HwPort;
using HWPORT = HwPort*;
HWPORT HwNewPortRange(int base, int count);
void HwDeletePort(HWPORT port);
std::uint8_t HwInp(HWPORT port, int offset);
void HwOutp(HWPORT port, int offset, std::uint8_t value);
