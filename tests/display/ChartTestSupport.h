#pragma once
// A chart display with its own ring, one or more strips and a client area,
// drawn the way the view's drawing threads draw it.
#include "display/ChartContext.h"
#include "display/ChartViewBase.h"
#include "display/SlotEx.h"
#include "display/SlotWnd.h"
#include "display/Trace.h"
#include "devices/Sample.h"
#include "platform/Archive.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <memory>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

template <class Fn>
Bytes StoreBytes(Fn fn)
{
    CMemFile f;
    {
        CArchive ar(&f, CArchive::store);
        fn(ar);
    }
    return f.Detach();
}

template <class Fn>
void LoadBytes(const Bytes& bytes, Fn fn)
{
    CMemFile f(bytes);
    CArchive ar(&f, CArchive::load);
    fn(ar);
}

// Archive exception cause of loading bytes into an object (0 when it loads).
inline int LoadCause(const Bytes& bytes, CObject& into)
{
    try {
        LoadBytes(bytes, [&](CArchive& ar) { into.Serialize(ar); });
    } catch (const CArchiveException& e) {
        return e.m_cause;
    }
    return CArchiveException::none;
}

struct RecordingView : CChartViewBase
{
    std::vector<int> commands;
    void PostCommand(int id) override { commands.push_back(id); }
};

struct TestChartContext : CChartContext
{
    std::vector<ChartFlagMark> flags;
    COLORREF flagColour = 0xFF0000; // blue
    int monitors = 1;
    QSize screen{1000, 800};
    TestChartContext() { SetChartContext(this); }
    ~TestChartContext() override { SetChartContext(nullptr); }
    std::vector<ChartFlagMark> GetUserFlags() const override { return flags; }
    COLORREF GetUserFlagColor() const override { return flagColour; }
    int GetMonitorCount() const override { return monitors; }
    QSize GetVirtualScreenSize() const override { return screen; }
};

// Line height of the title line above a slot.
inline int TitleLineHeight(const CSlotWnd& wnd)
{
    const QFontMetrics fm(wnd.GetFont());
    return fm.height() + fm.leading() + 2;
}

struct Chart
{
    CSlotWnd wnd;
    std::vector<CSlotEx*> strips;
    QImage screen;
    RecordingView view;

    // One vertical-layout slot whose plot is plotWidth x plotHeight pixels.
    Chart(int plotWidth, int plotHeight, int slotCount = 1, int channels = 4, int capacity = 4096)
    {
        wnd.SetLayout(1);
        wnd.CreateRing(capacity, channels);
        wnd.SetView(&view);
        const int L = TitleLineHeight(wnd);
        // Margins, frame and plot insets take 9 pixels across and 6 plus the title line down.
        const int bandHeight = plotHeight + 6 + L;
        wnd.SetClientRect(QRect(0, 0, plotWidth + 9, bandHeight * slotCount));
        for (int i = 0; i < slotCount; ++i) {
            auto* s = new CSlotEx;
            s->SetName("S" + std::to_string(i + 1));
            wnd.AddSlot(s);
            strips.push_back(s);
        }
        screen = QImage(wnd.GetClientRect().size(), QImage::Format_RGB32);
        screen.fill(Qt::white);
    }

    CTrace* AddTrace(int slot, int channel, COLORREF colour = 0x0000FF)
    {
        auto* t = new CTrace;
        t->SetChannel(channel);
        t->SetColor(colour);
        t->SetActive(1);
        strips[slot]->AddTrace(t);
        return t;
    }

    void Push(double timeMs, std::initializer_list<double> values)
    {
        SampleRecord r;
        r.Init(static_cast<int>(values.size()));
        int i = 0;
        for (double v : values)
            r.values[i++] = v;
        r.time = timeMs;
        wnd.GetRing()->Push(r);
    }

    // Full redraw of every slot, as the redraw thread does it.
    void Redraw()
    {
        wnd.SnapshotNewest();
        QPainter p(&screen);
        for (CSlotEx* s : strips)
            s->Draw(&p, 1);
    }

    // Draws the samples up to the newest one by one, as the new-data thread
    // does; the strips' results for the newest.
    std::vector<int> DrawNew()
    {
        wnd.SnapshotNewest();
        std::vector<int> results;
        QPainter p(&screen);
        do {
            wnd.AdvanceCursor();
            results.clear();
            for (CSlotEx* s : strips)
                results.push_back(s->DrawNewData(&p, 1));
        } while (wnd.GetDrawRecord() && wnd.GetDrawRecord() != wnd.ResetWalkToNewest());
        return results;
    }

    // The pixel of slot i's plot image at (x, y).
    QColor Pixel(int slot, int x, int y) const { return strips[slot]->GetBitmap().pixelColor(x, y); }
};

// Pixels of colour c in column x of an image.
inline std::vector<int> RowsOfColour(const QImage& img, int x, QColor c)
{
    std::vector<int> rows;
    for (int y = 0; y < img.height(); ++y)
        if (img.pixelColor(x, y) == c)
            rows.push_back(y);
    return rows;
}
