#pragma once
// The printer a page prints on, kept in the page file in the Windows byte
// layout: [int32 n][n bytes DEVMODE][int32 m][m bytes DEVNAMES], little-endian.
// DEVMODE is the ANSI form (156 bytes + driver extra); DEVNAMES holds four
// 16-bit offsets to the driver, device and port names. The device name is the
// CUPS queue; a port containing "FILE" prints to PDF files. Fields we do not
// map are kept as they came. Pure functions, any thread.
#include <QSizeF>

#include <cstdint>
#include <string>
#include <vector>

class QPrinter;

using Bytes = std::vector<std::uint8_t>;

struct PrinterNames
{
    std::string driver, device, port;
};

// False when a length or a block runs past the blob.
bool SplitPrinterBlob(const std::uint8_t* blob, int size, Bytes* devMode, Bytes* devNames);
Bytes JoinPrinterBlob(const Bytes& devMode, const Bytes& devNames);

// False when an offset lies outside the block or a name is not terminated in it.
bool ReadDevNames(const Bytes& devNames, PrinterNames* names);
Bytes MakeDevNames(const PrinterNames& names);

// DEVMODE from a printer's settings; base (when it is a DEVMODE) gives the
// bytes that are not mapped.
Bytes MakeDevMode(const QPrinter& printer, const Bytes& base = {});
// Puts the blob's queue, paper, orientation, copies and colour on the printer;
// a "FILE" port selects PDF output. False when the blob does not read.
bool ApplyPrinterBlob(const std::uint8_t* blob, int size, QPrinter& printer, PrinterNames* names = nullptr);
// The blob of a printer as it is set up now.
Bytes MakePrinterBlob(const QPrinter& printer, const std::string& port = {});

// The PDF writer is always there: pages print to PDF files where the spooler
// has no queue. True when it lists none.
bool NoPrinterQueue();
// The PDF writer's blob (device "PDF", port "FILE:") with the paper of pdf.
Bytes PdfPrinterBlob(const QPrinter& pdf);
// The printer a page prints on: its stored blob (size 0: none stored), else
// the default queue. The PDF writer stands in when nothing is stored and there
// is no default, and for a stored queue when the spooler has none at all.
// False when the blob does not read.
bool ApplyPagePrinter(const std::uint8_t* blob, int size, QPrinter& printer, PrinterNames* names);

// Where a survey's pages print to PDF files unless a print file is chosen:
// beside the survey, after its name ("/data/Bay.Survey" gives
// "/data/Bay-page.pdf"); empty without a survey name.
std::string PrintFileBesideSurvey(const std::string& surveyPath);

// Puts the paper a page's layout names on the printer: that size, in the
// orientation its width and height give, painted edge to edge (the layout
// keeps its own margins), so the whole page lands on the whole sheet.
void FitPrinterToPaper(QPrinter& printer, double widthMm, double heightMm);
// The printer's whole sheet in millimetres as it lies (width across), the
// size a layout takes from it: pages print edge to edge, so the printable
// area inside the printer's own margins would shrink the paper a page names.
QSizeF PaperSizeMm(const QPrinter& printer);

// The DEVMODE size its header gives (dmSize + dmDriverExtra), 0 when unreadable.
int DevModeSize(const void* devMode);
// The DEVNAMES size its offsets give, at most limit bytes read; 0 when unreadable.
int DevNamesSize(const void* devNames, int limit = 4096);
