#pragma once
// The plotted GPS track of the open survey, as the flag commands read it.
class CSampleRing;

// The ring of plotted fixes of the first display of the survey's first GPS
// device (its newest record is the newest plotted fix); null without one.
// UI thread: the ring is filled by the map's drawing thread.
CSampleRing* GetGpsTrackStore();
