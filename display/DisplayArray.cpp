#include "DisplayArray.h"

#include "platform/Archive.h"

#include <algorithm>

CDisplay::~CDisplay()
{
    if (m_owner)
        m_owner->Detach(this);
}

int CDisplay::AttachAndOpen(CDevice* device)
{
    if (!Attach(device))
        return 0;
    OpenView();
    return 1;
}

int CDisplay::Attach(CDevice* device)
{
    m_device = device;
    return device ? 1 : 0;
}

CDisplayArray::~CDisplayArray()
{
    while (!m_displays.empty())
        delete m_displays.back(); // each leaves the array itself
}

void CDisplayArray::Add(CDisplay* display)
{
    if (!display)
        return;
    display->m_owner = this;
    display->m_index = static_cast<int>(m_displays.size());
    m_displays.push_back(display);
    m_active = m_current = display->m_index;
}

void CDisplayArray::Serialize(CArchive& ar)
{
    if (ar.IsStoring()) {
        ar << 1 << m_current;
        ar.WriteCount(0);
        return;
    }
    LoadRecordVersion(ar, 1, 1);
    ar >> m_current;
    if (ar.ReadCount() != 0)
        AfxThrowArchiveException(CArchiveException::badClass, ar.GetFilePath());
}

CDisplay* CDisplayArray::GetDisplay(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_displays.size()))
        return nullptr;
    return m_displays[index];
}

void CDisplayArray::Detach(CDisplay* display)
{
    auto it = std::find(m_displays.begin(), m_displays.end(), display);
    if (it == m_displays.end())
        return;
    m_displays.erase(it);
    for (std::size_t i = 0; i < m_displays.size(); ++i)
        m_displays[i]->m_index = static_cast<int>(i);
    if (m_active >= static_cast<int>(m_displays.size()))
        m_active = static_cast<int>(m_displays.size()) - 1;
    display->m_owner = nullptr;
    display->m_index = -1;
}
