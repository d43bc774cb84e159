#pragma once
// The library's own small dialogs, shown on the UI thread.
#include <functional>
#include <string>

class QDialog;

// "No printers detected": says that pages go to PDF files. Shown without
// waiting for it; closing it hands the state of "Don't show this warning
// again" to closed. Deleting it hands nothing over.
QDialog* ShowNoPrinterDlg(std::function<void(int dontShow)> closed);
