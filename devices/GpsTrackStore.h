#pragma once
// The plotted GPS track of the open survey, as the flag commands read it.
#include "platform/Sync.h"

class CSampleRing;

// The ring of plotted fixes of the first display of the survey's first GPS
// device (its newest record is the newest plotted fix); null without one.
// UI thread: the ring is filled by the map's drawing thread, under the lock
// below, which a reader holds from before it asks for the ring.
CSampleRing* GetGpsTrackStore();
// The lock of that display (recursive); null without one.
CTimedMutex* GetGpsTrackLock();
// Whether the newest record of a plotted GPS track says the receiver has no
// fix now (a quality of 0, the third value); false without a record.
bool GpsTrackEndsWithoutFix(CSampleRing* track);
