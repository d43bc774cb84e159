/*
 * Paints a roll and pitch indicator into a caller's pixel buffer from three SVG layers. A style,
 * read from a text list or built in, names the layer files and the pitch factor for
 * CHorizon::Load, and Rasterize draws nothing until all three layers have loaded. The HorizonMath
 * functions turn readings into angles in degrees and test their range, which Rasterize itself does
 * not do.
 */
#include "Horizon.h"

#include "platform/Paths.h"

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>

CLoadedSVGImage::CLoadedSVGImage() = default;
CLoadedSVGImage::~CLoadedSVGImage() = default;

int CLoadedSVGImage::Load(const std::string& file, const char* /*units*/, float /*dpi*/)
{
    // Dropping the old picture first means a failed load leaves nothing to draw and a zero size.
    m_renderer.reset();
    m_width = m_height = 0;
    auto renderer = std::make_unique<QSvgRenderer>(QString::fromStdString(file));
    if (!renderer->isValid())
        return -1;
    const QRectF box = renderer->viewBoxF();
    m_width = static_cast<float>(box.width());
    m_height = static_cast<float>(box.height());
    m_renderer = std::move(renderer);
    return 0;
}

QTransform CLoadedSVGImage::Transform(double angle, double shift, double /*targetWidth*/, double targetHeight) const
{
    const double cx = m_width / 2.0, cy = m_height / 2.0;
    // Centres the image vertically in the target: 100 high in 200 gives 50. The frame layer passes
    // -1 and gets no offset.
    const double offset = targetHeight > 0 ? (targetHeight - m_height) / 2.0 : 0.0;
    // x = c X - s (Y + dy) + cx;  y = s X + c (Y + dy) + cy + o, with X, Y about the centre.
    QTransform rotate;
    rotate.rotate(angle);
    // Qt applies the leftmost matrix first, so the shift comes before the rotation and slides the
    // image along its own tilted axis.
    return QTransform::fromTranslate(-cx, -cy + shift) * rotate * QTransform::fromTranslate(cx, cy + offset);
}

void CLoadedSVGImage::Render(QPainter& p, const QTransform& t) const
{
    if (!m_renderer)
        return;
    p.setTransform(t);
    m_renderer->render(&p, QRectF(0, 0, m_width, m_height));
}

void CHorizon::Load(const std::string& frame, const std::string& background, const std::string& arrow,
                    float pitchScale, const char* units, float dpi)
{
    m_frame.Load(frame, units, dpi);
    m_background.Load(background, units, dpi);
    m_arrow.Load(arrow, units, dpi);
    m_pitchScale = pitchScale;
}

int CHorizon::Rasterize(unsigned char* pixels, int w, int h, double roll, double pitch)
{
    if (!pixels || w <= 0 || h <= 0)
        return 0;
    if (!m_frame.HasImage() || !m_background.HasImage() || !m_arrow.HasImage() || m_frame.Width() <= 0)
        return 0;
    const double fw = m_frame.Width(), fh = m_frame.Height();
    // One factor for both axes keeps the proportions; h only decides where the picture is cut off.
    const QTransform scale = QTransform::fromScale(w / fw, w / fw);
    // Wraps the caller's memory without copying, so it must hold w * 4 * h bytes.
    QImage target(pixels, w, h, w * 4, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    QPainter p(&target);
    p.setRenderHint(QPainter::Antialiasing);
    // The shift is in image units, before scaling: a factor of 4.75 and a pitch of 10 give 47.5.
    // Later layers cover earlier ones, so the frame goes last.
    m_background.Render(p, m_background.Transform(roll, m_pitchScale * pitch, fw, fh) * scale);
    m_arrow.Render(p, m_arrow.Transform(roll, 0, fw, fh) * scale);
    m_frame.Render(p, m_frame.Transform(0, 0, -1, -1) * scale);
    return 0;
}

namespace HorizonStyles {

HorizonStyle Default()
{
    return {"Default style", "control_frame.svg", "background_path.svg", "arrow.svg", 4.75f};
}

std::vector<HorizonStyle> Read(const std::string& svgFolder)
{
    std::vector<HorizonStyle> styles;
    const std::string folder = svgFolder.empty() || svgFolder.back() == '/' ? svgFolder : svgFolder + "/";
    if (FILE* f = std::fopen((folder + "horizon.txt").c_str(), "rt")) {
        char line[1024];
        while (std::fgets(line, sizeof line, f)) {
            line[std::strcspn(line, "\r\n")] = 0;
            std::vector<std::string> fields;
            std::string rest = line;
            for (size_t bar; (bar = rest.find('|')) != std::string::npos; rest.erase(0, bar + 1))
                fields.push_back(rest.substr(0, bar));
            // The text after the last bar is a field too, so four bars make the five fields
            // needed.
            fields.push_back(rest);
            if (fields.size() < 5)
                continue;
            styles.push_back({fields[0], folder + fields[1], folder + fields[2], folder + fields[3],
                              static_cast<float>(std::atof(fields[4].c_str()))});
        }
        std::fclose(f);
    }
    // No style at all leaves the window nothing to draw: the built-in one stands in.
    if (styles.empty())
        styles.push_back(Default());
    return styles;
}

std::string ProgramSvgFolder()
{
    return GetProgramFolder() + "/svg/";
}

} // namespace HorizonStyles

namespace HorizonMath {

void Attitude(int depthMode, double a, double b, double separation, double rollBias, double pitchBias,
              double& roll, double& pitch)
{
    if (depthMode) {
        // Zero separation gives 2.0, outside asin's range, so the biases are used. With a = 1, b =
        // 2 and separation 2, x is 0.5 and roll 30 degrees.
        const double x = separation != 0.0 ? (b - a) / separation : 2.0;
        if (std::fabs(x) <= 1.0) {
            roll = std::asin(x) * 180.0 / std::numbers::pi;
        } else {
            roll = rollBias;
            pitch = pitchBias;
        }
        return;
    }
    roll = rollBias + a;
    pitch = pitchBias + b;
}

bool Drawable(double roll, double pitch)
{
    // Exactly 90 is refused, and so is NaN, because its comparisons are false.
    return std::fabs(roll) < 90.0 && std::fabs(pitch) < 90.0;
}

} // namespace HorizonMath
