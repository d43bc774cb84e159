#pragma once
// The modeless window of a T76/T64 conversation: the lines exchanged with
// the instrument and a Cancel that asks for the instrument to run again.
// The widget lives on the UI thread; MakeT76MessageWindow gives any thread a
// handle whose calls are queued to it, so a typing thread never waits for
// the UI (which may itself be waiting for that thread's lock).
#include "magnetometers/T76Mag.h"

#include <QDialog>
#include <QPointer>

#include <atomic>
#include <memory>
#include <string>

class QPlainTextEdit;
class QPushButton;

class CT76MsgDlg : public QDialog
{
public:
    // Disables the owner while the window is open.
    explicit CT76MsgDlg(QWidget* owner, bool stayOnTop = false);
    ~CT76MsgDlg() override;
    // Raw text is appended as it stands; other text only before a cancel,
    // cut at its time stamp and ended with CR LF. The cancelled flag.
    int AddText(const std::string& text, int raw);
    void OnCancel();
    void ReenableOwner();
    int IsCancelled() const { return m_cancelled->load(); }
    // The handle of another thread reads the same flag.
    void ShareCancelFlag(std::shared_ptr<std::atomic<int>> flag) { m_cancelled = std::move(flag); }
    std::string GetText() const { return m_text; }

    QPlainTextEdit* m_edit;
    QPushButton* m_cancelButton;

protected:
    // While the owner is held back, a command key given to it or to this
    // window is not carried out: the operator is told so here.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The first close cancels; the window goes when its user closes it again.
    void reject() override
    {
        if (IsCancelled())
            QDialog::reject();
        else
            OnCancel();
    }

private:
    std::string m_text;
    std::shared_ptr<std::atomic<int>> m_cancelled = std::make_shared<std::atomic<int>>(0);
    QPointer<QWidget> m_owner;
    bool m_disabledOwner = false;
};

// A window made on the UI thread, owned by the active window; callable from any thread.
IT76MessageWindow* MakeT76MessageWindow(bool stayOnTop);

// The set-up dialogue's runner (the UI thread waits in a local event loop
// while the dialogue runs on its own thread) and its depth calibration dialog.
void InstallT76Dialogue();
