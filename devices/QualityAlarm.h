#pragma once
// The end of a device's quality alarm, as the quality checks of the devices
// that raise all their conditions together report it. Runs on the thread that
// checks the device's quality.
class CDevice;

// The data are good again: the recorder channel shows no fault, each raised
// condition is marked ended, and a shown alarm window hides.
void EndQualityAlarm(CDevice& device);
