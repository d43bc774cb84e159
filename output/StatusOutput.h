#pragma once
// The status output: survey state sent to an outside display.
class CDeviceArray;

class CStatusOutput
{
public:
    virtual ~CStatusOutput() = default;
    void SetOwner(CDeviceArray* owner) { m_owner = owner; }
    CDeviceArray* GetOwner() const { return m_owner; }
    virtual int Start() { return 1; }
    virtual void Stop() {}

private:
    CDeviceArray* m_owner = nullptr;
};
