#pragma once
// The artificial horizon's renderer: three SVG layers (a fixed frame, a
// background that rolls and slides with pitch, an arrow that rolls) drawn into
// a 32-bit pixel buffer, and the visual styles that name the layers.
//
// Threads: a CHorizon is used by one thread at a time (the horizon window's
// paint lock guards it); the free functions are pure.
#include <QTransform>

#include <memory>
#include <string>
#include <vector>

class QSvgRenderer;

// One parsed SVG image and the placement rule of its points.
class CLoadedSVGImage
{
public:
    CLoadedSVGImage();
    ~CLoadedSVGImage();
    CLoadedSVGImage(const CLoadedSVGImage&) = delete;
    CLoadedSVGImage& operator=(const CLoadedSVGImage&) = delete;

    // 0, or -1 when the file does not parse (the layer then has no image).
    // units and dpi only say what the caller means (user units are pixels).
    int Load(const std::string& file, const char* units = "px", float dpi = 100.0f);
    bool HasImage() const { return m_renderer != nullptr; }
    float Width() const { return m_width; }
    float Height() const { return m_height; }

    // Image coordinates to target coordinates: rotated by `angle` degrees about
    // the image centre after a vertical shift, and centred vertically on a
    // target of height `targetHeight` (none when it is not positive). Angle 0,
    // shift 0 and targets -1 leave the image as it is.
    QTransform Transform(double angle, double shift, double targetWidth, double targetHeight) const;
    // Draws the image through `t` (no-op without an image).
    void Render(class QPainter& p, const QTransform& t) const;

private:
    std::unique_ptr<QSvgRenderer> m_renderer;
    float m_width = 0;
    float m_height = 0;
};

class CHorizon
{
public:
    // Loads the three layers; a layer that does not parse stays empty.
    void Load(const std::string& frame, const std::string& background, const std::string& arrow, float pitchScale,
              const char* units = "px", float dpi = 100.0f);
    // Draws into `pixels` (w x h premultiplied ARGB32, stride w * 4): the
    // background clears the buffer, arrow and frame go over it, all scaled by
    // w / frame width. Leaves the buffer untouched unless all three layers
    // exist. Returns 0.
    int Rasterize(unsigned char* pixels, int w, int h, double roll, double pitch);
    float PitchScale() const { return m_pitchScale; }

private:
    CLoadedSVGImage m_frame;
    CLoadedSVGImage m_background;
    CLoadedSVGImage m_arrow;
    float m_pitchScale = 1.0f;
};

struct HorizonStyle
{
    std::string name;
    std::string frame;
    std::string background;
    std::string arrow;
    float pitchScale = 4.75f;
};

namespace HorizonStyles {
// The built-in "Default style" (file names as they stand).
HorizonStyle Default();
// The styles of "horizon.txt" in `svgFolder`, file fields taken relative to
// that folder; lines of fewer than five '|' fields are skipped. Only the
// default style when the file cannot be opened or holds no valid line.
std::vector<HorizonStyle> Read(const std::string& svgFolder);
// The program's own style folder ("svg" beside the program).
std::string ProgramSvgFolder();
} // namespace HorizonStyles

namespace HorizonMath {
// Roll and pitch from the two values read (a, b). Depth mode: roll from the
// port (a) and starboard (b) depths across `separation`, pitch unchanged; a
// difference beyond the separation gives the biases. Channel mode: biases
// added to roll (a) and pitch (b).
void Attitude(int depthMode, double a, double b, double separation, double rollBias, double pitchBias,
              double& roll, double& pitch);
// Whether an attitude is drawn at all (both below 90 degrees in magnitude).
bool Drawable(double roll, double pitch);
} // namespace HorizonMath
