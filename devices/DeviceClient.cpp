/*
 * Keeps a client and its device in step: the device's list holds a plain pointer to each attached
 * client, and the client holds its own position in that list. The reading operations are empty
 * defaults that report no data. The device must outlive its clients, because detaching, which
 * destruction does too, locks the device's mutex.
 */
#include "DeviceClient.h"

#include "devices/Device.h"
#include "platform/Archive.h"
#include "platform/Trace.h"

#include <chrono>
#include <mutex>
#include <thread>

IMPLEMENT_SERIAL(CDeviceClient, CObject, 1)

CDeviceClient::~CDeviceClient()
{
    CDeviceClient::Detach();
}

void CDeviceClient::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_index;
        return;
    }
    ar >> m_version;
    Trace("Read class version %d\n", m_version);
    // Checked before the index is read, so a record of another layout is refused rather than
    // misread.
    if (m_version != 1)
        AfxThrowArchiveException(CArchiveException::badSchema, ar.GetFilePath());
    ar >> m_index;
}

int CDeviceClient::Attach(CDevice* device)
{
    if (!device)
        return 0;
    // The master clock's poll thread walks the list under the device mutex
    // while the data-file writer attaches when logging starts.
    std::lock_guard lock(device->GetMutex());
    m_device = device;
    m_index = device->GetClientCount();
    device->m_clients.push_back(this);
    return 1;
}

int CDeviceClient::Detach()
{
    if (!m_device)
        return 0;
    std::lock_guard lock(m_device->GetMutex());
    auto& clients = m_device->m_clients;
    // A detach leaves m_device and m_index set, so a repeated one, as from the destructor, ends
    // here: the slot is gone or another client's.
    if (m_index < 0 || m_index >= static_cast<int>(clients.size()) || clients[m_index] != this)
        return 0;
    clients.erase(clients.begin() + m_index);
    // Later clients move down one place: with four attached, detaching 1 turns 2 and 3 into 1 and
    // 2.
    for (std::size_t i = m_index; i < clients.size(); ++i)
        clients[i]->m_index = static_cast<int>(i);
    return 1;
}

int CDeviceClient::ReadString(std::string& /*line*/, double* /*time*/) { return 0; }
int CDeviceClient::GetBufferFill() { return 0; }
int CDeviceClient::GetPendingBytes() { return 0; }
double CDeviceClient::GetLineDelay() { return 0.0; }
double CDeviceClient::GetLastLineTime() { return 0.0; }
double CDeviceClient::GetLastDeliveredTime() { return 0.0; }
int CDeviceClient::GetStringTimeFormatted(std::string& /*line*/, double* /*time*/) { return 0; }
int CDeviceClient::ProcessData(CSampleRing* /*ring*/) { return 0; }
int CDeviceClient::SetPrefixFilter(const std::vector<std::string>& /*prefixes*/, int /*policy*/, int /*loggedData*/) { return 0; }
void CDeviceClient::SetMinInterval(int /*ms*/) {}
void CDeviceClient::WakeUp() {}
void CDeviceClient::WaitForData(DWORD /*ms*/) { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
