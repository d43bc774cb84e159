#pragma once
// A device data interface over a fixed table of samples, for feeding the
// interface array without a device; and a PDF looked at as an image.
#include "devices/DeviceInterface.h"

#include <QImage>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

class CTableInterface : public CDeviceInterface
{
public:
    // channels: blank-separated names; rows[i] holds one value per channel.
    CTableInterface(const std::string& name, const std::string& channels, std::vector<double> times,
                    std::vector<std::vector<double>> rows)
        : m_table(std::move(times)), m_rows(std::move(rows))
    {
        SetNameAndChannels(name, channels);
        if (!m_table.empty()) {
            m_firstTime = m_table.front();
            m_lastTime = m_table.back();
        }
    }
    ~CTableInterface() override { ++deleted; }

    int GetNames(int n, std::string* texts, std::string& /*message*/) override
    {
        if (n < 1 || m_name.empty())
            return -1;
        texts[0] = m_name;
        std::string channels;
        if (n > 1)
            GetNameAndChannels(texts[0], texts[1]);
        if (n > 2)
            texts[2] = "table";
        return 1;
    }
    int GetStartStopSamples(double start, double stop) override
    {
        return SelectWindow(start, stop, static_cast<int>(m_table.size()), [this](int i) { return m_table[i]; });
    }
    int GetRecord(void* values, double* time, int index) override
    {
        if (index < 0 || index >= static_cast<int>(m_table.size()))
            return -1;
        auto* out = static_cast<double*>(values);
        for (std::size_t k = 0; k < m_rows[index].size(); ++k)
            out[k] = m_rows[index][k];
        *time = m_table[index];
        return 1;
    }

    static inline int deleted = 0;

private:
    std::vector<double> m_table;
    std::vector<std::vector<double>> m_rows;
};

// Samples every step seconds from first to last (inclusive) of f(t) per channel.
template <class F>
CTableInterface* MakeTable(const std::string& name, const std::string& channels, double first, double last,
                           double step, F f)
{
    std::vector<double> times;
    std::vector<std::vector<double>> rows;
    for (int i = 0; first + i * step <= last + 1e-9; ++i) {
        const double t = first + i * step;
        times.push_back(t);
        rows.push_back(f(t));
    }
    return new CTableInterface(name, channels, times, rows);
}

// The first page of a PDF as the operator sees it (pdftoppm), at dpi dots per
// inch; a null image when it does not convert.
inline QImage PdfImage(const std::filesystem::path& pdf, int dpi)
{
    const std::filesystem::path png = pdf.parent_path() / "view";
    const std::string command = "pdftoppm -r " + std::to_string(dpi) + " -png -singlefile '" + pdf.string() + "' '" +
                                png.string() + "'";
    if (std::system(command.c_str()) != 0)
        return {};
    return QImage(QString::fromStdString(png.string() + ".png"));
}

// True when dark ink runs along the line from (x0, y0) to (x1, y1), in
// millimetres of a page looked at with dpi dots per inch: every point along
// it, the ends left aside, within a pixel of a dark one.
inline bool DarkLine(const QImage& image, int dpi, double x0, double y0, double x1, double y1)
{
    constexpr int steps = 40;
    for (int i = 1; i < steps; ++i) {
        const int x = static_cast<int>((x0 + (x1 - x0) * i / steps) / 25.4 * dpi);
        const int y = static_cast<int>((y0 + (y1 - y0) * i / steps) / 25.4 * dpi);
        bool dark = false;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                dark |= image.valid(x + dx, y + dy) && qGray(image.pixel(x + dx, y + dy)) < 160;
        if (!dark)
            return false;
    }
    return true;
}
