#pragma once
// The document of both window kinds. It holds no data: the survey lives in the
// one open CDeviceArray.
#include <string>

class CDocument
{
public:
    virtual ~CDocument() = default;
    const std::string& GetTitle() const { return m_strTitle; }
    void SetTitle(const std::string& title) { m_strTitle = title; }

private:
    std::string m_strTitle;
};

class CVarnokDoc : public CDocument
{
public:
    CVarnokDoc() = default;
};
