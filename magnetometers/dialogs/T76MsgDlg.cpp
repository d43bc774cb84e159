#include "T76MsgDlg.h"

#include "magnetometers/T76Menu.h"
#include "magnetometers/dialogs/AutoCalibDlg.h"
#include "platform/ui/QueuedCall.h"
#include "platform/ui/UiSeams.h"

#include <QEventLoop>
#include <thread>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QRegularExpression>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>

CT76MsgDlg::CT76MsgDlg(QWidget* owner, bool stayOnTop) : QDialog(nullptr), m_owner(owner)
{
    setWindowTitle("T76 / T64 messages ");
    setModal(false);
    if (stayOnTop)
        setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Device messages:", this));
    m_edit = new QPlainTextEdit(this);
    m_edit->setReadOnly(true);
    layout->addWidget(m_edit);
    m_cancelButton = new QPushButton("Cancel", this);
    layout->addWidget(m_cancelButton);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { OnCancel(); });
    resize(480, 320);
    if (m_owner && m_owner->isEnabled()) {
        m_owner->setEnabled(false);
        m_disabledOwner = true;
        qApp->installEventFilter(this);
    }
    // Owned by the window it holds back: a window manager keeps it in front
    // of that window, also when a question asked over both brings the
    // window up.
    if (m_owner) {
        winId();
        m_owner->window()->winId();
        windowHandle()->setTransientParent(m_owner->window()->windowHandle());
    }
}

CT76MsgDlg::~CT76MsgDlg()
{
    ReenableOwner();
}

void CT76MsgDlg::ReenableOwner()
{
    if (m_disabledOwner && m_owner)
        m_owner->setEnabled(true);
    if (m_disabledOwner)
        qApp->removeEventFilter(this);
    m_disabledOwner = false;
}

bool CT76MsgDlg::eventFilter(QObject* watched, QEvent* event)
{
    // A disabled window drops its keys without a word, and this window has no
    // commands: an operator who pressed one, perhaps as the window opened,
    // would believe it done.
    if (event->type() != QEvent::KeyPress || !m_disabledOwner || !m_owner)
        return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    QWidget* held = m_owner->window();
    if (!widget || (widget->window() != this && widget->window() != held))
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(key->keyCombination());
    for (QAction* action : held->findChildren<QAction*>()) {
        if (!action->shortcuts().contains(pressed))
            continue;
        // A command not available anyway does nothing, held back or not.
        if (action->isEnabled() && !key->isAutoRepeat()) {
            QString name = action->text();
            name.remove(QRegularExpression(QStringLiteral("&(?!&)")));
            AddText("\r\n *** " + name.toStdString() + " (" +
                        pressed.toString(QKeySequence::NativeText).toStdString() +
                        ") was not carried out: the main window takes no command while the magnetometer is being "
                        "set. Give it again once this window has closed. ***\r\n",
                    1);
            QApplication::beep();
            raise();
        }
        return true;
    }
    return false;
}

int CT76MsgDlg::AddText(const std::string& text, int raw)
{
    if (raw)
        m_text += text;
    else if (!IsCancelled()) {
        // Lines of the running instrument keep their own line end.
        std::string line = CutT76TimeStamp(text);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        m_text += line + "\r\n";
    }
    m_edit->setPlainText(QString::fromStdString(m_text));
    m_edit->verticalScrollBar()->setValue(m_edit->verticalScrollBar()->maximum());
    return IsCancelled();
}

void CT76MsgDlg::OnCancel()
{
    if (IsCancelled())
        return;
    AddText("\r\n *** Operation cancelled. Please wait to restore running mode ***\r\n", 1);
    m_cancelled->store(1);
}

namespace {

// Every call is queued to the UI thread; the cancel flag is shared.
class CQueuedT76Window : public IT76MessageWindow
{
public:
    explicit CQueuedT76Window(bool stayOnTop)
    {
        auto dlg = m_dlg;
        auto flag = m_cancelled;
        Post([dlg, flag, stayOnTop] {
            auto* w = new CT76MsgDlg(QApplication::activeWindow(), stayOnTop);
            w->setAttribute(Qt::WA_DeleteOnClose);
            *dlg = w;
            w->ShareCancelFlag(flag);
            w->show();
        });
    }
    int AddText(const std::string& text, int raw) override
    {
        auto dlg = m_dlg;
        Post([dlg, text, raw] {
            if (*dlg)
                (*dlg)->AddText(text, raw);
        });
        return IsCancelled();
    }
    int IsCancelled() override { return m_cancelled->load(); }
    void Close() override
    {
        auto dlg = m_dlg;
        Post([dlg] {
            if (*dlg) {
                (*dlg)->ReenableOwner();
                (*dlg)->hide();
                (*dlg)->deleteLater();
            }
        });
        delete this;
    }

private:
    static void Post(std::function<void()> fn)
    {
        PostQueuedCall(qApp, std::move(fn));
    }
    std::shared_ptr<QPointer<CT76MsgDlg>> m_dlg = std::make_shared<QPointer<CT76MsgDlg>>();
    std::shared_ptr<std::atomic<int>> m_cancelled = std::make_shared<std::atomic<int>>(0);
};

} // namespace

IT76MessageWindow* MakeT76MessageWindow(bool stayOnTop)
{
    return new CQueuedT76Window(stayOnTop);
}

void InstallT76Dialogue()
{
    SetT76DialogueRunner([](const std::function<int()>& dialogue) {
        if (!qApp || !IsUiThread())
            return dialogue();
        // The dialogue waits for its instrument for up to minutes; the windows
        // stay alive meanwhile (the main window itself is disabled by the
        // message window, so nothing else starts from it).
        int result = 0;
        QEventLoop loop;
        std::thread worker([&] {
            result = dialogue();
            PostQueuedCall(&loop, [&loop] { loop.quit(); });
        });
        loop.exec();
        worker.join();
        return result;
    });
    SetT76DepthCalibrationDialog([](T76DepthCalibration& calibration) {
        int answer = IDCANCEL;
        RunOnUiThread([&] {
            CAutoCalibDlg dlg(QApplication::activeWindow());
            dlg.m_title = "T64 depth calibration";
            dlg.m_lineReader = calibration.readLine;
            dlg.m_fieldNumber = calibration.fieldNumber;
            dlg.m_valueMultiplier = calibration.multiplier;
            answer = dlg.DoModal();
            if (answer == IDOK) {
                calibration.scale = dlg.m_scale;
                calibration.bias = dlg.m_bias;
            }
        });
        return answer;
    });
}
