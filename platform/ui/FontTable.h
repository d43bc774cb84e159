#pragma once
// Fonts that settings and files name by their Windows face map to installed
// equivalents through this one table; unknown faces pass through unchanged.
#include <QFont>
#include <string>

// The families to try for a stored face name, best first.
QStringList FontFamiliesFor(const std::string& face);
// A font of that face at a size in points.
QFont MakeMappedFont(const std::string& face, double pointSize);
