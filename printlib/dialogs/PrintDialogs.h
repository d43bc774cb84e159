#pragma once
// The library's own small dialogs, shown on the UI thread.
#include <string>

// "No printers detected": returns the state of "Don't show this warning again".
int ShowNoPrinterDlg();
// The print-file question: OK with the entered name, or false for Cancel.
bool AskPrintFileName(std::string& name, const std::string& prompt);
