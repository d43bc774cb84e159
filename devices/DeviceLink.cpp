// The link operations a device uses while it lets go of its link.
#include "Device.h"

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
