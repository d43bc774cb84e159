#pragma once
// How often this process has asked the C library to read its time zone again
// (tzset): this test binary's own tzset counts each call and hands it on to the
// library's. The library's own time calls read the zone without it.
long ZoneReads();
