#include "PluginDataWindow.h"

#include <algorithm>

IMPLEMENT_DYNAMIC(CPluginDataWindow, CObject)

void CPluginList::Add(CPluginDataWindow* window)
{
    std::lock_guard lock(m_lock);
    if (window && std::find(m_windows.begin(), m_windows.end(), window) == m_windows.end())
        m_windows.push_back(window);
}

int CPluginList::Remove(CPluginDataWindow* window)
{
    std::lock_guard lock(m_lock);
    auto it = std::find(m_windows.begin(), m_windows.end(), window);
    if (it == m_windows.end())
        return 0;
    m_windows.erase(it);
    return 1;
}

void CPluginList::Clear()
{
    std::lock_guard lock(m_lock);
    m_windows.clear();
}

std::vector<CPluginDataWindow*> CPluginList::GetWindows() const
{
    std::lock_guard lock(m_lock);
    return m_windows;
}

int CPluginList::GetCount() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_windows.size());
}

CPluginDataWindow::~CPluginDataWindow()
{
    if (m_ownerList)
        m_ownerList->Remove(this);
}

void CPluginDataWindow::OnData(const double* /*values*/, int /*count*/) {}
int CPluginDataWindow::Start() { return 1; }
int CPluginDataWindow::Stop() { return 1; }
int CPluginDataWindow::CreateInView(void* /*view*/) { return 0; }

void CPluginDataWindow::AttachToList(CPluginList* list)
{
    if (m_ownerList && m_ownerList != list)
        m_ownerList->Remove(this);
    m_ownerList = list;
    if (list)
        list->Add(this);
}
