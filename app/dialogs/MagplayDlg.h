#pragma once
// "Varnok playback": the modeless window through which the operator plays a
// recorded survey back line by line, seeks, sets the speed, and through which
// the interpolator's set-up re-interpolates every line of the survey. The
// playback engine lives inside the window.
//
// Threads: every handler and every control runs on the UI thread. At most one
// worker thread runs a play or a re-interpolation; it never touches a control
// but posts to the window (position, end of run, line shown, error), and
// shares only atomics and the engine's own locked state with the UI thread.
// The destructor stops the worker and joins it before anything is freed.
#include "devices/recording/PlayBackData.h"
#include "platform/Sync.h"
#include "platform/WinTypes.h"
#include "platform/ui/UiSeams.h"

#include <QDialog>

#include <atomic>
#include <string>
#include <thread>

class QComboBox;
class QLabel;
class QPushButton;
class QScrollBar;
class QSlider;
class QSpinBox;

constexpr UINT WM_PLAYBACK_ERROR = WM_USER + 102;
// The codes WM_PLAYBACK_ERROR carries.
constexpr int PLAYBACK_ERROR_SYNC = 1;
constexpr int PLAYBACK_ERROR_WRONG_MERIDIAN = 2;

// Horizontal scroll-bar codes.
constexpr int SB_LINELEFT = 0;
constexpr int SB_LINERIGHT = 1;
constexpr int SB_PAGELEFT = 2;
constexpr int SB_PAGERIGHT = 3;
constexpr int SB_THUMBPOSITION = 4;
constexpr int SB_THUMBTRACK = 5;
constexpr int SB_LEFT = 6;
constexpr int SB_RIGHT = 7;
constexpr int SB_ENDSCROLL = 8;

class CMagplayDlg : public QDialog, public CPlayBackData
{
public:
    static constexpr int IDD = 263;
    static constexpr int SCROLL_RANGE = 10000;
    static constexpr int PAGE_SIZE = 1000;
    static constexpr int SPEED_MIN = 1;
    static constexpr int SPEED_MAX = 50;
    static constexpr int LINE_PAUSE_MS = 10000;

    CMagplayDlg(int fileCapacity, QWidget* parent = nullptr);
    ~CMagplayDlg() override;

    // --- engine notifications (worker thread, Delay and OnError included)
    void OnPosition(int record) override;
    void OnFinished(int record) override;
    void Delay(int ms) override;
    void OnRecord() override;
    void OnError(int code) override;
    // PLAYBACK_ERROR_WRONG_MERIDIAN while the new engine refuses the fixes.
    int ReinterpolationFault() override;
    // Ends any run and joins the worker; the window can then be deleted.
    void StopRuns() override;

    // Fills the controls; the window is then shown by the caller.
    BOOL OnInitDialog();
    void ShowLine(int line, int record, bool refresh);
    // Maps open on the first recorded fix from the first line on, not on 0 N 0 E;
    // without one they stay where they are.
    void CentreMapsOnFirstPosition();
    void OnSelectLine();
    // code: SB_LINELEFT ... SB_ENDSCROLL; position for the thumb codes.
    void OnHScroll(int code, int position);
    void OnSeekBack();
    void OnSeekForward();
    void OnSpeedReleased();
    void OnStart();
    void OnStop();
    void OnPlaybackError(WPARAM code);

    // Texts and seconds of the current record; false before the records are sorted.
    bool GetCurrentRecordTime(std::string* dateText, std::string* timeText, double* seconds) const;
    // 1 when the all-lines thread was made (suspended), 0 when the old file
    // could not be moved to the new name, -1 when the note that undoes a run
    // the program did not see end could not be written (the operator is told).
    int StartReinterpolation(const std::string& newName, const std::string& oldName);
    // Lets the all-lines thread made by StartReinterpolation run.
    void ResumeReinterpolation();
    // True from StartReinterpolation until the run has fed every line without a
    // stop: its output file is not whole yet.
    bool IsReinterpolationUnfinished() const { return m_reinterpolationUnfinished.load() != 0; }
    // A play or a re-interpolation has a worker that has not ended yet.
    bool IsRunning() const { return m_workerRunning.load() != 0; }

    void ExchangeToControls();
    void ExchangeFromControls();

    // Tests shorten the pause between re-interpolated lines.
    int m_linePauseMs = LINE_PAUSE_MS;

    // --- members exchanged with the controls
    int m_nSelectedLine = -1;
    std::string m_strPosition = "00:00:00\n00/00/00";
    int m_nSpeedPos = 0;
    std::string m_strLineStart = "00:00:00\n00/00/00";
    std::string m_strLineStop = "00:00:00\n00/00/00";
    unsigned m_nSeekAmount = 60;
    int m_nSeekUnit = 0;
    int m_nScrollPos = 0;
    std::atomic<int> m_currentRecord{0};
    std::atomic<int> m_lineFirstRecord{0};
    std::atomic<int> m_lineLastRecord{0};
    double m_recordsPerScrollUnit = 1.0;
    std::atomic<int> m_closing{0};
    int m_chartPrintingPaused = 0;

    // --- controls, by their dialog ids
    QPushButton* m_start;        // 1006
    QPushButton* m_stop;         // 1007
    QComboBox* m_lineList;       // 1005
    QLabel* m_lineStartText;     // 1001
    QLabel* m_lineStopText;      // 1002
    QLabel* m_positionText;      // 1003
    QScrollBar* m_scroll;        // 1000
    QPushButton* m_seekBack;     // 1008
    QPushButton* m_seekForward;  // 1011
    QSpinBox* m_amount;          // 1009 with its spin control 1178
    QComboBox* m_unitList;       // 1010
    QSlider* m_speedSlider;      // 1004

private:
    enum : UINT
    {
        WM_PLAYBACK_POSITION = WM_USER + 110,
        WM_PLAYBACK_RUN_ENDED = WM_USER + 111,
        WM_PLAYBACK_SHOW_LINE = WM_USER + 112,
    };
    void HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void PlayLineThread();
    void PlayAllLinesThread();
    // Joins a worker that has ended and starts fn on a new one.
    void StartWorker(void (CMagplayDlg::*fn)(), bool suspended);
    void JoinWorker();
    void EnableRunControls(bool running, bool slider);
    // The end of a run as the UI thread sees it; allLines: the re-interpolation.
    void OnRunEnded(bool stopped, bool allLines);
    void ShowPosition();
    std::string RecordText(int record) const;
    int ScrollPosOf(int record) const;
    void SeekBy(int direction);

    std::thread m_worker;
    std::atomic<int> m_workerRunning{0};
    // Tells the end of the current run from a late one of a run stopped before.
    std::atomic<int> m_runSerial{0};
    CEvent m_resumeSignal{true, false};
    CEvent m_delaySignal{true, false};
    std::atomic<int> m_positionPosted{0};
    std::atomic<int> m_reinterpolationUnfinished{0};
    // The survey a re-interpolation runs for: its close is posted for that survey alone.
    std::atomic<int> m_runSurvey{0};
    HWND m_hwnd = NULL_HWND;
};

// The open survey's playback window; null without one.
CMagplayDlg* GetPlaybackDialog();
