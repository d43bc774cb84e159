/*
 * Shows the bytes a device link receives and sends commands, or single keys, back to it. The link
 * calls TerminalTap, which finds the dialog by number and lets TakeReceived queue a copy and post
 * a message. OnReceived then empties the queue, AppendBlock formats the bytes into m_display, and
 * Render shows that text. Only the queue and its flags are shared with the reader, under
 * m_queueLock, while m_closing is read without it. RemoveTap has to run before the dialog goes
 * away, and closing, DoModal and the destructor all call it.
 */
#include "TerminalDlg.h"

#include "devices/links/Connection.h"
#include "devices/SerialDevice.h"
#include "platform/File.h"
#include "platform/ui/StringDecode.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <map>

namespace {

// The order is that of the combo box, whose index is used to look up the name. ExchangeToControls
// counts on five entries.
const char* const kTerminations[] = {"CRLF", "LFCR", "LF", "CR", "NONE"};

// Taps by registration number: the reader may still hold a number after the
// dialog removed its tap, and then finds nothing.
std::mutex g_tapRegistryLock;
std::map<std::uint64_t, CTerminalDlg*> g_tapRegistry;
// Starts at 1 because an m_tapId of 0 means that no tap is installed. Numbers are not handed out
// again, so a late call cannot reach a dialog opened afterwards.
std::uint64_t g_nextTapId = 1;

// The user pointer carries a registration number, not an address. The registry lock is held during
// TakeReceived, so the erase in RemoveTap waits for a running call, and the dialog cannot be
// destroyed under it. Locks are taken in the order registry, then queue; keep to it to avoid a
// deadlock.
void TerminalTap(void* user, const char* bytes, int count)
{
    const auto id = reinterpret_cast<std::uintptr_t>(user);
    std::lock_guard lock(g_tapRegistryLock);
    auto it = g_tapRegistry.find(id);
    if (it != g_tapRegistry.end())
        it->second->TakeReceived(bytes, count);
}

double WallClockMs()
{
    using namespace std::chrono;
    return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Gives two upper-case digits, so 10 becomes "0A". Callers cast to unsigned char first, which
// keeps bytes from 128 up from turning negative.
std::string Hex2(unsigned char b)
{
    char buf[4];
    std::snprintf(buf, sizeof buf, "%2.2X", b);
    return buf;
}

bool EndsWithCrLf(const std::string& s) { return s.size() >= 2 && s[s.size() - 2] == '\r' && s.back() == '\n'; }

} // namespace

// In text format the checksum is the XOR of all characters after the "$". For "A1" that is 0x41 ^
// 0x31 = 0x70, so "$A1*70" is sent, and an empty command gives "$*00". In hex format addChecksum
// has no effect. The termination is added in both formats, after the checksum, and "NONE" or an
// unknown name adds nothing.
std::string BuildTerminalCommand(const std::string& command, int hexFormat, int addChecksum,
                                 const std::string& termination)
{
    std::string end;
    if (termination == "CRLF")
        end = "\r\n";
    else if (termination == "LF")
        end = "\n";
    else if (termination == "CR")
        end = "\r";
    else if (termination == "LFCR")
        end = "\n\r";
    std::string out;
    if (hexFormat) {
        ParseTermination(command, out);
    } else {
        out = addChecksum ? "$" + command : command;
        if (addChecksum && !out.empty() && out[0] == '$') {
            unsigned char sum = 0;
            for (std::size_t i = 1; i < out.size(); ++i)
                sum ^= static_cast<unsigned char>(out[i]);
            out += "*" + Hex2(sum);
        }
    }
    return out + end;
}

CTerminalDlg::CTerminalDlg(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("Terminal");
    m_clock = WallClockMs;
    m_deviceLabel = new QLabel(this);
    m_displayEdit = new QPlainTextEdit(this);
    m_displayEdit->setReadOnly(true);
    m_displayEdit->setFont(QFont("Courier New"));
    m_displayEdit->setMinimumSize(520, 260);
    m_hexCheck = new QCheckBox("Show data in hex", this);
    m_freezeCheck = new QCheckBox("Freeze output to save data", this);
    auto* clear = new QPushButton("Clear", this);
    m_saveButton = new QPushButton("Save...", this);
    m_formatList = new QComboBox(this);
    m_formatList->addItems({"ASCII", "HEX"});
    m_commandEdit = new QLineEdit(this);
    m_terminationList = new QComboBox(this);
    for (const char* t : kTerminations)
        m_terminationList->addItem(t);
    m_sendButton = new QPushButton("Send", this);
    m_checksumCheck = new QCheckBox("Add $ and checksum *XX", this);
    m_sentEdit = new QLineEdit(this);
    m_sentEdit->setReadOnly(true);
    m_typeCheck = new QCheckBox("Send chars as you type", this);
    m_rateLabel = new QLabel("N/A", this);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    auto* close = new QPushButton("Close", this);

    auto* layout = new QVBoxLayout(this);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("Device name:", this));
    nameRow->addWidget(m_deviceLabel, 1);
    layout->addLayout(nameRow);
    layout->addWidget(m_displayEdit, 1);
    auto* viewRow = new QHBoxLayout;
    viewRow->addWidget(m_hexCheck);
    viewRow->addWidget(m_freezeCheck);
    viewRow->addWidget(clear);
    viewRow->addWidget(m_saveButton);
    viewRow->addStretch();
    viewRow->addWidget(new QLabel("Esimated rate, Hz:", this));
    viewRow->addWidget(m_rateLabel);
    layout->addLayout(viewRow);
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Command:", this), 0, 0);
    grid->addWidget(m_formatList, 0, 1);
    grid->addWidget(m_commandEdit, 0, 2);
    grid->addWidget(m_sendButton, 0, 3);
    grid->addWidget(new QLabel("Termination:", this), 1, 0);
    grid->addWidget(m_terminationList, 1, 1);
    grid->addWidget(m_checksumCheck, 1, 2);
    grid->addWidget(new QLabel("Command sent:", this), 2, 0);
    grid->addWidget(m_sentEdit, 2, 1, 1, 3);
    layout->addLayout(grid);
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_typeCheck);
    bottom->addStretch();
    bottom->addWidget(ok);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    connect(clear, &QPushButton::clicked, this, &CTerminalDlg::OnClear);
    connect(m_saveButton, &QPushButton::clicked, this, &CTerminalDlg::OnSave);
    connect(m_sendButton, &QPushButton::clicked, this, &CTerminalDlg::OnSend);
    // These connections use clicked and activated, which only the user's actions send. With
    // toggled, the setChecked calls in ExchangeToControls would run OnHexDisplay and wipe the
    // display.
    connect(m_hexCheck, &QCheckBox::clicked, this, &CTerminalDlg::OnHexDisplay);
    connect(m_freezeCheck, &QCheckBox::clicked, this, &CTerminalDlg::OnFreeze);
    connect(m_typeCheck, &QCheckBox::clicked, this, [this] {
        ExchangeFromControls();
        UpdateEnables();
    });
    connect(m_formatList, &QComboBox::activated, this, [this] {
        ExchangeFromControls();
        UpdateEnables();
    });
    // OK does not close the dialog. It only sends a CR, and only while keys are sent as typed.
    connect(ok, &QPushButton::clicked, this, [this] {
        if (m_typeThrough && m_link)
            m_link->Write("\r", 1);
    });
    connect(close, &QPushButton::clicked, this, &CTerminalDlg::OnClose);

    // The handle has to exist before a tap is installed, since TakeReceived posts to it. The
    // message carries no data; the bytes wait in m_queue.
    m_hwnd = RegisterMessageTarget([this](UINT msg, WPARAM, LPARAM) {
        if (msg == WM_TERMINAL_RECEIVED)
            OnReceived();
    });
    UpdateEnables();
}

