#pragma once
// The position interpolator device of a survey.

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
    // The collection engine's answers; 0 while no engine runs.
    virtual int IsEngineRunning() const { return 0; }
    virtual int GetPositionAtTime(double /*time*/, double* /*a*/, double* /*b*/, double* /*c*/, double* /*d*/,
                                  int /*kind*/)
    {
        return 0;
    }
    virtual int GetSensorPositionAtTime(double /*time*/, double* /*lat*/, double* /*lon*/, double* /*c*/,
                                        double* /*d*/)
    {
        return 0;
    }
    virtual long long GetOutputSize() const { return 0; }
    virtual int SetMasterClockActive(int /*active*/) { return 0; }
    virtual void SetDataFileName(const char* /*surveyBase*/) {}

private:
    CDeviceArray* m_owner = nullptr;
};
