/*
 * Ends a device's quality alarm: resets the recorder state, then the conditions, then a visible
 * alarm window.
 */
#include "QualityAlarm.h"

#include "devices/Alarm.h"
#include "devices/Device.h"
#include "output/ChartRecorder.h"

void EndQualityAlarm(CDevice& device)
{
    device.SetRecorderState(0);
    {
        // Conditions at 0 stay 0; the lock is released before the window is touched.
        std::lock_guard lock(device.GetQualityLock());
        QualityCondition* conditions = device.GetQualityConditions();
        for (int i = 0; i < 3; ++i)
            if (conditions[i].state != 0)
                conditions[i].state = 3;
    }
    if (CAlarm* alarm = device.GetAlarmWindow(); alarm && alarm->IsVisible())
        alarm->ShowAlarm(0);
}