// The tap goes first, so that the reader can no longer post to m_hwnd once it is unregistered.
// After an earlier RemoveTap the second call finds m_tapId 0 and returns early.
CTerminalDlg::~CTerminalDlg()
{
    RemoveTap();
    UnregisterMessageTarget(m_hwnd);
}

// Does nothing without a link or when a tap is already installed. The number is entered in the
// registry before the link learns of it; the other way round, bytes arriving in between would find
// no dialog and be lost.
void CTerminalDlg::InstallTap()
{
    if (!m_link || m_tapId)
        return;
    {
        std::lock_guard lock(g_tapRegistryLock);
        m_tapId = g_nextTapId++;
        g_tapRegistry[m_tapId] = this;
    }
    m_link->SetRawTap(reinterpret_cast<void*>(static_cast<std::uintptr_t>(m_tapId)), TerminalTap);
}

// m_closing is set first, even when no tap is installed, so that TakeReceived and AppendBlock
// refuse further data at once. SetRawTap is called without the registry lock, which lets a
// TerminalTap call already under way get that lock and finish.
void CTerminalDlg::RemoveTap()
{
    m_closing = 1;
    if (!m_tapId)
        return;
    if (m_link)
        m_link->SetRawTap(nullptr, nullptr);
    std::lock_guard lock(g_tapRegistryLock);
    g_tapRegistry.erase(m_tapId);
    m_tapId = 0;
}

