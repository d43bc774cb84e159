#pragma once
// Making a page for the default printer, and the page file with its printer.
//
// Threads: the UI thread (the exports of the page family).
#include <functional>

// Shows "No printers detected" and returns the state of its check box. Tests
// install an answer; nullptr restores the dialog.
using NoPrinterDialog = std::function<int()>;
void SetNoPrinterDialog(NoPrinterDialog dialog);
