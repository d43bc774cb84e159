#pragma once
// The position interpolator device of a survey.
#include <mutex>

class CDeviceArray;

class CInterpolator
{
public:
    virtual ~CInterpolator() = default;
    void SetOwner(CDeviceArray* owner) { m_owner = owner; }
    CDeviceArray* GetOwner() const { return m_owner; }
    virtual int Start() { return 1; }
    virtual int Remove() { return 1; }
    virtual double GetTotalLayback() const { return 0.0; }
    virtual int IsEngineRunning() const { return 0; }
    virtual void SetDataFileName(const char* /*surveyBase*/) {}
    // Guards every feed into the collection engine.
    std::recursive_mutex& GetLock() { return m_lock; }

private:
    CDeviceArray* m_owner = nullptr;
    std::recursive_mutex m_lock;
};