// Called through the tap, so it touches no control. At most m_copyLimit bytes of a block are
// copied and the rest is dropped. Returns the number of bytes taken, which is 0 when closing, for
// an empty block or when the queue is full.
int CTerminalDlg::TakeReceived(const char* bytes, int count)
{
    if (m_closing.load() || count <= 0)
        return 0;
    const int n = std::min(count, m_copyLimit);
    bool post = false;
    {
        std::lock_guard lock(m_queueLock);
        // A block that does not fit is dropped whole. This bounds the memory used while the UI
        // thread is busy.
        if (m_queuedBytes + static_cast<std::size_t>(n) > kMaxQueued)
            return 0;
        m_queue.emplace_back(bytes, static_cast<std::size_t>(n));
        m_queuedBytes += static_cast<std::size_t>(n);
        // Only the first block after a drain posts a message. Later ones join the queue and are
        // picked up by the same OnReceived.
        post = !m_posted;
        m_posted = true;
    }
    if (post)
        PostMessage(m_hwnd, WM_TERMINAL_RECEIVED, static_cast<WPARAM>(n));
    return n;
}

void CTerminalDlg::OnReceived()
{
    // Swapping the queue out keeps the lock short, as formatting happens after it is released.
    // m_posted is cleared under the same lock, so a block that arrives just afterwards posts anew
    // instead of being stranded.
    std::deque<std::string> blocks;
    {
        std::lock_guard lock(m_queueLock);
        blocks.swap(m_queue);
        m_queuedBytes = 0;
        m_posted = false;
    }
    // The blocks have already left the queue here, so data received while frozen are discarded and
    // do not appear after unfreezing.
    if (m_closing.load() || m_frozen)
        return;
    bool changed = false;
    for (const std::string& b : blocks)
        changed = AppendBlock(b) || changed;
    if (changed)
        Render();
}

void CTerminalDlg::ShowBlock(const std::string& received)
{
    if (AppendBlock(received))
        Render();
}

// Returns true when m_display has changed and needs a Render.
bool CTerminalDlg::AppendBlock(const std::string& received)
{
    if (received.empty() || m_frozen || m_closing.load())
        return false;
    std::string_view bytes = received;
    if (m_typeThrough) {
        // OnTypedChar has already shown the typed characters, so their echo is cut from the front
        // of the block. With "ab" pending, "ab\r\n" leaves "\r\n". A pending character that does
        // not match is given up: "b" alone drops the "a" and then matches, while "xyz" uses up
        // both and is shown in full.
        std::size_t used = 0;
        while (!m_typedChars.empty() && used < bytes.size()) {
            if (m_typedChars.front() == bytes[used])
                ++used;
            m_typedChars.pop_front();
        }
        if (used == bytes.size())
            return false;
        bytes.remove_prefix(used);
    }

    // Trimming comes before the new text is added, so the display may exceed the limit by a block.
    // The cut falls after the last line break within the excess: with 1050 characters, a limit of
    // 1000 and a line break at 39, the first 40 go and 1010 remain, beginning with a whole line.
    if (static_cast<int>(m_display.size()) > m_maxDisplay) {
        const std::size_t p = m_display.size() - static_cast<std::size_t>(m_maxDisplay);
        const std::size_t lineBreak = m_display.rfind('\n', p == 0 ? 0 : p - 1);
        // A display without any line start before the cut is cut at the
        // character itself, so a stream without line ends cannot grow forever.
        const std::size_t cut = lineBreak == std::string::npos ? p : lineBreak + 1;
        m_display.erase(0, cut);
    }
    const std::size_t e = m_display.size();

    std::string text;
    if (m_hexDisplay) {
        m_rateText = "N/A";
        const std::size_t b = e == 0 ? 2 : e;
        for (char c : bytes) {
            text += Hex2(static_cast<unsigned char>(c));
            text += (b + text.size() + 2) % static_cast<std::size_t>(m_hexLineWidth) == 0 ? "\r\n" : " ";
        }
    } else {
        // The first character of a line end writes CR LF, and one directly after it is added as it
        // is. "A\r\nB" is thus stored as "A\r\n\nB", and Render drops the lone LF, which leaves a
        // single break.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            const bool lineEnd = c == static_cast<char>(m_lineEnd) || c == '\r' || c == '\n';
            if (!lineEnd) {
                text += c;
                m_endedInBreak = 0;
                continue;
            }
            // Counted before the skip below, so a CR that adds no text still counts towards the
            // rate.
            if (c == '\r')
                UpdateRate();
            // A line end may be split between two blocks. After "A\r" the break is already written
            // and m_endedInBreak is set, so the LF at the start of "\nB" is skipped and no blank
            // line appears.
            if (m_endedInBreak && i == 0)
                continue;
            if (!EndsWithCrLf(text)) {
                text += "\r\n";
                if (i + 1 == bytes.size())
                    m_endedInBreak = 1;
            } else {
                text += c;
                m_endedInBreak = 0;
            }
        }
    }
    m_display += text;
    return true;
}

