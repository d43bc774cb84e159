/*
 * Edits the start-up and shut-down command lists with their termination and timing.
 * ExchangeToControls shows the members, and ExchangeFromControls checks the controls and stores
 * them when OK is pressed. Save writes a script straight from the controls and leaves the members
 * alone. Load goes the other way, into the members first and from there to the controls, so after
 * a load even a cancelled dialog has changed members. Callers must therefore go by the result of
 * DoModal.
 */
#include "SerialStartupCommands.h"

#include "platform/ui/DialogExchange.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <strings.h>

namespace {

// The combo box is filled in this order, so its index is also the index here. "Custom" has to stay
// last, since UpdateEnables recognises it as kTerminationCount - 1, and the count must match the
// table.
const char* const kTerminations[] = {"CRLF", "LF", "CR", "NONE", "Custom"};
constexpr int kTerminationCount = 5;

std::string ToText(const QString& s) { return EncodeCoreText(s); }
QString FromText(const std::string& s) { return DecodeCoreText(s); }

// One CR before each line break is dropped and empty lines are skipped, so "A\r\n\r\nB" gives "A"
// and "B". A line of blanks is not empty and is kept.
std::vector<std::string> NonEmptyLines(const QString& text)
{
    std::vector<std::string> lines;
    for (const QString& l : text.split('\n')) {
        QString t = l;
        if (t.endsWith('\r'))
            t.chop(1);
        if (!t.isEmpty())
            lines.push_back(ToText(t));
    }
    return lines;
}

// Every line gets a line break, the last one too. The empty piece this leaves at the end is
// dropped again by NonEmptyLines.
QString JoinLines(const std::vector<std::string>& lines)
{
    QString text;
    for (const std::string& l : lines)
        text += FromText(l) + "\n";
    return text;
}

// The number as shown, or the fallback when the edit holds none.
int ShownNumber(const QLineEdit* edit, int fallback)
{
    // toInt also clears ok for a number outside the range of int, such as 3000000000, so that
    // takes the fallback too.
    bool ok = false;
    const int v = edit->text().trimmed().toInt(&ok);
    return ok ? v : fallback;
}

} // namespace

// Compares only as many characters as the given text has, so an exact name can also match a longer
// one. The search order settles this: "CR" is compared with "LF", then matches "CR" at index 2,
// before "CRLF" at index 0 has its turn as the last one. "crlf" matches nothing until k is 5,
// which wraps to index 0. An empty text matches at once and gives 1.
int FindTerminationChoice(const std::string& termination)
{
    for (int k = 1; k <= kTerminationCount; ++k) {
        const int i = k % kTerminationCount;
        if (strncasecmp(kTerminations[i], termination.c_str(), termination.size()) == 0)
            return i;
    }
    return -1;
}

