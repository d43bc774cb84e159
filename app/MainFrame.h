#pragma once
// The program's main window: menus, the MDI area of chart and map windows, the
// status bar with its ten information panes, the data bar, and the messages
// through which worker threads report failures.
#include "CommandIds.h"
#include "platform/WinTypes.h"
#include "platform/ui/UiSeams.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <ctime>
#include <functional>
#include <memory>
#include <map>
#include <vector>
#include <string>

class CDataBar;
class CDiskSpaceProbe;
class CVarnokApp;
class CVarnokView;
class CMapView;
class QAction;
class QLabel;
class QMdiArea;
class QTimer;

constexpr UINT AFX_IDW_STATUS_BAR = 59393;
constexpr UINT AFX_IDW_DATA_BAR = 59394;
constexpr UINT IDD_DATABAR = 145;

// Status pane string identifiers, in pane order after the prompt pane.
constexpr UINT ID_INDICATOR_DATE = 105;
constexpr UINT ID_INDICATOR_TIME = 106;
constexpr UINT ID_INDICATOR_LINE = 107;
constexpr UINT ID_INDICATOR_DISK = 108;
constexpr UINT ID_INDICATOR_MEM = 109;
constexpr UINT ID_INDICATOR_LON = 110;
constexpr UINT ID_INDICATOR_LAT = 111;
constexpr UINT ID_INDICATOR_PRINTING = 112;
constexpr UINT ID_INDICATOR_UNITS = 113;
constexpr UINT ID_INDICATOR_LOGGING = 114;
constexpr UINT ID_SEPARATOR = 0;

// Messages posted to the main frame by worker threads. A second parameter
// other than 0 is the number of the survey the message is for
// (CDeviceArray::GetSurveyNumber): once that survey is no longer the open one,
// the message is dropped.
constexpr UINT WM_DISK_WRITE_FAILED = WM_USER + 1;

// Pane texts, computed apart from the widgets.
std::string FormatPrintingPane(int mode, int minutes);
std::string FormatLinePane(bool haveSurvey, int line);
std::string FormatUnitsPane(int surveyUnits);
std::string FormatDatePane(time_t now);
std::string FormatTimePane(time_t now);
std::string FormatLoggingPane(bool logging);
std::string FormatMemPane(long long freeKb);
// Memory programs can still have, in kB, from a meminfo file: what the kernel
// reports as available (free memory plus what it would give back from its
// caches), or on kernels that do not report it free + buffers + page cache;
// 0 when the file cannot be read.
long long AvailableMemoryKb(const std::string& meminfoPath = "/proc/meminfo");
std::string FormatDiskPane(unsigned long long freeMb, const std::string& where);
// The folder whose file system the Disk pane reports: the survey path's own
// (nearest existing folder) for an absolute path, else the current folder.
std::string DiskPaneFolder(const std::string& surveyPath);
// The mount point that holds folder (what the pane names as the drive).
std::string MountPointOf(const std::string& folder);
// The chart printer's messages; empty for codes it does not know.
std::string ChartPrinterErrorText(WPARAM code);

class CMainFrame : public QMainWindow
{
    Q_OBJECT
public:
    CMainFrame();
    ~CMainFrame() override;

    // The one main frame while it exists.
    static CMainFrame* Instance();

    // Creates status bar, data bar, menus and the pane timer; FALSE on failure.
    BOOL LoadFrame();
    // The first start, with no placement stored: maximised on the work area of
    // the frame's screen, whose size is also the normal size but a margin.
    void ShowOnWorkArea();

    QMdiArea* MdiArea() const { return m_pMdiArea; }
    CDataBar* DataBar() const { return m_pDataBar; }
    QAction* CommandAction(UINT id) const;
    // The recent surveys of the File menu, made again each time it opens.
    void UpdateRecentFiles(QMenu* file);
    HWND GetSafeHwnd() const { return m_hWnd; }

    // Pane indices (position in the status bar, the prompt pane being 0).
    int m_nDatePane = 0, m_nTimePane = 0, m_nLinePane = 0, m_nDiskPane = 0, m_nMemPane = 0;
    int m_nLonPane = 0, m_nLatPane = 0, m_nPrintingPane = 0, m_nLoggingPane = 0, m_nUnitsPane = 0;

    // Pane i's text as shown (0 the prompt pane), and its identifier.
    std::string GetPaneText(int index) const;
    UINT GetPaneId(int index) const;
    int GetPaneCount() const;

