#pragma once
// The document of both window kinds. It holds no data: the survey lives in the
// one open CDeviceArray.
#include "platform/Object.h"

#include <string>

class CDocument : public CObject
{
    DECLARE_DYNAMIC(CDocument)

public:
    const std::string& GetTitle() const { return m_strTitle; }
    void SetTitle(const std::string& title) { m_strTitle = title; }

private:
    std::string m_strTitle;
};

// The document templates create it by its class name.
class CVarnokDoc : public CDocument
{
    DECLARE_DYNCREATE(CVarnokDoc)

public:
    CVarnokDoc() = default;
};
