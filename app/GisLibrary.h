#pragma once
// The GIS library, loaded at run time.
#include <string>

// 0 on success, -1 on failure (trace "GDAL Error #1/#2 %s\n").
int InitGdal(const std::string& libraryPath);
int IsGdalLoaded();
int ShutdownGdal();
