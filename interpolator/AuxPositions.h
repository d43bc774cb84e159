#pragma once
// Positions of the auxiliary points (sensors or other points given by distance,
// azimuth from the direction of travel and a reference point) for every
// magnetometer sample. Engine thread only, under the engine mutex.
#include <cstddef>
#include <vector>

class CAuxPositions
{
public:
    // Reference point of a kind: the GPS antenna, the layback point, the first
    // target with the towed model, or the first target.
    enum { KIND_GPS = 2, KIND_SHIFTED = 4, KIND_TOWED_TARGET = 16, KIND_TARGET = 32 };
    // Kind for a reference of the positions page (0 GPS, 1 "Shifted", 2 "Target").
    static int KindFor(int reference, double azimuth);

    CAuxPositions(int capacity, int pointCount);

    // Azimuth in degrees clockwise from the direction of travel, [0, 360). 1 or 0.
    int SetPoint(float distance, float azimuth, int index, int type, int kind, int flag);
    // Computes every point for sample k and appends x, y doubles per point to dest;
    // returns the bytes appended. direction: the sample's direction of travel in
    // degrees, 99999 when unknown.
    int Compute(double gpsX, double gpsY, double layX, double layY, const double targetX[2],
                const double targetY[2], int k, unsigned char* dest, double direction, int headingKnown);
    // Forgets every point's previous reference position.
    void Reset();

    int GetCount() const { return m_count; }
    int GetKind(int i) const { return i >= 0 && i < m_count ? m_points[static_cast<size_t>(i)].kind : 0; }
    int GetCapacity() const { return m_capacity; }
    // Point i as set (index checked by the caller).
    float GetDistance(int i) const { return m_points[static_cast<size_t>(i)].distance; }
    float GetAzimuth(int i) const { return m_points[static_cast<size_t>(i)].azimuth; }
    int GetFlag(int i) const { return m_points[static_cast<size_t>(i)].flag; }
    int GetType(int i) const { return m_points[static_cast<size_t>(i)].type; }
    int IsStoreFull() const { return m_storeFull; }
    double X(int k, int i) const { return m_x[Index(k, i)]; }
    double Y(int k, int i) const { return m_y[Index(k, i)]; }

private:
    struct Point
    {
        int type = 0;
        int flag = 0;
        int kind = KIND_SHIFTED;
        double right = 0.0;
        double forward = 0.0;
        float distance = 0.0f;
        float azimuth = 0.0f;
        double prevX, prevY;
        int usesTravel = 0;
    };
    std::size_t Index(int k, int i) const { return static_cast<std::size_t>(k) * m_count + i; }
    // Sample before k, -1 when there is none.
    int Predecessor(int k) const;

    int m_capacity = 0;
    int m_count = 0;
    int m_storeFull = 0;
    std::vector<double> m_x, m_y;
    std::vector<Point> m_points;
};

// (sin, cos) of the angle in degrees; 0 for an angle that is not a number.
int UnitVector(double angle, double& x, double& y);
// Unit normal (-y, x) / length; -1 for the zero vector.
int Normal(double x, double y, double& nx, double& ny);
