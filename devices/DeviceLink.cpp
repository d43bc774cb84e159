// The link operations a device uses while it lets go of its link.
#include "Device.h"

#if __has_include("devices/Connection.h")
#include "devices/Connection.h"

int CDevice::LinkShareCount()
{
    int shares = 0;
    m_link->GetShareCount(&shares);
    return shares;
}
int CDevice::LinkReaderCount() { return m_link->GetClientCount(); }
void CDevice::LinkRemoveShare() { m_link->RemoveShare(); }
int CDevice::LinkRelease() { return m_link->Release(); }
void CDevice::LinkDelete() { delete m_link; }

#else
// Built without the link layer: no device can hold a link.
int CDevice::LinkShareCount() { return 0; }
int CDevice::LinkReaderCount() { return 0; }
void CDevice::LinkRemoveShare() {}
int CDevice::LinkRelease() { return 0; }
void CDevice::LinkDelete() {}
#endif
