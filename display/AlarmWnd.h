#pragma once
// The window of a device's data-flow alarm: the device's alias above up to
// three warning lines, refreshed every 100 ms while it shows, and an OK
// button. Windows of several alarms cascade.
#include "devices/Alarm.h"

#include <QDialog>
#include <QPointer>

class QLabel;
class QTimer;

class CAlarmWnd : public QDialog
{
    Q_OBJECT
public:
    CAlarmWnd(CAlarm* alarm, QWidget* parent);
    // The static texts 1202, 1203 and 1204.
    QString LineText(int i) const;
    // "Device: <alias>", empty for an alarm of no device.
    QString DeviceText() const;
    void ShowWarning(bool beep);
    void HideWarning();

    void accept() override;
    void reject() override;

private:
    void Refresh();
    // Whether it has no warning line to show.
    bool Bare() const;
    // Over the owner's centre, or the first step straight down from it that no
    // showing alarm window takes and that keeps off the windows it must leave
    // uncovered (a rescue window, a box or notice that waits).
    void PlaceCascaded();
    // Moves off such a window that came up over it, so both stay in sight,
    // and off a warning that opened before it: two that open at once are
    // placed before a window manager has framed either, so the later one may
    // only see where the earlier one's frame lies once both are up.
    void StayClear();

    CAlarm* m_alarm;
    QLabel* m_device;
    QLabel* m_lines[3];
    QTimer* m_refresh;
    // When it last opened, among the warnings: the later of two that meet moves.
    quint64 m_openedAs = 0;
    bool m_placedBare = false;
};

// The alarm's view: carries visibility to the UI thread and deletes the window
// with the alarm, unless its parent took it first.
class CAlarmView : public IAlarmView
{
public:
    CAlarmView(CAlarm* alarm, QWidget* parent);
    ~CAlarmView() override;
    void SetVisible(bool visible, bool beep) override;
    CAlarmWnd* GetWindow() const { return m_window; }

private:
    QPointer<CAlarmWnd> m_window;
};
