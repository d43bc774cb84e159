#pragma once
// The pitch/roll horizon mini window: a square artificial horizon fed by two
// named channels (roll and pitch, or port and starboard depths), redrawn by a
// timer.
//
// Threads: Refresh runs on the timer thread: it reads the channels under the
// data lock, rasterises under the paint lock and posts a repaint. Options,
// painting, Start and Stop run on the UI thread. Stop waits for a running
// refresh, so none outlives the window.
#include "display/Horizon.h"
#include "display/PluginDataWindow.h"
#include "platform/PeriodicTimer.h"
#include "platform/Sync.h"

#include <QImage>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class CCurrentDataValues;
class CHorizonDlg;

class CPluginHorizonWindow : public CPluginDataWindow
{
    DECLARE_SERIAL(CPluginHorizonWindow)

public:
    CPluginHorizonWindow();
    ~CPluginHorizonWindow() override;

    // [0] roll or port depth, [1] pitch or starboard depth.
    void SetOptions(const std::string& pitchOrStarboard, const std::string& rollOrPort, int refreshMs, int depthMode,
                    double rollBias, double pitchBias, double separation, int styleIndex);
    // Opens the window in `view` at `rect` (client coordinates), docked.
    int CreateDocked(QWidget* view, const QRect& rect);

    int Start() override;
    int Stop() override;
    void Serialize(CArchive& ar) override;

    // One refresh against `values`: 1 when the attitude changed and is drawn,
    // 0 when a channel is missing or the attitude is not drawable.
    int RefreshFrom(CCurrentDataValues& values);
    // Rasterises the current attitude into a side x side picture (paint lock).
    QImage Render(int side);
    // Runs the options dialog; `run` stands in for exec in tests.
    int EditOptions(const std::function<int(CHorizonDlg&)>& run = {});

    void Paint(QPainter& p, const QRect& client) override;
    void AdjustMovingRect(QRect& rect, int mode) override;
    bool FillMenu(QMenu& menu) override;
    void OnDoubleClick() override;
    void OnResized() override;

    double GetRoll() const { return m_roll; }
    double GetPitch() const { return m_pitch; }
    const std::vector<HorizonStyle>& GetStyles() const { return m_styles; }
    // Replaces the style list (tests, other installations) and loads the style.
    void SetStyles(std::vector<HorizonStyle> styles);

    // Options (UI thread, under the data lock while the timer runs).
    std::vector<std::string> m_channels;
    int m_refreshMs = 100;
    int m_depthMode = 0;
    double m_rollBias = 0.0;
    double m_pitchBias = 0.0;
    double m_separation = 1.5;
    int m_styleIndex = 0;
    int m_horizonSchemaRead = 0;

private:
    void Refresh();
    // Loads the style at the index, or the default style when it is off the list.
    void LoadStyle();
    // Draws the current attitude into the cached bitmap (paint lock held).
    void DrawBitmap(int side);
    // A floating window's client area made square by its height.
    void SquareFloating();

    CPeriodicTimer m_timer;
    CPlainTimedMutex m_dataLock;
    CPlainTimedMutex m_paintLock;
    std::atomic<double> m_roll{0.0};
    std::atomic<double> m_pitch{0.0};
    std::atomic<int> m_stopped{0};
    std::atomic<int> m_side{0};
    std::vector<HorizonStyle> m_styles;
    CHorizon m_renderer;
    QImage m_bitmap;
    bool m_squaring = false;
    QSize m_lastSquared;
};

class CHorizonDlg;
class QWidget;

// Asks for the horizon's options ("run" stands in for exec in tests) and opens
// the window docked in the owner view, on the view's list; null when cancelled.
CPluginHorizonWindow* OpenHorizonWindow(QWidget* owner, CPluginList& list,
                                        const std::function<int(CHorizonDlg&)>& run = {});
