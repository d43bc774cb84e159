/*
 * Moves values between line edits and typed variables. A Read function trims and encodes the text,
 * parses it into a local, checks the range, and writes the caller's variable only when all of that
 * passes. Otherwise it returns through Fail, which reports the reason and puts the user back in
 * the control. A caller can therefore chain the reads with && and stop at the first refusal. The
 * Show functions go the other way, formatting numbers to a fixed count of significant digits.
 */
#include "platform/ui/DialogExchange.h"

#include "platform/NumberText.h"
#include "platform/ui/StringDecode.h"
#include "platform/ui/UiSeams.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLayout>
#include <QLineEdit>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

std::string Trimmed(const QLineEdit* edit) { return EncodeCoreText(edit->text().trimmed()); }

// The message comes first and the focus last, so the refused text is selected for retyping when
// the call returns. The constant false lets a caller report and leave in one statement.
bool Fail(QWidget* control, const std::string& text)
{
    AfxMessageBox(text, MB_ICONEXCLAMATION);
    FocusControl(control);
    return false;
}

// Writes v even when it returns false, so callers hand in a local and copy it only after success.
bool ParseLong(const std::string& text, long long& v)
{
    // Without this check strtoll would read empty text as 0 and stop at the terminator, which
    // looks like a full parse.
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would fail
    // a good number.
    errno = 0;
    char* end = nullptr;
    v = std::strtoll(text.c_str(), &end, 10);
    // The whole text must be used: "12abc" leaves end at the a and is refused.
    return errno == 0 && end && *end == 0;
}

bool ParseDouble(const std::string& text, double& v)
{
    // Locale-free; hexadecimal, inf and nan are not numbers.
    const ScannedDouble d = ScanDouble(text);
    // Text with anything left over after the number is refused, and v stays as it was.
    if (text.empty() || d.used != text.size() || !std::isfinite(d.value))
        return false;
    v = d.value;
    return true;
}

// Fifteen significant digits hide the binary rounding of a double: 0.1 gives "0.1", not a tail of
// stray digits.
std::string NumberText(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*g", 15, v);
    return buf;
}

} // namespace

bool ReadInt(QLineEdit* edit, int lo, int hi, int& value)
{
    long long v = 0;
    if (!ParseLong(Trimmed(edit), v))
        return Fail(edit, "Enter an integer.");
    // Both bounds are allowed. The comparison is made in 64 bits, so a number too large for int is
    // refused here before the cast could change it.
    if (v < lo || v > hi)
        return Fail(edit, "Enter an integer between " + std::to_string(lo) + " and " + std::to_string(hi) + ".");
    value = static_cast<int>(v);
    return true;
}

bool ReadUnsigned(QLineEdit* edit, unsigned lo, unsigned hi, unsigned& value)
{
    long long v = 0;
    // Parsed as signed, so "-1" stays -1 and fails the range check instead of wrapping to
    // 4294967295.
    if (!ParseLong(Trimmed(edit), v))
        return Fail(edit, "Enter a positive integer.");
    if (v < static_cast<long long>(lo) || v > static_cast<long long>(hi))
        return Fail(edit, "Enter an integer between " + std::to_string(lo) + " and " + std::to_string(hi) + ".");
    value = static_cast<unsigned>(v);
    return true;
}

bool ReadUnsigned(QLineEdit* edit, unsigned& value)
{
    long long v = 0;
    if (!ParseLong(Trimmed(edit), v) || v < 0 || v > 0xFFFFFFFFLL)
        return Fail(edit, "Enter a positive integer.");
    value = static_cast<unsigned>(v);
    return true;
}

bool ReadDouble(QLineEdit* edit, double& value)
{
    double v = 0;
    if (!ParseDouble(Trimmed(edit), v))
        return Fail(edit, "Enter a number.");
    value = v;
    return true;
}

bool ReadDouble(QLineEdit* edit, double lo, double hi, double& value)
{
    double v = 0;
    if (!ParseDouble(Trimmed(edit), v))
        return Fail(edit, "Enter a number.");
    if (v < lo || v > hi)
        return Fail(edit, "Enter a number between " + NumberText(lo) + " and " + NumberText(hi) + ".");
    value = v;
    return true;
}

bool CheckRangeOrder(QWidget* minControl, const std::string& field, double min, double max)
{
    // Equal ends pass. With 5 and 2 the message reads as the field's name, then "the minimum 5 is
    // above the maximum 2."
    if (min <= max)
        return true;
    return Fail(minControl,
                field + ": the minimum " + NumberText(min) + " is above the maximum " + NumberText(max) + ".");
}

bool ReadText(QLineEdit* edit, int maxChars, std::string& value)
{
    const QString text = edit->text();
    // The limit counts QString's UTF-16 units before encoding; the UTF-8 result can be longer in
    // bytes. The text is not trimmed here.
    if (text.size() > maxChars)
        return Fail(edit, "Enter no more than " + std::to_string(maxChars) + " characters.");
    value = EncodeCoreText(text);
    return true;
}

void ShowDouble(QLineEdit* edit, double value) { edit->setText(QString::fromStdString(NumberText(value))); }

void ShowFloat(QLineEdit* edit, float value)
{
    char buf[64];
    // Six digits suit a float: 0.1f widened to double would show as 0.100000001490116 with
    // fifteen.
    std::snprintf(buf, sizeof buf, "%.*g", 6, static_cast<double>(value));
    edit->setText(buf);
}

std::string TextOf(const QLineEdit* edit) { return EncodeCoreText(edit->text()); }

void ShowText(QLineEdit* edit, const std::string& value) { edit->setText(DecodeCoreText(value)); }

QString ToQString(const std::string& text) { return DecodeCoreText(text); }

// Skips blanks and tabs, takes at most one sign and stops at the first character that is no digit:
// " -12abc" gives -12, "abc" and "-" give 0. Nothing is reported to the user.
int LeadingInt(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && v < 1000000000; ++i)
        v = v * 10 + (text[i] - '0');
    return static_cast<int>(negative ? -v : v);
}

void FocusControl(QWidget* control)
{
    // A null control is accepted, so Fail can report without one.
    if (!control)
        return;
    control->setFocus();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->selectAll();
}

QDialogButtonBox* AddOkCancelButtons(QDialog* dialog, QLayout* layout)
{
    // The dialog is the parent and deletes the box; the returned pointer is for adjusting the
    // buttons only.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    return buttons;
}
