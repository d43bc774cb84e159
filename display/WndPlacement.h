#pragma once
// A window's placement (show state, minimised and maximised positions, normal
// rectangle) so that windows reopen where the user left them: kept in the
// settings file (the main frame's "WNDPOS") and in the survey archive.
// A placement is applied only when its normal rectangle meets the primary screen.
#include "platform/Object.h"
#include "platform/WinTypes.h"

#include <string>

class CArchive;
class QWidget;

// Show commands of a placement record.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_MINIMIZE = 6;
constexpr int SW_SHOWMINNOACTIVE = 7;
constexpr int SW_RESTORE = 9;
constexpr int WPF_RESTORETOMAXIMIZED = 2;

struct WndPoint
{
    LONG x = 0;
    LONG y = 0;
};

struct WndRect
{
    LONG left = 0;
    LONG top = 0;
    LONG right = 0;
    LONG bottom = 0;
};

// The placement record (the system's WINDOWPLACEMENT layout, 44 bytes).
struct WindowPlacementRecord
{
    int length = 44;
    int flags = 0;
    int showCmd = 0;
    WndPoint ptMinPosition;
    WndPoint ptMaxPosition;
    WndRect rcNormalPosition;
};

// The placement's archive record: the 44 bytes of the record as they stand,
// no version. Storing on a loading archive (or the reverse) and a short record
// raise CArchiveException.
void StoreWndPlacement(CArchive& ar, const WindowPlacementRecord& wp);
void LoadWndPlacement(CArchive& ar, WindowPlacementRecord& wp);

class CWndPlacement : public CObject
{
    DECLARE_SERIAL(CWndPlacement)

public:
    CWndPlacement() = default;

    // The archive record (StoreWndPlacement / LoadWndPlacement).
    void Serialize(CArchive& ar) override;

    // Takes the window's current placement (length := 44 first).
    void Store(const QWidget* window);
    // Applies the placement when its normal rectangle meets the primary screen: 1; else the
    // window stays as it is: 0.
    int RestoreIfOnScreen(QWidget* window) const;
    // The ten integer keys of a settings section; a missing key keeps the field.
    void ReadProfile(const std::string& section);
    // False, with errno, when the settings file could not be written.
    bool WriteProfile(const std::string& section) const;
    // ReadProfile, then RestoreIfOnScreen: 1 when applied (0 also when nothing is stored).
    int RestoreFromProfile(const std::string& section, QWidget* window);
    // Store, then WriteProfile.
    bool SaveToProfile(const std::string& section, const QWidget* window);

    // Whether the normal rectangle meets the primary screen.
    bool IsOnScreen() const;

    WindowPlacementRecord m_wp;
};

// A view inside an MDI document frame (the chart and map views) and that
// frame: whether there is one, the title on both, the view's screen rectangle
// and the frame's placement (false, or 0, without a frame).
bool ViewHasDocumentFrame(const QWidget* view);
void SetViewAndFrameTitle(QWidget* view, const std::string& title);
WndRect ViewScreenRect(const QWidget* view);
bool GetDocumentFramePlacement(const QWidget* view, WindowPlacementRecord& placement);
// A restored placement that reaches outside the MDI area is moved (and, when
// larger, shrunk) inside it.
int ApplyDocumentFramePlacement(QWidget* view, const WindowPlacementRecord& placement);
// Moves an MDI child into its area's visible part, shrinking it to fit.
void KeepInsideMdiArea(QWidget* frame);
