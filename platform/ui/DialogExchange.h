#pragma once
// Reading and showing dialog values the way the class library's data exchange
// does: a value that does not parse or lies out of range is reported with the
// library's own text, and the control gets the focus. The program's dialogs and
// the printing library's use these alike. UI thread only.
#include <QString>
#include <string>

class QDialog;
class QDialogButtonBox;
class QLayout;
class QLineEdit;
class QWidget;

// Each returns false after telling the user; the value is then unchanged.
bool ReadInt(QLineEdit* edit, int lo, int hi, int& value);
bool ReadUnsigned(QLineEdit* edit, unsigned lo, unsigned hi, unsigned& value);
// Any unsigned number.
bool ReadUnsigned(QLineEdit* edit, unsigned& value);
bool ReadDouble(QLineEdit* edit, double lo, double hi, double& value);
bool ReadDouble(QLineEdit* edit, double& value);
// A range whose minimum lies above its maximum is refused, naming the field;
// the minimum's control gets the focus.
bool CheckRangeOrder(QWidget* minControl, const std::string& field, double min, double max);
// Text of at most maxChars characters.
bool ReadText(QLineEdit* edit, int maxChars, std::string& value);
// The text as typed, in the core's encoding.
std::string TextOf(const QLineEdit* edit);

// A double as the library shows it (15 significant digits), a float with 6.
void ShowDouble(QLineEdit* edit, double value);
void ShowFloat(QLineEdit* edit, float value);
void ShowText(QLineEdit* edit, const std::string& value);
QString ToQString(const std::string& text);

// Numbers typed with a leading whole number ("5", "12abc"): that number, or
// 0 when the text does not begin with one.
int LeadingInt(const std::string& text);

// Gives the control the focus and, for an edit, selects its text.
void FocusControl(QWidget* control);

// Appends OK and Cancel buttons to layout, wired to the dialog's accept and reject.
QDialogButtonBox* AddOkCancelButtons(QDialog* dialog, QLayout* layout);
