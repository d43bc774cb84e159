#pragma once
// The man-over-board dialogs: the modal warning that confirms the emergency
// and the modeless rescue window that follows the boat every second.
// UI thread only.
#include <QDialog>

#include <string>

class IGpsFixSource;
class QLabel;
class QPushButton;
class QTimer;

// "TERMINATE MOB" asks it, and so does the program's end.
constexpr char kTerminateMobQuestion[] = "ARE YOU READY TO TERMINATE MOB OPERATION?";

class CMobWarningDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CMobWarningDlg(QWidget* parent = nullptr);
    QPushButton* OkButton() const { return m_ok; }
    QPushButton* AbortButton() const { return m_abort; }
    // What the operator must know before confirming (the position is an old
    // fix), in red above the buttons; none when empty.
    void SetNote(const std::string& text);
    QLabel* Note() const { return m_note; }

private:
    QPushButton* m_ok = nullptr;
    QPushButton* m_abort = nullptr;
    QLabel* m_note = nullptr;
};

// "LAST FIX OF hh:mm:ss (hh:mm:ss OLD)", or "(hh:mm:ss AHEAD OF THE CLOCK)":
// a fix's local time (in playback, of the recording) and age (ms); "LAST FIX
// (AGE UNKNOWN)" when the playback cannot tell when the fix was had.
std::string LastFixText(double fixTimeMs, double ageMs);

// Pictures of the warning (395, 397, 398) and the OK button's icon (396).
QImage MakeMobPicture(int id);

class CMobInProgressDlg : public QDialog
{
    Q_OBJECT
public:
    explicit CMobInProgressDlg(QWidget* parent = nullptr);
    ~CMobInProgressDlg() override;

    // Set by the caller before OnInitDialog.
    double mobLat = 0, mobLon = 0;
    double mobTime = 0; // ms since 1970: the time dropped
    // The fix the position dropped comes from and its age at the alarm (ms):
    // when it was not current the window says so, with its time.
    double mobFixTime = 0;
    double mobFixAge = 0;
    double boatLat = 0, boatLon = 0, boatTime = 0;
    double declination = 0;
    int haveDeclination = 0; // the field model knows the year
    IGpsFixSource* gps = nullptr;
    double distance = 0;
    double relativeBearing = 0;
    int stopLoggingAtEnd = 0;
    // The whole time one tick may wait for the GPS's fix lock: past it the
    // previous boat position stays, so a stuck lock cannot freeze the window.
    int fixBudgetMs = 900;

    // Texts of the position dropped, the four information-log lines (not in
    // playback), the declination and the 1-second timer; then the window shows.
    void OnInitDialog();
    // Raised in playback: an exercise on the recording, which ends with its
    // playback and never follows a live GPS.
    bool IsDemonstration() const { return m_demonstration; }
    // The played survey closes: the demonstration ends now, with no question,
    // while that survey is still open; the window goes once control is back
    // in the event loop (a box of its own may be up).
    void EndDemonstration();
    // One tick: the boat's newest fix and every text and colour; before the
    // first fix, and while no survey with a GPS is open, the boat reads
    // unknown; a fix that is not current is shown so, with its time. Neither
    // gives a distance or bearing.
    void UpdateDisplay();
    // "TERMINATE MOB": asks, and on Yes stops the timer and closes the window
    // (which then deletes itself and ends the emergency).
    void OnOK();

    // The text shown by a control (1423..1426, 1805..1812) and its colour
    // (0x00BBGGRR).
    std::string ControlText(int id) const;
    unsigned ControlColour(int id) const;
    QTimer* Timer() const { return m_timer; }

protected:
    // The open survey's first GPS, else null: a survey closed under the open
    // window takes its GPS with it, and one opened again brings its own. A
    // live rescue follows no played GPS.
    virtual IGpsFixSource* LiveGps() const;
    // Milliseconds of a clock that does not jump when the clock is set: the
    // time elapsed goes by it.
    virtual double SteadyMs() const;
    // The survey's heading (9999 when none is known) and its length unit.
    virtual double CurrentHeading() const;
    virtual int IsFeet() const;
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* Control(int id) const;
    void SetText(int id, const std::string& text, unsigned colour = 0);

    // Once only: the window's end, or the demonstration's before it.
    void EndEmergency();

    QTimer* m_timer = nullptr;
    bool m_closing = false;
    bool m_ended = false;
    bool m_demonstration = false;
    // The clock's time at the alarm and the steady clock's then: "now" for the
    // time elapsed is the first plus what the second has run since.
    double m_openedMs = 0, m_openedSteadyMs = 0;
    // A fix of the boat has been read from the live GPS: otherwise the boat's
    // position, the distance and the bearings read as not known.
    bool m_boatKnown = false;
};