CSerialStartupCommands::CSerialStartupCommands(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Device start up commands");
    m_startupEdit = new QPlainTextEdit(this);
    m_shutdownEdit = new QPlainTextEdit(this);
    m_terminationList = new QComboBox(this);
    for (const char* t : kTerminations)
        m_terminationList->addItem(t);
    m_customEdit = new QLineEdit(this);
    m_commandIntervalEdit = new QLineEdit(this);
    m_charIntervalEdit = new QLineEdit(this);
    m_hexCheck = new QCheckBox("Commands in HEX (including termination)", this);
    m_terminalCheck = new QCheckBox("Show terminal", this);
    auto* save = new QPushButton("Save...", this);
    auto* load = new QPushButton("Load...", this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Startup lines to be send to device after connection:", this));
    layout->addWidget(m_startupEdit);
    layout->addWidget(new QLabel("Shut down commands to be send before disconnection:", this));
    layout->addWidget(m_shutdownEdit);
    auto* form = new QFormLayout;
    form->addRow("Command termination:", m_terminationList);
    form->addRow("Custom(HEX STRING):", m_customEdit);
    form->addRow("Command transmit interval, ms:", m_commandIntervalEdit);
    form->addRow("Character transmit interval, ms:", m_charIntervalEdit);
    layout->addLayout(form);
    layout->addWidget(m_hexCheck);
    auto* terminalRow = new QHBoxLayout;
    terminalRow->addWidget(m_terminalCheck);
    terminalRow->addWidget(new QLabel("on startup", this));
    terminalRow->addStretch();
    layout->addLayout(terminalRow);
    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(save);
    fileRow->addWidget(load);
    fileRow->addStretch();
    layout->addLayout(fileRow);
    layout->addWidget(buttons);

    connect(save, &QPushButton::clicked, this, &CSerialStartupCommands::OnSave);
    connect(load, &QPushButton::clicked, this, &CSerialStartupCommands::OnLoad);
    connect(buttons, &QDialogButtonBox::accepted, this, &CSerialStartupCommands::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_hexCheck, &QCheckBox::toggled, this, [this] { UpdateEnables(); });
    connect(m_terminationList, &QComboBox::currentIndexChanged, this, [this] { UpdateEnables(); });
}

void CSerialStartupCommands::ExchangeToControls()
{
    // A result of -1 leaves the combo box without a selection. ExchangeFromControls and
    // ScriptFromControls take that as a sign to keep the text in m_termination.
    m_terminationIndex = FindTerminationChoice(m_termination);
    m_startupEdit->setPlainText(JoinLines(m_startupCommands));
    m_shutdownEdit->setPlainText(JoinLines(m_shutdownCommands));
    m_terminationList->setCurrentIndex(m_terminationIndex);
    m_customEdit->setText(FromText(m_customTermination));
    m_commandIntervalEdit->setText(QString::number(m_commandIntervalMs));
    m_charIntervalEdit->setText(QString::number(m_charIntervalMs));
    m_hexCheck->setChecked(m_hexCommands != 0);
    m_terminalCheck->setChecked(m_showTerminal != 0);
    // Called here as well as from the signals, since these are sent only when a control really
    // changes.
    UpdateEnables();
}

bool CSerialStartupCommands::ExchangeFromControls()
{
    // Both numbers are read into locals first. If either is refused, the method returns before any
    // member is written, so the members never hold half of an edit.
    unsigned command = 0, character = 0;
    if (!ReadUnsigned(m_commandIntervalEdit, 10, 10000, command) ||
        !ReadUnsigned(m_charIntervalEdit, 0, 0xFFFFFFFFu, character))
        return false;
    m_startupCommands = NonEmptyLines(m_startupEdit->toPlainText());
    m_shutdownCommands = NonEmptyLines(m_shutdownEdit->toPlainText());
    m_terminationIndex = m_terminationList->currentIndex();
    // No choice (a loaded file named none of them) keeps the text as it was.
    if (m_terminationIndex >= 0)
        m_termination = kTerminations[m_terminationIndex];
    m_customTermination = ToText(m_customEdit->text());
    m_commandIntervalMs = command;
    m_charIntervalMs = character;
    m_hexCommands = m_hexCheck->isChecked() ? 1 : 0;
    m_showTerminal = m_terminalCheck->isChecked() ? 1 : 0;
    return true;
}

int CSerialStartupCommands::DoModal()
{
    ExchangeToControls();
    return exec() == QDialog::Accepted ? IDOK : IDCANCEL;
}

// A refused number leaves the dialog open with the user's text still in the controls.
void CSerialStartupCommands::accept()
{
    if (ExchangeFromControls())
        QDialog::accept();
}

// In hex mode the commands contain their own termination, so both termination controls are off.
// Otherwise the custom edit is open only while the last choice, "Custom", is selected.
void CSerialStartupCommands::UpdateEnables()
{
    const bool hex = m_hexCheck->isChecked();
    m_customEdit->setEnabled(!hex && m_terminationList->currentIndex() == kTerminationCount - 1);
    m_terminationList->setEnabled(!hex);
}

// Takes the controls as they stand, without the range check that OK makes: an interval of 5 goes
// into the script, while ExchangeFromControls asks for 10 to 10000. An edit without a number falls
// back to the member. The terminal check box is not part of the script.
StartupScript CSerialStartupCommands::ScriptFromControls()
{
    StartupScript s;
    const int choice = m_terminationList->currentIndex();
    s.termination = choice >= 0 ? kTerminations[choice] : m_termination;
    s.customTermination = ToText(m_customEdit->text());
    s.hexCommands = m_hexCheck->isChecked() ? 1 : 0;
    s.commandIntervalMs = ShownNumber(m_commandIntervalEdit, static_cast<int>(m_commandIntervalMs));
    s.charIntervalMs = ShownNumber(m_charIntervalEdit, static_cast<int>(m_charIntervalMs));
    s.startupCommands = NonEmptyLines(m_startupEdit->toPlainText());
    s.shutdownCommands = NonEmptyLines(m_shutdownEdit->toPlainText());
    return s;
}

// Saving stores nothing in the members, so Save followed by Cancel still discards the edits.
void CSerialStartupCommands::OnSave()
{
    std::string path = m_baseName + ".startup";
    if (!ChooseFile(true, path))
        return;
    if (!SaveStartupScript(path, ScriptFromControls()))
        AfxMessageBox("Can not write the start up commands file " + path, MB_ICONWARNING);
}

void CSerialStartupCommands::OnLoad()
{
    std::string path = m_baseName + ".startup";
    if (!ChooseFile(false, path))
        return;
    // The script starts out with the current members, so a setting that the loader does not touch
    // keeps its value. It does not start from the controls: edits not yet confirmed by OK are
    // overwritten after a successful load. When the loader returns 0, members and controls both
    // stay as they were.
    StartupScript s;
    s.termination = m_termination;
    s.customTermination = m_customTermination;
    s.hexCommands = m_hexCommands;
    s.commandIntervalMs = static_cast<int>(m_commandIntervalMs);
    s.charIntervalMs = static_cast<int>(m_charIntervalMs);
    s.startupCommands = m_startupCommands;
    s.shutdownCommands = m_shutdownCommands;
    if (LoadStartupScript(path, s) == 0)
        return;
    m_termination = s.termination;
    m_customTermination = s.customTermination;
    m_hexCommands = s.hexCommands;
    // Negative intervals become 0 before the cast. Without this, -5 would turn into 4294967291
    // where unsigned has 32 bits. The lower limit of 10 is applied only when OK is pressed.
    m_commandIntervalMs = static_cast<unsigned>(std::max(0, s.commandIntervalMs));
    m_charIntervalMs = static_cast<unsigned>(std::max(0, s.charIntervalMs));
    m_startupCommands = s.startupCommands;
    m_shutdownCommands = s.shutdownCommands;
    ExchangeToControls();
}

// The path goes in as the suggested name and comes out as the chosen one. On cancel it is left
// unchanged.
bool CSerialStartupCommands::ChooseFile(bool save, std::string& path)
{
    const QString filter = "startup files (*.startup);;All files (*.*)";
    QFileDialog dialog(this, QString(), FromText(path), filter);
    dialog.setDefaultSuffix("startup");
    dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving must accept a name that does not exist yet, while loading accepts only a file that
    // does.
    dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    path = ToText(dialog.selectedFiles().first());
    return true;
}