// Estimates lines per second from the time between CRs. A mean interval of 150 ms gives 6.67,
// rounded to "7", and less than half a line per second shows as "0".
void CTerminalDlg::UpdateRate()
{
    const double t = m_clock();
    // A last time of 0 means there is no CR to measure from, the state that OnClear and OnFreeze
    // restore. The next CR then only sets the starting point.
    if (m_lastCrTime != 0) {
        const double d = t - m_lastCrTime;
        if (m_intervalCount == 0) {
            m_meanInterval = d;
            m_intervalCount = 1;
        } else {
            m_meanInterval += (d - m_meanInterval) / m_intervalCount;
            ++m_intervalCount;
        }
        // CRs within the same millisecond can give a mean of 0, which must not be divided by.
        if (m_meanInterval > 0)
            m_rateText = std::to_string(static_cast<int>(1000.0 / m_meanInterval + 0.5));
    }
    m_lastCrTime = t;
}

std::string CTerminalDlg::GetRateText() const { return m_rateText; }

// Replaces the whole text of the edit on every call, so OnReceived appends all waiting blocks
// before calling it once.
void CTerminalDlg::Render()
{
    // The edit shows CR LF as a line break; a lone CR or LF breaks no line.
    std::string shown;
    shown.reserve(m_display.size());
    for (std::size_t i = 0; i < m_display.size(); ++i) {
        const char c = m_display[i];
        if (c == '\r' && i + 1 < m_display.size() && m_display[i + 1] == '\n') {
            shown += '\n';
            ++i;
        } else if (c != '\r' && c != '\n') {
            shown += c;
        }
    }
    m_displayEdit->setPlainText(DecodeCoreText(shown));
    // Has to follow setPlainText, since the maximum depends on the new text.
    m_displayEdit->verticalScrollBar()->setValue(m_displayEdit->verticalScrollBar()->maximum());
    m_rateLabel->setText(QString::fromStdString(m_rateText));
}

int CTerminalDlg::DoModal()
{
    ExchangeToControls();
    // Keys go to the child that has the focus, so every child needs the filter for typing to reach
    // the device from any of them.
    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
    const int result = exec() == QDialog::Accepted ? IDOK : IDCANCEL;
    RemoveTap();
    return result;
}

void CTerminalDlg::ExchangeToControls()
{
    m_deviceLabel->setText(DecodeCoreText(m_deviceName));
    m_hexCheck->setChecked(m_hexDisplay != 0);
    m_freezeCheck->setChecked(m_frozen != 0);
    m_formatList->setCurrentIndex(m_commandFormat);
    m_commandEdit->setText(DecodeCoreText(m_command));
    // The name in m_termination decides. The stored index counts only when the name is not in the
    // table.
    int choice = m_terminationChoice;
    for (int i = 0; i < 5; ++i)
        if (m_termination == kTerminations[i])
            choice = i;
    m_terminationList->setCurrentIndex(choice);
    m_checksumCheck->setChecked(m_addChecksum != 0);
    m_sentEdit->setText(DecodeCoreText(m_commandSent));
    m_typeCheck->setChecked(m_typeThrough != 0);
    Render();
    UpdateEnables();
}

void CTerminalDlg::ExchangeFromControls()
{
    m_hexDisplay = m_hexCheck->isChecked() ? 1 : 0;
    m_frozen = m_freezeCheck->isChecked() ? 1 : 0;
    m_commandFormat = m_formatList->currentIndex();
    m_command = EncodeCoreText(m_commandEdit->text());
    m_terminationChoice = m_terminationList->currentIndex();
    if (m_terminationChoice >= 0)
        m_termination = kTerminations[m_terminationChoice];
    m_addChecksum = m_checksumCheck->isChecked() ? 1 : 0;
    m_typeThrough = m_typeCheck->isChecked() ? 1 : 0;
}

