#pragma once
// Reading and showing the library dialogs' values the way the class
// library's data exchange does: a value that does not parse or lies out of
// range is reported with the library's own text and its control focused.
// The library carries its own copy (it links nothing of the program). UI thread.
#include <QString>
#include <string>

class QDialog;
class QDialogButtonBox;
class QLayout;
class QLineEdit;
class QWidget;

namespace ostrix {

// Each returns false after telling the user; the value is then unchanged.
bool ReadInt(QLineEdit* edit, int lo, int hi, int& value);
bool ReadUnsigned(QLineEdit* edit, unsigned& value);
bool ReadDouble(QLineEdit* edit, double& value);
bool ReadDouble(QLineEdit* edit, double lo, double hi, double& value);
bool ReadText(QLineEdit* edit, int maxChars, std::string& value);
std::string TextOf(const QLineEdit* edit);

// 15 significant digits, as the library shows a double.
void ShowDouble(QLineEdit* edit, double value);
void ShowText(QLineEdit* edit, const std::string& value);
QString ToQString(const std::string& text);
void FocusControl(QWidget* control);
QDialogButtonBox* AddOkCancelButtons(QDialog* dialog, QLayout* layout);

} // namespace ostrix
