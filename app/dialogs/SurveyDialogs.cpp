/*
 * Builds and runs the modal and modeless windows used around starting, opening, loading and
 * protecting a survey. A caller fills the public fields, calls DoModal() and reads the fields back
 * after IDOK; the loading window has no DoModal() and is watched through its cancelled flag
 * instead. The button boxes lead to the virtual accept() and reject(), so each class decides there
 * whether the window may close and what is stored first. A refused file name or password leaves
 * its dialog open for another try.
 */
#include "SurveyDialogs.h"

#include "devices/SurveyPassword.h"
#include "platform/Paths.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/TextRoom.h"
#include "platform/ui/UiSeams.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

// Connects to QDialog's accept and reject, which are virtual: an override in the dialog, such as
// the name check or the cancelled flag, is what a click runs. The dialog owns the box as its
// child.
QDialogButtonBox* AddButtons(QDialog* dlg, QBoxLayout* layout, QDialogButtonBox::StandardButtons buttons)
{
    auto* box = new QDialogButtonBox(buttons, dlg);
    QObject::connect(box, &QDialogButtonBox::accepted, dlg, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
    layout->addWidget(box);
    return box;
}

QLineEdit* PasswordEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setEchoMode(QLineEdit::Password);
    edit->setObjectName(name);
    return edit;
}

// Turns Qt's exec() result into the Windows code callers compare with. Everything but Accepted, so
// also Escape and the title bar's close button, becomes IDCANCEL.
int Result(int code) { return code == QDialog::Accepted ? IDOK : IDCANCEL; }

} // namespace

// --- CMyFileDialog

CMyFileDialog::CMyFileDialog(BOOL openFileDialog, const std::string& defaultExtension, const std::string& fileName,
                             const std::string& filter, QWidget* parent)
    : QFileDialog(parent), m_strDefaultExtension(defaultExtension), m_bOpenFileDialog(openFileDialog)
{
    // Our own dialog, so the name check runs before it closes.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(openFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    setFileMode(openFileDialog ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // Qt's overwrite question is switched off because accept() refuses a taken name itself; with
    // both, the operator could say yes to Qt and still be turned down.
    setOption(QFileDialog::DontConfirmOverwrite, true);
    // Qt adds this suffix to a typed name that has none, so selectedFiles() in accept() can
    // already carry the extension.
    setDefaultSuffix(QString::fromStdString(defaultExtension));
    setNameFilter(QString::fromStdString(filter));
    if (!fileName.empty())
        selectFile(QString::fromStdString(fileName));
}

int CMyFileDialog::DoModal() { return Result(exec()); }

// Tests the name both as given and with the extension added, since either file would clash. With
// the extension "abc", the path "run1" is refused if "run1.abc" or "run1" exists.
bool CMyFileDialog::OnFileNameOK(const std::string& path)
{
    if (FileExists(path + "." + m_strDefaultExtension) || FileExists(path)) {
        AfxMessageBox("File Already Exist.\nChoose a different file name for the survey");
        return false;
    }
    return true;
}

void CMyFileDialog::accept()
{
    const QStringList files = selectedFiles();
    if (files.isEmpty())
        return;
    const std::string path = files.front().toStdString();
    // Opening needs an existing file, so the check is for saving alone. A refused name returns
    // before the base class runs, which keeps the dialog open.
    if (!m_bOpenFileDialog && !OnFileNameOK(path))
        return;
    // Stored before the base class decides, and QFileDialog may still stay open, for example to
    // enter a folder. Read GetPathName() only after DoModal() gave IDOK.
    m_strPathName = path;
    QFileDialog::accept();
}

// --- CNewSurveyDlg