void CTerminalDlg::UpdateEnables()
{
    // Switching to hex clears the display, so it is barred while the text is frozen for saving.
    // Saving in turn is possible only while frozen.
    m_hexCheck->setEnabled(!m_frozen && !m_typeThrough);
    m_saveButton->setEnabled(m_frozen != 0);
    // Format 1 is HEX, for which BuildTerminalCommand ignores the checksum.
    m_checksumCheck->setEnabled(!m_typeThrough && m_commandFormat != 1);
    for (QWidget* w : {static_cast<QWidget*>(m_terminationList), static_cast<QWidget*>(m_commandEdit),
                       static_cast<QWidget*>(m_formatList), static_cast<QWidget*>(m_sendButton)})
        w->setEnabled(!m_typeThrough);
}

// Reads the controls first, so that what is shown is what gets sent. The sent line is filled in
// even without a link. In HEX format it shows the bytes as digit pairs without spaces, termination
// included, so CR LF appears as "0D0A".
void CTerminalDlg::OnSend()
{
    ExchangeFromControls();
    const std::string bytes = BuildTerminalCommand(m_command, m_commandFormat, m_addChecksum, m_termination);
    if (m_link && !bytes.empty())
        m_link->Write(bytes.data(), static_cast<int>(bytes.size()));
    if (m_commandFormat == 1) {
        m_commandSent.clear();
        for (char c : bytes)
            m_commandSent += Hex2(static_cast<unsigned char>(c));
    } else {
        m_commandSent = bytes;
    }
    ExchangeToControls();
}

void CTerminalDlg::OnClear()
{
    m_lastCrTime = 0;
    m_intervalCount = 0;
    m_display.clear();
    m_rateText.clear();
    Render();
}

void CTerminalDlg::OnHexDisplay()
{
    ExchangeFromControls();
    // m_display holds formatted text and not the received bytes, so it cannot be converted to the
    // other view and starts empty.
    m_display.clear();
    Render();
}

void CTerminalDlg::OnFreeze()
{
    ExchangeFromControls();
    // No CR is counted while frozen. Without this reset, the first CR after a 10 s freeze would
    // enter the mean as an interval of 10000 ms.
    m_lastCrTime = 0;
    m_intervalCount = 0;
    UpdateEnables();
}

void CTerminalDlg::OnSave()
{
    std::string path = m_alias + (m_hexDisplay ? "_hex.txt" : "_ascii.txt");
    if (!ChooseSaveFile(path))
        return;
    // Writes m_display itself, including the lone CR or LF characters that Render leaves out.
    if (!ReplaceFileWith(path, m_display))
        AfxMessageBox("Can not write the file " + path, MB_ICONWARNING);
}

bool CTerminalDlg::ChooseSaveFile(std::string& path)
{
    QFileDialog dialog(this, QString(), DecodeCoreText(path), "Text files (*.txt);;All files (*.*)");
    dialog.setDefaultSuffix("txt");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    path = EncodeCoreText(dialog.selectedFiles().first());
    return true;
}

void CTerminalDlg::OnClose()
{
    RemoveTap();
    // Calls the base class directly, because this class's reject leads back to OnClose and would
    // recurse without end.
    QDialog::reject();
}

void CTerminalDlg::reject() { OnClose(); }

// Shows a key at once and remembers it, so that AppendBlock can drop the device's echo of it. CR
// is left out, since the key handlers send it themselves.
void CTerminalDlg::OnTypedChar(char c)
{
    if (c == '\r')
        return;
    if (c == '\b') {
        // A backspace is expected to be echoed as backspace, blank, backspace. After "a" and a
        // backspace, the echo "a\b \b" is therefore dropped completely.
        m_typedChars.insert(m_typedChars.end(), {'\b', ' ', '\b'});
        if (!m_display.empty())
            m_display.pop_back();
    } else {
        m_typedChars.push_back(c);
        m_display += c;
    }
    if (m_link)
        m_link->Write(&c, 1);
    Render();
}

// In type mode, returning true keeps the key from the focused control, so it neither edits a field
// nor presses a button. Only characters below 256 fit into the single byte that is sent; others,
// and keys without text, are handled as usual.
bool CTerminalDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (m_typeThrough && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (m_link)
                m_link->Write("\r", 1);
            return true;
        }
        if (!text.isEmpty() && text[0].unicode() < 256) {
            OnTypedChar(static_cast<char>(text[0].unicode()));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CTerminalDlg::keyPressEvent(QKeyEvent* event)
{
    // Enter never closes the terminal.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The filter sits on the children only, so an Enter that reaches the dialog itself is sent
        // from here.
        if (m_typeThrough && m_link)
            m_link->Write("\r", 1);
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        OnClose();
        return;
    }
    QDialog::keyPressEvent(event);
}
