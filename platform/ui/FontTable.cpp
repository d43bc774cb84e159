/*
 * Turns a stored face name into a list of font families and builds a QFont from it, so Qt can fall
 * back from one family to the next.
 */
#include "FontTable.h"

#include <QStringList>
#include <cstring>
#include <strings.h>

namespace {
struct FontMapping
{
    const char* face;
    const char* families; // comma-separated, best first
};

constexpr FontMapping kFonts[] = {
    {"Courier New", "Liberation Mono,DejaVu Sans Mono,Monospace"},
    {"Fixedsys", "DejaVu Sans Mono,Liberation Mono,Monospace"},
    {"Arial", "Liberation Sans,DejaVu Sans,Sans Serif"},
    {"MS Sans Serif", "DejaVu Sans,Liberation Sans,Sans Serif"},
};
} // namespace

QStringList FontFamiliesFor(const std::string& face)
{
    // Case is ignored: "arial" gives Liberation Sans, DejaVu Sans, Sans Serif.
    for (const FontMapping& m : kFonts)
        if (strcasecmp(m.face, face.c_str()) == 0)
            return QString::fromLatin1(m.families).split(',');
    return {QString::fromStdString(face)};
}

QFont MakeMappedFont(const std::string& face, double pointSize)
{
    QFont font;
    font.setFamilies(FontFamiliesFor(face));
    // Qt refuses a point size of zero or less, so the font then keeps its default size.
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    return font;
}