CNewSurveyDlg::CNewSurveyDlg(QWidget* parent) : QDialog(parent), m_group(new QButtonGroup(this))
{
    setWindowTitle("Start New Survey");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("What configuration do you want to use?", this));
    const char* texts[4] = {"Same hardware setting as last survey", "Hardware setting of other survey ",
                            "Hardware setting of other survey with device Port and Rate adjustment",
                            "No preconfigured Hardware (New hardware or Problem with existing settings)"};
    // The button's id in the group is its index here, and accept() returns that id as m_nChoice.
    // Reordering the texts therefore changes the meaning of the stored choice.
    for (int i = 0; i < 4; ++i) {
        m_radios[i] = new QRadioButton(texts[i], this);
        m_group->addButton(m_radios[i], i);
        layout->addWidget(m_radios[i]);
    }
    AddButtons(this, layout, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

int CNewSurveyDlg::DoModal()
{
    // The range test lets the initial -1 open the dialog with no button checked and keeps the
    // array index valid.
    if (m_nChoice >= 0 && m_nChoice < 4)
        m_radios[m_nChoice]->setChecked(true);
    return Result(exec());
}

void CNewSurveyDlg::accept()
{
    // checkedId() is -1 when no button is checked, so IDOK can come with m_nChoice at -1.
    m_nChoice = m_group->checkedId();
    QDialog::accept();
}

// --- COpenFileAsDlg

COpenFileAsDlg::COpenFileAsDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Open Varnok Project file");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(this);
    icon->setObjectName("programIcon");
    icon->setPixmap(QApplication::windowIcon().pixmap(32, 32));
    top->addWidget(icon);
    top->addWidget(new QLabel("You are about to open Varnok \"Tervanik\" survey file:", this), 1);
    layout->addLayout(top);
    m_pathEdit = new QLineEdit(this);
    m_pathEdit->setReadOnly(true);
    layout->addWidget(m_pathEdit);
    layout->addWidget(new QLabel("How to use existing Survey file?", this));
    // Neither button is checked here, and m_nChoice starts at 1. OK without a click therefore
    // returns the value the caller left there, by default the new survey.
    m_continue = new QRadioButton("Continue selected survey.", this);
    m_newSurvey = new QRadioButton("Start a new survey with the same", this);
    layout->addWidget(m_continue);
    layout->addWidget(m_newSurvey);
    // Finishes the sentence begun by the text of the second radio button.
    layout->addWidget(new QLabel("hardware setting as selected survey.", this));
    // The choice follows clicks only.
    connect(m_continue, &QRadioButton::clicked, this, [this] { m_nChoice = 0; });
    connect(m_newSurvey, &QRadioButton::clicked, this, [this] { m_nChoice = 1; });
    AddButtons(this, layout, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

int COpenFileAsDlg::DoModal()
{
    // The path is put in at run time, so m_strPath must be set before this call.
    m_pathEdit->setText(DecodeCoreText(m_strPath));
    return Result(exec());
}

// --- CLoadSurvey

CLoadSurvey::CLoadSurvey(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Loading survey log files");
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Please wait... Loading and sorting survey files...", this));
    AddButtons(this, layout, QDialogButtonBox::Cancel);
    // Installed on the application, so the filter sees the events of all its objects in this
    // thread. Qt drops the filter when this window is destroyed, which gives the other windows
    // their input back.
    qApp->installEventFilter(this);
}

bool CLoadSurvey::eventFilter(QObject* watched, QEvent* e)
{
    switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel: {
        // the loading loop lets events through for this window's Cancel only
        auto* widget = qobject_cast<QWidget*>(watched);
        // Returning true ends the event here. Receivers that are not widgets pass, as do other
        // kinds of event such as painting and timers, so windows still redraw during loading.
        if (widget && widget->window() != this)
            return true;
        break;
    }
    default:
        break;
    }
    return QDialog::eventFilter(watched, e);
}

// --- CPasswordCfg

CPasswordCfg::CPasswordCfg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Survey passord");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_passwordEdit = PasswordEdit(this, "1216");
    m_repeatEdit = PasswordEdit(this, "1217");
    form->addRow("Password:", m_passwordEdit);
    form->addRow("Re-type:", m_repeatEdit);
    layout->addLayout(form);
    // There is no Cancel button, but Escape or closing the window still rejects and gives
    // IDCANCEL.
    AddButtons(this, layout, QDialogButtonBox::Ok);
    ReserveTitleRoom(this);
}

int CPasswordCfg::DoModal() { return Result(exec()); }

void CPasswordCfg::accept()
{
    // Both members are overwritten before the comparison, so they also hold the texts of a failed
    // try; use them only after IDOK. Two empty texts count as equal.
    m_strPassword = m_passwordEdit->text().toStdString();
    m_strRepeat = m_repeatEdit->text().toStdString();
    if (m_strPassword == m_strRepeat)
        QDialog::accept();
}

// --- CPasswordProtect

CPasswordProtect::CPasswordProtect(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Password protection");
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    m_passwordEdit = PasswordEdit(this, "1216");
    form->addRow("Enter password:", m_passwordEdit);
    layout->addLayout(form);
    AddButtons(this, layout, QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
}

int CPasswordProtect::DoModal() { return Result(exec()); }

void CPasswordProtect::accept()
{
    m_strTyped = m_passwordEdit->text().toStdString();
    // m_strExpected has to be filled before DoModal(), as the typed text is checked against it on
    // each OK. A mismatch shows the message and leaves the dialog open.
    if (CheckSurveyPassword(m_strTyped, m_strExpected)) {
        QDialog::accept();
        return;
    }
    AfxMessageBox("Wrong password. Try again.", MB_ICONEXCLAMATION | MB_OK);
}