    // Refreshes the panes now; the disk and memory panes only with
    // systemPanes (the one-second timer and commands ask for them).
    void UpdatePanes(bool systemPanes = true);
    // Panes and command states when the program goes idle (at most every
    // kIdleRefreshMs unless forced, as by the timer and after a command).
    void OnIdle(bool force);
    // The disk pane's file-system probe (tests count its questions).
    void SetDiskProbe(std::unique_ptr<CDiskSpaceProbe> probe);
    static constexpr int kIdleRefreshMs = 100;
    // The menu items' enabled and checked states from the update rules.
    void UpdateCommandChecks();
    // First and second coordinate into the Lon and Lat panes; "no pos" when invalid.
    void ShowStatusPosition(double first, double second, BOOL valid);

    // Worker-thread messages.
    void OnDiskWriteFailed();
    void OnChartPrinterError(WPARAM code);

    // Menu prompts in the prompt pane.
    void OnInitMenuPopup();
    void OnMenuSelect(UINT flags, bool menuInvolved);
    void OnMenuClosedLater();
    bool IsMenuBrowsing() const { return m_bMenuBrowsing != 0; }
    int GetSavedPromptWidth() const { return m_nSavedPane0Width; }

    // Commands.
    void OnViewDataBar();
    void OnViewLightBar();
    void OnViewStatusBar();
    void OnWindowNext();
    void OnAppExit();
    // The close handling; true when the frame may close.
    bool OnClose();
    bool HasClosed() const { return m_bClosed; }
    // A close nobody is there to answer (a termination signal): the close path
    // of the window's close box, with "autoclose"'s no questions. A dialog or
    // message box that is up, or comes up on the way, is answered as Cancel
    // would be (a message box by its default button), and the close is tried
    // again until the frame has closed.
    void CloseUnattended();
    // Closes the menu that is open or answers the dialog or message box that is
    // up, as an unattended close does; false when nothing was up.
    static bool AnswerWhatIsUp();
    bool IsClosingUnattended() const { return m_pUnattendedClose != nullptr; }

Q_SIGNALS:
    // The frame closed: the program ends.
    void FrameClosed();

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

    // Facts the panes show, overridable so they can be observed.
    virtual bool IsLoggingNow() const;
    virtual void SavePlacement();

private:
    struct Pane
    {
        UINT id;
        QLabel* label;
    };
    BOOL CreateStatusBar();
    struct MenuCommandDef
    {
        UINT id = 0; // 0: a separator
        const char* text = nullptr;
        const char* prompt = nullptr;
        const char* key = nullptr;
        std::function<void(CVarnokApp&)> handler;
    };
    void AddAppCommands(QMenu* menu, const std::vector<MenuCommandDef>& commands);
    // Runs an application command when its rule lets it through.
    void Dispatch(UINT id);
    // Hands a command to the chart view of the active window, if it is one.
    void RunChartViewCommand(int id);
    CVarnokView* ActiveChartView() const;
    CMapView* ActiveMapView() const;
    // Points the data bar at the display of the current chart or map window.
    void FeedDataBar();
    void CreateMenus();
    QAction* AddCommand(QMenu* menu, UINT id, const QString& text, const QString& prompt);
    void SetPaneText(int index, const std::string& text);
    void SetLoggingColour(bool logging);
    void HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
    void ContinueUnattendedClose();

    QMdiArea* m_pMdiArea = nullptr;
    CDataBar* m_pDataBar = nullptr;
    QTimer* m_pPaneTimer = nullptr;
    QTimer* m_pUnattendedClose = nullptr; // set once an unattended close began
    std::unique_ptr<CDiskSpaceProbe> m_diskProbe;
    QElapsedTimer m_idleClock;
    std::vector<Pane> m_panes;
    std::map<UINT, QAction*> m_commands;
    // The handlers of the application's commands, for menu items and for
    // commands posted to the window; an empty one: the command's window does
    // not exist yet.
    std::map<UINT, std::function<void(CVarnokApp&)>> m_handlers;
    QAction* m_pRecentSeparator = nullptr; // the recent surveys stand before it
    // Accelerators whose key is also a menu title's mnemonic: the key runs the command.
    std::map<int, QAction*> m_mnemonicAccelerators; // by combined key
    std::vector<std::pair<int, QAction*>> m_chartActions; // id 0: separator
    std::vector<std::pair<int, QAction*>> m_mapActions;   // the map window's, the same way
    HWND m_hWnd = NULL_HWND;

    // Prompt pane while a menu is browsed (width -1: nothing saved).
    UINT m_nSavedPane0Id = 0;
    UINT m_nSavedPane0Style = 0;
    int m_nSavedPane0Width = -1;
    int m_bMenuBrowsing = 0;
    bool m_bClosed = false;
    bool m_bInClose = false;
};
