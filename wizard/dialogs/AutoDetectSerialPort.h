#pragma once
// The probe behind the "Probing serial ports" window: the owner is disabled
// while it runs and the window's Cancel stops it. UI thread only.
#include "wizard/AutoDetect.h"

class QWidget;

int AutoDetectSerialPort(const char* prefix, int* baudIndex, int* portIndex, QWidget* parent, int mode,
                         double* centralMeridian, int terminator, ProbeAcceptFn accept, void* context);
