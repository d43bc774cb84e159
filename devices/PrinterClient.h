#pragma once
// The record of a device's processing thread.
class CDevice;

class CPrinterClient
{
public:
    explicit CPrinterClient(CDevice* device) : m_device(device) {}
    // 1 when the thread runs.
    int Start() { m_running = true; return 1; }
    void Stop() { m_running = false; }
    bool IsRunning() const { return m_running; }
    CDevice* GetDevice() const { return m_device; }

private:
    CDevice* m_device;
    bool m_running = false;
};
