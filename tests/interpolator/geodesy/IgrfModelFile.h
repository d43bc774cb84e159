#pragma once
// Writes the program's IGRF-11 table as a GeographicLib magnetic model ("WMMF-2"
// metadata plus little-endian coefficient file), so that GeographicLib's own
// synthesis can serve as an independent reference.
#include "interpolator/geodesy/Igrf.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

inline void WriteIgrfModelFiles(const std::string& dir, const std::string& name)
{
    const char* id = "VARNOK11";
    {
        std::ofstream m(dir + "/" + name + ".wmm");
        m << "WMMF-2\nName " << name << "\nDescription IGRF-11 from the program's table\n"
          << "Radius 6371200\nNumModels 23\nNumConstants 0\nEpoch 1900\nDeltaEpoch 5\n"
          << "MinTime 1900\nMaxTime 2020\nMinHeight -1000\nMaxHeight 600000\n"
          << "Normalization schmidt\nByteOrder little\nType linear\nID " << id << "\n";
    }
    std::ofstream c(dir + "/" + name + ".wmm.cof", std::ios::binary);
    c.write(id, 8);
    int offset = 0;
    for (int model = 0; model < 24; ++model) {
        const int N = model < 19 ? 10 : 13;
        // g and h by degree and order as in the table
        std::vector<std::vector<double>> g(N + 1, std::vector<double>(N + 1, 0.0)), h = g;
        for (int n = 1; n <= N; ++n)
            for (int m = 0; m <= n; ++m) {
                g[n][m] = g_IgrfCoeffs[offset++];
                if (m > 0)
                    h[n][m] = g_IgrfCoeffs[offset++];
            }
        const std::int32_t nm[2] = {N, N};
        c.write(reinterpret_cast<const char*>(nm), sizeof nm);
        for (int m = 0; m <= N; ++m)
            for (int n = m; n <= N; ++n)
                c.write(reinterpret_cast<const char*>(&g[n][m]), sizeof(double));
        for (int m = 1; m <= N; ++m)
            for (int n = m; n <= N; ++n)
                c.write(reinterpret_cast<const char*>(&h[n][m]), sizeof(double));
    }
}
